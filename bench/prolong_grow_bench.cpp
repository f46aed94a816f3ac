// prolong_grow's kernel on the 2D five-point Poisson matrix: the time per
// selected row should not grow with the order n. D is the diagonal of A plus
// a shift: with D = diag(A) alone the residual of the Laplacian decays so
// slowly that the patterns, and with them the cost of a row, grow with the
// grid; the shift keeps the pattern of a column bounded, so that the cost
// per row shows what n itself adds.
#include "bench_poisson.hpp"
#include "scaling_table.hpp"
#include "common/views.hpp"
#include "host/standin.hpp"
#include "interpolation/interp_skel.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using I = uint64_t;
using bench::csc;
using bench::poisson2d;

// B = the columns of A at the coarse points (every second point in both
// directions), without their diagonal: the couplings a coarse point gives.
csc coarse_columns(const csc& A, I g) {
    csc B;
    B.m = A.m;
    B.jc.push_back(0);
    for (I y = 0; y < g; y += 2)
        for (I x = 0; x < g; x += 2) {
            const I c = y * g + x;
            for (I e = A.jc[c]; e < A.jc[c + 1]; ++e)
                if (A.ir[e] != c) {
                    B.ir.push_back(A.ir[e]);
                    B.pr.push_back(-A.pr[e]);
                }
            B.jc.push_back(B.ir.size());
        }
    B.n = B.jc.size() - 1;
    return B;
}

void BM_interp_skel_poisson(benchmark::State& state) {
    const I g = static_cast<I>(state.range(0));
    const csc A = poisson2d(g);
    const csc B = coarse_columns(A, g);
    const std::vector<double> D(A.n, 5.0), u(B.n, 1.0);
    std::vector<double> w(A.n);
    double rows = 0;
    for (auto _ : state) {
        csc_out<I> P{};
        interp_skel(P, w.data(), A.view(), B.view(), D.data(), u.data(), 0.5, 1u);
        rows = static_cast<double>(P.jc[P.n]);
        mem_free(P.ir);
        mem_free(P.jc);
        benchmark::DoNotOptimize(w.data());
    }
    state.counters["n"] = static_cast<double>(A.n);
    state.counters["rows"] = rows;
    state.counters["rows_per_col"] = rows / static_cast<double>(B.n);
    state.counters["s_per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One call of the kernel on `workers` workers, P's blocks freed after it.
void grow_call(const csc& A, const csc& B, const std::vector<double>& D, const std::vector<double>& u,
               std::vector<double>& w, unsigned workers) {
    csc_out<I> P{};
    interp_skel(P, w.data(), A.view(), B.view(), D.data(), u.data(), 0.5, workers);
    mem_free(P.ir);
    mem_free(P.jc);
}

// One copy of interp_skel's inputs and w, for the machine's ceiling.
struct grow_copy {
    csc A, B;
    std::vector<double> D, u, w;
    // the one-worker call of the scaling table
    void run() { grow_call(A, B, D, u, w, 1u); }
};

} // namespace

// n = 10^4, 10^5 and 10^6.
BENCHMARK(BM_interp_skel_poisson)->Arg(100)->Arg(316)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const I g = 1000;
    const csc A = poisson2d(g);
    const csc B = coarse_columns(A, g);
    const std::vector<double> D(A.n, 5.0), u(B.n, 1.0);
    std::vector<double> w(A.n);
    print_scaling("prolong_grow kernel (interp_skel) by workers, 2D Poisson n = 10^6",
                  [&](unsigned k) { grow_call(A, B, D, u, w, k); }, 5);
    // interp_skel's one-worker call takes its blocks from the host's
    // allocator, so the calls at once run in processes; each holds its own
    // inputs (90 MB) and scratch (65 MB)
    print_ceiling_forked("ceiling: one-worker calls of interp_skel at once, each in a process on its own inputs, same problem",
                         [&] { return grow_copy{A, B, D, u, std::vector<double>(w.size())}; },
                         [](grow_copy& c) { c.run(); }, 2);
    // the most bytes held at once by a call, less P's final blocks
    std::printf("\n%8s %14s %14s %10s\n", "workers", "scratch MB", "per worker MB", "x one");
    double one = 0;
    for (unsigned k : {1u, 2u, 4u, 8u}) {
        csc_out<I> P{};
        standin::reset_peak_bytes();
        interp_skel(P, w.data(), A.view(), B.view(), D.data(), u.data(), 0.5, k);
        const double scratch = static_cast<double>(standin::peak_bytes()) -
                               static_cast<double>((P.n + 1 + P.nzmax) * sizeof(I));
        if (k == 1)
            one = scratch;
        std::printf("%8u %14.3f %14.3f %10.4f\n", k, scratch / 1e6, scratch / 1e6 / k, scratch / one / k);
        mem_free(P.ir);
        mem_free(P.jc);
    }
    return 0;
}
