// local_inverse_sum's kernel against the same weighted sum of local inverses
// done with one LAPACK Cholesky inverse (dpotrf, dpotri) per pattern column.
#include "bench_poisson.hpp"
#include "scaling_table.hpp"
#include "common/views.hpp"
#include "interpolation/interp_lmop.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
extern "C" void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);

namespace {

using I = uint64_t;
using bench::csc;
using bench::poisson2d;

// Pattern column i: the grid points within distance r (max norm) of point i.
csc neighbourhoods(I g, I r) {
    csc X;
    X.m = X.n = g * g;
    X.jc.push_back(0);
    for (I y = 0; y < g; ++y)
        for (I x = 0; x < g; ++x) {
            for (I yy = y >= r ? y - r : 0; yy <= std::min(g - 1, y + r); ++yy)
                for (I xx = x >= r ? x - r : 0; xx <= std::min(g - 1, x + r); ++xx)
                    X.ir.push_back(yy * g + xx);
            X.jc.push_back(X.ir.size());
        }
    return X;
}

// The pattern of X X': column c holds the rows of every column of X that
// holds c (through X's transpose, each row marked once per column).
csc product_pattern(const csc& X) {
    std::vector<I> tjc(X.m + 1, 0), tir(X.ir.size());
    for (I p = 0; p < X.ir.size(); ++p)
        ++tjc[X.ir[p] + 1];
    for (I r = 0; r < X.m; ++r)
        tjc[r + 1] += tjc[r];
    std::vector<I> at(tjc.begin(), tjc.end() - 1);
    for (I i = 0; i < X.n; ++i)
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p)
            tir[at[X.ir[p]]++] = i;
    std::vector<I> mark(X.m, ~I(0));
    csc T;
    T.m = T.n = X.m;
    T.jc.push_back(0);
    for (I c = 0; c < X.m; ++c) {
        const std::size_t start = T.ir.size();
        for (I t = tjc[c]; t < tjc[c + 1]; ++t) {
            const I i = tir[t];
            for (I p = X.jc[i]; p < X.jc[i + 1]; ++p)
                if (mark[X.ir[p]] != c) {
                    mark[X.ir[p]] = c;
                    T.ir.push_back(X.ir[p]);
                }
        }
        std::sort(T.ir.begin() + start, T.ir.end());
        T.jc.push_back(T.ir.size());
    }
    T.pr.assign(T.ir.size(), 0.0);
    return T;
}

struct problem {
    csc A, X, T;
    std::vector<double> u;
    explicit problem(I g, I r) : A(poisson2d(g)), X(neighbourhoods(g, r)), T(product_pattern(X)), u(X.n) {
        for (I i = 0; i < X.n; ++i)
            u[i] = 1.0 + static_cast<double>(i % 7) / 7;
    }
};

void BM_interp_lmop(benchmark::State& state) {
    problem P(static_cast<I>(state.range(0)), static_cast<I>(state.range(1)));
    csc_out<I> T{P.T.m, P.T.n, 0, P.T.ir.data(), P.T.jc.data(), P.T.pr.data()};
    for (auto _ : state) {
        interp_lmop(T, P.A.view(), P.u.data(), P.X.view(), 1u);
        benchmark::DoNotOptimize(P.T.pr.data());
    }
    state.counters["block"] = static_cast<double>(max_col_nnz(P.X.view()));
}

// The plan of the several-worker path alone (the cuts of T's columns and
// the shared slots of 8 segments): a fixed cost of every call on 8
// workers.
void BM_lmop_plan(benchmark::State& state) {
    problem P(static_cast<I>(state.range(0)), static_cast<I>(state.range(1)));
    csc_out<I> T{P.T.m, P.T.n, 0, P.T.ir.data(), P.T.jc.data(), P.T.pr.data()};
    const csc_view<I> X = P.X.view();
    const uint64_t c = static_cast<uint64_t>(X.n);
    std::vector<uint64_t> slot(c);
    std::vector<par_flag> ready(c);
    std::vector<double> weight(lmop_buckets);
    std::vector<uint16_t> seg_of(lmop_buckets);
    lmop_plan<I> plan;
    plan.slot = slot.data();
    plan.ready = ready.data();
    plan.weight = weight.data();
    plan.seg_of = seg_of.data();
    for (auto _ : state) {
        lmop_make_plan(plan, T, X, 8, lmop_slot_doubles);
        benchmark::DoNotOptimize(plan.used);
    }
    state.counters["block"] = static_cast<double>(max_col_nnz(X));
}

// The same sum: A(J, J) gathered dense, inverted by LAPACK, its upper
// triangle mirrored and merged into the columns of T.
void BM_lapack_inverses(benchmark::State& state) {
    problem P(static_cast<I>(state.range(0)), static_cast<I>(state.range(1)));
    const I a = max_col_nnz(P.X.view());
    std::vector<double> M(a * a), col(a);
    for (auto _ : state) {
        std::fill(P.T.pr.begin(), P.T.pr.end(), 0.0);
        for (I i = 0; i < P.X.n; ++i) {
            const I* J = P.X.ir.data() + P.X.jc[i];
            const I k = P.X.jc[i + 1] - P.X.jc[i];
            for (I q = 0; q < k; ++q)
                sp_restrict_sorted<I>(M.data() + q * k, q + 1, J, P.A.jc[J[q] + 1] - P.A.jc[J[q]],
                                      P.A.ir.data() + P.A.jc[J[q]], P.A.pr.data() + P.A.jc[J[q]]);
            const int kk = static_cast<int>(k);
            int info = 0;
            dpotrf_("U", &kk, M.data(), &kk, &info);
            dpotri_("U", &kk, M.data(), &kk, &info);
            const double s = P.u[i] * P.u[i];
            for (I p = 0; p < k; ++p) {
                for (I q = 0; q < k; ++q)
                    col[q] = q <= p ? M[p * k + q] : M[q * k + p];
                const I c = J[p];
                sp_add<I>(P.T.jc[c + 1] - P.T.jc[c], P.T.ir.data() + P.T.jc[c], P.T.pr.data() + P.T.jc[c], s, k, J,
                          col.data());
            }
        }
        benchmark::DoNotOptimize(P.T.pr.data());
    }
    state.counters["block"] = static_cast<double>(a);
}

// One copy of the inputs, with the one-worker scratch: g, t, U, L for the
// largest count a, and the pair scratch for counts up to b.
struct serial_copy {
    problem P;
    I a, b;
    std::vector<double> blk, pairs;
    serial_copy(I g, I r) : P(g, r), a(max_col_nnz(P.X.view())), b(std::min<I>(a, lmop_pair_most)) {
        blk.resize(packed_len(a) + a * (a + 2));
        pairs.resize(4 * b + 2 * pair_off(b));
    }
    // one one-worker call: T set to 0, then the serial loop
    void run() {
        std::fill(P.T.pr.begin(), P.T.pr.end(), 0.0);
        csc_out<I> T{P.T.m, P.T.n, 0, P.T.ir.data(), P.T.jc.data(), P.T.pr.data()};
        lmop_serial(T, P.A.view(), P.u.data(), P.X.view(), blk.data(), a, pairs.data(), b);
    }
};

// The machine's ceiling for the kernel on a g x g grid (see print_ceiling).
void lmop_ceiling(I g, I r, int reps) {
    const csc X = neighbourhoods(g, r);
    char what[160];
    std::snprintf(what, sizeof what,
                  "ceiling: one-worker calls of interp_lmop at once, each on its own inputs, grid %lu x %lu, block %lu",
                  static_cast<unsigned long>(g), static_cast<unsigned long>(g),
                  static_cast<unsigned long>(max_col_nnz(X.view())));
    print_ceiling(what, [&] { return serial_copy(g, r); }, [](serial_copy& c) { c.run(); }, reps);
}

} // namespace

// Grid 100 x 100; neighbourhoods of radius 1 (9 points), 2 (25) and 3 (49).
BENCHMARK(BM_interp_lmop)->Args({100, 1})->Args({100, 2})->Args({100, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lmop_plan)->Args({100, 1})->Args({100, 2})->Args({100, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lapack_inverses)->Args({100, 1})->Args({100, 2})->Args({100, 3})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // the best of 30, 10 and 5 calls on the 100 x 100 grid: at least 150 ms
    // of calls per worker count at one worker, so that a busy machine still
    // shows the kernel's own time; on the 300 x 300 grid (9 times the work,
    // as many more columns as a larger setup has) the best of 10, 4 and 3
    for (I g : {100, 300})
        for (I r : {1, 2, 3}) {
            problem P(g, r);
            csc_out<I> T{P.T.m, P.T.n, 0, P.T.ir.data(), P.T.jc.data(), P.T.pr.data()};
            char what[128];
            std::snprintf(what, sizeof what,
                          "local_inverse_sum kernel (interp_lmop) by workers, grid %lu x %lu, block %lu",
                          static_cast<unsigned long>(g), static_cast<unsigned long>(g),
                          static_cast<unsigned long>(max_col_nnz(P.X.view())));
            const int reps = g == 100 ? (r == 1 ? 30 : r == 2 ? 10 : 5) : (r == 1 ? 10 : r == 2 ? 4 : 3);
            print_scaling(what, [&](unsigned w) { interp_lmop(T, P.A.view(), P.u.data(), P.X.view(), w); }, reps);
        }
    // the machine's ceiling on the 100 x 100 grid, in as many rounds
    for (I r : {1, 2, 3})
        lmop_ceiling(100, r, r == 1 ? 30 : r == 2 ? 10 : 5);
    return 0;
}
