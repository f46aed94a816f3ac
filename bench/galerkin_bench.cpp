// The Galerkin product on 2D Poisson of 10^6 unknowns with bilinear
// interpolation from every second grid point each way (250000 columns of up
// to 9 rows): galerkin_product on 1 and on 4 workers, against the way a host
// forms it, two Gustavson products A*P and P'*(AP) followed by
// (R + R') / 2, single-threaded.
#include "bench_poisson.hpp"
#include "galerkin/galerkin_product.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::I;
using bench::csc;

constexpr I side = 1000;

// Bilinear interpolation from the points (2x, 2y) of a side-by-side grid.
csc bilinear(I g) {
    // Rounds up so that an odd grid keeps its last point: g = 5 gives 3 coarse points at 0, 2 and
    // 4, while g = 1000 gives 500, the last at 998.
    const I gc = (g + 1) / 2;
    csc P;
    P.m = g * g;
    P.n = gc * gc;
    P.jc.push_back(0);
    for (I yc = 0; yc < gc; ++yc)
        for (I xc = 0; xc < gc; ++xc) {
            // Row ids grow by g per step in y and by 1 per step in x, so this loop order emits
            // each column already sorted.
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx) {
                    // Signed, so that a neighbour off the low edge shows up as -1 (xc = 0, dx =
                    // -1) and is dropped by the test below.
                    const long x = long(2 * xc) + dx, y = long(2 * yc) + dy;
                    if (x < 0 || y < 0 || x >= long(g) || y >= long(g))
                        continue;
                    P.ir.push_back(I(y) * g + I(x));
                    // The weight is 1 at the coarse point itself, 0.5 beside it and 0.25 on the
                    // diagonals.
                    P.pr.push_back((dx == 0 ? 1.0 : 0.5) * (dy == 0 ? 1.0 : 0.5));
                }
            P.jc.push_back(P.ir.size());
        }
    return P;
}

// C = A * B, Gustavson, rows of every column sorted.
csc multiply(const csc& A, const csc& B) {
    csc C;
    C.m = A.m;
    C.n = B.n;
    C.jc.push_back(0);
    std::vector<double> acc(A.m, 0.0);
    // mark[r] holds the last column that touched row r, so neither array needs clearing between
    // columns; a stale acc[r] is zeroed on first touch. ~I(0) matches no column index.
    std::vector<I> mark(A.m, ~I(0)), rows;
    for (I j = 0; j < B.n; ++j) {
        rows.clear();
        for (I p = B.jc[j]; p < B.jc[j + 1]; ++p) {
            const I k = B.ir[p];
            for (I q = A.jc[k]; q < A.jc[k + 1]; ++q) {
                const I r = A.ir[q];
                if (mark[r] != j) {
                    mark[r] = j;
                    acc[r] = 0.0;
                    rows.push_back(r);
                }
                acc[r] += A.pr[q] * B.pr[p];
            }
        }
        // The rows were collected in order of first touch; the merge in symmetrize relies on them
        // being sorted.
        std::sort(rows.begin(), rows.end());
        for (I r : rows) {
            C.ir.push_back(r);
            C.pr.push_back(acc[r]);
        }
        C.jc.push_back(C.ir.size());
    }
    return C;
}

// A counting sort by row: the count of row r goes to T.jc[r + 1], and the running sum turns counts
// into column starts. Since A is walked column by column, the ids within each column of T ascend
// whatever the order inside A's columns.
csc transpose(const csc& A) {
    csc T;
    T.m = A.n;
    T.n = A.m;
    T.jc.assign(A.m + 1, 0);
    for (I r : A.ir)
        ++T.jc[r + 1];
    for (I r = 0; r < A.m; ++r)
        T.jc[r + 1] += T.jc[r];
    T.ir.resize(A.ir.size());
    T.pr.resize(A.ir.size());
    // The insertion points advance in a copy, because T.jc must keep the column starts.
    std::vector<I> next(T.jc.begin(), T.jc.end() - 1);
    for (I j = 0; j < A.n; ++j)
        for (I p = A.jc[j]; p < A.jc[j + 1]; ++p) {
            const I at = next[A.ir[p]]++;
            T.ir[at] = j;
            T.pr[at] = A.pr[p];
        }
    return T;
}

// (R + R') / 2 by merging the sorted columns of R and R'.
csc symmetrize(const csc& R) {
    const csc T = transpose(R);
    csc S;
    S.m = S.n = R.n;
    S.jc.push_back(0);
    for (I j = 0; j < R.n; ++j) {
        I a = R.jc[j], b = T.jc[j];
        while (a < R.jc[j + 1] || b < T.jc[j + 1]) {
            // The end-of-column tests come before the id comparisons, so neither index is read
            // past its column. An entry held by one side only is still halved: a 3 at (i, j) alone
            // becomes 1.5 at both (i, j) and (j, i).
            if (b == T.jc[j + 1] || (a < R.jc[j + 1] && R.ir[a] < T.ir[b])) {
                S.ir.push_back(R.ir[a]);
                S.pr.push_back(R.pr[a++] / 2);
            } else if (a == R.jc[j + 1] || T.ir[b] < R.ir[a]) {
                S.ir.push_back(T.ir[b]);
                S.pr.push_back(T.pr[b++] / 2);
            } else {
                S.ir.push_back(R.ir[a]);
                S.pr.push_back((R.pr[a++] + T.pr[b++]) / 2);
            }
        }
        S.jc.push_back(S.ir.size());
    }
    return S;
}

struct problem {
    csc A = bench::poisson2d(side);
    csc P = bilinear(side);
};

// Built once, on the first call, and then shared, so both benchmarks work on the same matrices and
// the build stays outside their timed loops.
const problem& the_problem() {
    static const problem p;
    return p;
}

void BM_GalerkinProduct(benchmark::State& state) {
    const problem& p = the_problem();
    const unsigned workers = unsigned(state.range(0));
    std::vector<I> jc, ir;
    std::vector<double> pr;
    for (auto _ : state) {
        galerkin_upper<I> U;
        if (!galerkin_upper_build(p.A.view(), p.P.view(), workers, U)) {
            state.SkipWithError("out of memory");
            return;
        }
        // The entry count is known only after the build, so the arrays are sized between the two
        // passes. The pointers in out are taken after the resizes, which may move the storage.
        const uint64_t nnz = galerkin_nnz(U);
        jc.resize(p.P.n + 1);
        ir.resize(nnz);
        pr.resize(nnz);
        csc_out<I> out{p.P.n, p.P.n, I(nnz), ir.data(), jc.data(), pr.data()};
        galerkin_emit(U, out);
        // Each iteration builds a new U, so its block is released here, once galerkin_emit has
        // read it.
        mem_free(U.block);
        benchmark::DoNotOptimize(pr.data());
    }
    state.counters["nnz"] = double(pr.size());
}
// Real time, because the CPU time of the calling thread alone would leave out work done on other
// workers.
BENCHMARK(BM_GalerkinProduct)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoProductsAndSymmetrize(benchmark::State& state) {
    const problem& p = the_problem();
    double nnz = 0;
    for (auto _ : state) {
        // A*P is formed first and reused as the right factor; transposing P is inside the timed
        // loop and counts towards the result.
        const csc AP = multiply(p.A, p.P);
        const csc R = symmetrize(multiply(transpose(p.P), AP));
        nnz = double(R.pr.size());
        benchmark::DoNotOptimize(R.pr.data());
    }
    state.counters["nnz"] = nnz;
}
BENCHMARK(BM_TwoProductsAndSymmetrize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
