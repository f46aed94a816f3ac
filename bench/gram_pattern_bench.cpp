// gram_pattern's kernel against a serial Gustavson product of the patterns
// X and X' (a marker per row, each column sorted), on the interpolation
// patterns of a red-black coarsening of 2D and 3D Poisson grids: column k
// holds coarse point k and its grid neighbours.
#include "bench_poisson.hpp"
#include "scaling_table.hpp"
#include "common/views.hpp"
#include "interpolation/gram_pattern.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using I = uint64_t;
using bench::csc;

// The red points (x + y + z even) of a g^d grid as columns, each holding
// the point and its 2d neighbours.
csc red_black(I g, int d) {
    csc X;
    const I gy = g, gz = d == 3 ? g : 1;
    X.m = g * gy * gz;
    X.jc.push_back(0);
    for (I z = 0; z < gz; ++z)
        for (I y = 0; y < gy; ++y)
            for (I x = 0; x < g; ++x) {
                if ((x + y + z) % 2)
                    continue;
                const I c = (z * gy + y) * g + x;
                if (z > 0) X.ir.push_back(c - g * gy);
                if (y > 0) X.ir.push_back(c - g);
                if (x > 0) X.ir.push_back(c - 1);
                X.ir.push_back(c);
                if (x + 1 < g) X.ir.push_back(c + 1);
                if (y + 1 < gy) X.ir.push_back(c + g);
                if (z + 1 < gz) X.ir.push_back(c + g * gy);
                X.jc.push_back(X.ir.size());
            }
    X.n = X.jc.size() - 1;
    return X;
}

// The pattern of X X' the classic way: the row form of X, then for every
// column j the rows of the columns that hold row j, collected with a marker
// and sorted.
void gustavson(const csc& X, std::vector<I>& jc, std::vector<I>& ir) {
    std::vector<I> rp(X.m + 1, 0), rc(X.ir.size()), mark(X.m, I(-1));
    for (I r : X.ir)
        ++rp[r + 1];
    for (I r = 0; r < X.m; ++r)
        rp[r + 1] += rp[r];
    std::vector<I> next(rp.begin(), rp.end() - 1);
    for (I i = 0; i < X.n; ++i)
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p)
            rc[next[X.ir[p]]++] = i;
    jc.assign(1, 0);
    ir.clear();
    for (I j = 0; j < X.m; ++j) {
        const std::size_t start = ir.size();
        for (I q = rp[j]; q < rp[j + 1]; ++q)
            for (I p = X.jc[rc[q]]; p < X.jc[rc[q] + 1]; ++p)
                if (mark[X.ir[p]] != j) {
                    mark[X.ir[p]] = j;
                    ir.push_back(X.ir[p]);
                }
        std::sort(ir.begin() + start, ir.end());
        jc.push_back(ir.size());
    }
}

// Both passes of the kernel into arrays of the output's size.
void gram(const csc& X, unsigned workers, std::vector<I>& jc, std::vector<I>& ir, std::vector<unsigned char>& lg) {
    gram_work<I> W;
    if (!gram_begin(X.view(), workers, W))
        return;
    jc.resize(X.m + 1);
    ir.resize(W.total);
    lg.resize(W.total);
    gram_fill(W, X.view(), ir.data(), jc.data(), lg.data());
    gram_end(W);
}

csc problem(int which) { return which == 2 ? red_black(512, 2) : red_black(64, 3); }

void BM_gram_pattern(benchmark::State& state) {
    const csc X = problem(static_cast<int>(state.range(0)));
    std::vector<I> jc, ir;
    std::vector<unsigned char> lg;
    for (auto _ : state) {
        gram(X, 1u, jc, ir, lg);
        benchmark::DoNotOptimize(ir.data());
    }
    state.counters["nnz"] = static_cast<double>(ir.size());
}

void BM_gustavson(benchmark::State& state) {
    const csc X = problem(static_cast<int>(state.range(0)));
    std::vector<I> jc, ir;
    for (auto _ : state) {
        gustavson(X, jc, ir);
        benchmark::DoNotOptimize(ir.data());
    }
    state.counters["nnz"] = static_cast<double>(ir.size());
}

} // namespace

// 2D: 512 x 512 grid; 3D: 64 x 64 x 64.
BENCHMARK(BM_gram_pattern)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gustavson)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int d : {2, 3}) {
        const csc X = problem(d);
        std::vector<I> jc, ir, gjc, gir;
        std::vector<unsigned char> lg;
        gram(X, 1u, jc, ir, lg);
        gustavson(X, gjc, gir);
        if (jc != gjc || ir != gir)
            std::printf("gram_pattern and the Gustavson product differ on the %dD problem\n", d);
        char what[128];
        std::snprintf(what, sizeof what, "gram_pattern kernel by workers, %dD red-black pattern, %lu entries", d,
                      static_cast<unsigned long>(ir.size()));
        print_scaling(what, [&](unsigned w) { gram(X, w, jc, ir, lg); }, 5);
    }
    return 0;
}
