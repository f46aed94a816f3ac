// Coarse-point selection on the strength graph of 2D (5-point) and 3D
// (7-point) Poisson problems, against hypre's classical Ruge-Stueben
// coarsening on the same graph. Every neighbour of the Laplacian is strong
// (threshold 0.25). Our first matrix holds the strong links scaled so each
// column sums to 1.5, the second the same links with column sums 1.
// After the runs: the time ratio to hypre, from the side-by-side runs and
// from calls of the two taken in turn (the least, tenth percentile and
// median of the ratios of the rounds), and the growth of time per n log2 n
// from 10^4 to 10^6 unknowns.
#define OMPI_SKIP_MPICXX 1
#include "coarsening/coarsen.hpp"

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_ls.h>
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using I = uint64_t;

// The Laplacian of a k^d grid, rows of neighbours (off-diagonals only).
struct grid {
    int d;
    long k;
    long n;
    std::vector<std::vector<long>> nbr;
};

grid make_grid(int d, long k) {
    grid g{d, k, d == 2 ? k * k : k * k * k, {}};
    g.nbr.resize(std::size_t(g.n));
    for (long p = 0; p < g.n; ++p) {
        long c[3] = {p % k, (p / k) % k, d == 3 ? p / (k * k) : 0};
        long stride = 1;
        for (int a = 0; a < d; ++a, stride *= k) {
            if (c[a] > 0)
                g.nbr[p].push_back(p - stride);
            if (c[a] + 1 < k)
                g.nbr[p].push_back(p + stride);
        }
        std::sort(g.nbr[p].begin(), g.nbr[p].end());
    }
    return g;
}

struct owned_csc {
    std::vector<I> jc, ir;
    std::vector<double> pr;
    csc_view<I> view(I n) const { return {n, n, ir.data(), jc.data(), pr.data()}; }
};

owned_csc strength(const grid& g, double column_sum) {
    owned_csc s;
    s.jc.push_back(0);
    for (long j = 0; j < g.n; ++j) {
        for (long i : g.nbr[j]) {
            s.ir.push_back(I(i));
            s.pr.push_back(column_sum / double(g.nbr[j].size()));
        }
        s.jc.push_back(I(s.ir.size()));
    }
    return s;
}

struct problem {
    grid g;
    owned_csc first, second;
    HYPRE_IJMatrix ij = nullptr;
    hypre_ParCSRMatrix* A = nullptr;
    hypre_ParCSRMatrix* S = nullptr;
};

problem& get(int d, long k) {
    static std::map<std::pair<int, long>, std::unique_ptr<problem>> cache;
    auto& p = cache[{d, k}];
    if (p)
        return *p;
    p = std::make_unique<problem>();
    p->g = make_grid(d, k);
    p->first = strength(p->g, 1.5);
    p->second = strength(p->g, 1.0);
    const HYPRE_BigInt n = HYPRE_BigInt(p->g.n);
    HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, n - 1, 0, n - 1, &p->ij);
    HYPRE_IJMatrixSetObjectType(p->ij, HYPRE_PARCSR);
    HYPRE_IJMatrixInitialize(p->ij);
    for (HYPRE_BigInt r = 0; r < n; ++r) {
        std::vector<HYPRE_BigInt> cols{r};
        std::vector<double> vals{2.0 * d};
        for (long c : p->g.nbr[std::size_t(r)]) {
            cols.push_back(c);
            vals.push_back(-1.0);
        }
        HYPRE_Int nc = HYPRE_Int(cols.size());
        HYPRE_IJMatrixSetValues(p->ij, 1, &nc, &r, cols.data(), vals.data());
    }
    HYPRE_IJMatrixAssemble(p->ij);
    void* obj = nullptr;
    HYPRE_IJMatrixGetObject(p->ij, &obj);
    p->A = static_cast<hypre_ParCSRMatrix*>(obj);
    hypre_BoomerAMGCreateS(p->A, 0.25, 1.0, 1, nullptr, &p->S);
    return *p;
}

long side(int d, long n) { return d == 2 ? std::lround(std::sqrt(double(n))) : std::lround(std::cbrt(double(n))); }

// One selection of ours on p: the number of points chosen.
I ours_once(problem& p) {
    const I n = I(p.g.n);
    coarsen_state<I, uint32_t> st;
    coarsen_setup(st, p.first.view(n), p.second.view(n));
    coarsen(st);
    const I chosen = st.C_n;
    benchmark::DoNotOptimize(st.C);
    coarsen_release(st);
    return chosen;
}

// One of hypre's on p: its C/F marks, for the caller to destroy.
hypre_IntArray* hypre_once(problem& p) {
    hypre_IntArray* cf = nullptr;
    hypre_BoomerAMGCoarsenRuge(p.S, p.A, 0, 1, 0, 0, &cf);
    return cf;
}

// Page faults of the process so far: memory the C library's allocator
// takes from the system afresh (or after giving it back) is faulted in page
// by page by the call that first writes it.
long minor_faults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void BM_cpoint_select(benchmark::State& state) {
    const int d = int(state.range(0));
    problem& p = get(d, side(d, state.range(1)));
    I chosen = 0;
    const long before = minor_faults();
    for (auto _ : state)
        chosen = ours_once(p);
    state.counters["faults"] = double(minor_faults() - before) / double(state.iterations());
    state.counters["n"] = double(p.g.n);
    state.counters["C"] = double(chosen);
}

void BM_hypre_ruge(benchmark::State& state) {
    const int d = int(state.range(0));
    problem& p = get(d, side(d, state.range(1)));
    // The points are counted after the runs, from the last result: our side
    // does not count them either.
    hypre_IntArray* last = nullptr;
    const long before = minor_faults();
    for (auto _ : state) {
        hypre_IntArray* cf = hypre_once(p);
        if (last)
            hypre_IntArrayDestroy(last);
        last = cf;
    }
    state.counters["faults"] = double(minor_faults() - before) / double(state.iterations());
    long chosen = 0;
    if (last) {
        const HYPRE_Int* m = hypre_IntArrayData(last);
        for (long i = 0; i < p.g.n; ++i)
            chosen += m[i] == 1;
        hypre_IntArrayDestroy(last);
    }
    state.counters["n"] = double(p.g.n);
    state.counters["C"] = double(chosen);
}

// One call of ours and one of hypre's in turn, which goes first
// alternating, each timed on its own: both see the same load on the machine
// within a few milliseconds, where the side-by-side runs lie half a second
// or more apart; and neither finds its data where its previous call left it,
// as in a setup, where each level's call meets fresh data. Each round gives
// one ratio hypre / ours; their least, their tenth percentile and their
// median are reported, with the median time of each side and its page
// faults per call. (The least is mostly a round in which the system took
// the core from one of the calls.)
double quantile(std::vector<double> v, double f) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::size_t(f * double(v.size() - 1) + 0.5)];
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

void BM_in_turn(benchmark::State& state) {
    const int d = int(state.range(0));
    problem& p = get(d, side(d, state.range(1)));
    std::vector<double> ours, hypre, ratio;
    long rounds = 0;
    double faults[2] = {0, 0};
    for (auto _ : state) {
        double seconds[2] = {0, 0}; // ours, hypre's
        for (int k = 0; k < 2; ++k) {
            const int who = int((rounds + k) % 2);
            const long before = minor_faults();
            const auto start = std::chrono::steady_clock::now();
            if (who == 0)
                benchmark::DoNotOptimize(ours_once(p));
            else
                hypre_IntArrayDestroy(hypre_once(p));
            seconds[who] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            faults[who] += double(minor_faults() - before);
        }
        ours.push_back(seconds[0]);
        hypre.push_back(seconds[1]);
        ratio.push_back(seconds[1] / seconds[0]);
        ++rounds;
    }
    state.counters["ours_faults"] = faults[0] / double(rounds);
    state.counters["hypre_faults"] = faults[1] / double(rounds);
    state.counters["ours_ms"] = 1e3 * median(ours);
    state.counters["hypre_ms"] = 1e3 * median(hypre);
    state.counters["ratio_min"] = quantile(ratio, 0);
    state.counters["ratio_p10"] = quantile(ratio, 0.1);
    state.counters["ratio_med"] = median(ratio);
}

// Rounds of the calls in turn at n points: about 1.5 s at 10^4, 5 s at
// 10^5 and 7-10 s at 10^6 on one core, enough rounds for a median.
long in_turn_rounds(long n) { return n <= 10000 ? 1000 : n <= 100000 ? 60 : 5; }

// Ours and hypre's side by side at each size, so that a change of load on
// the machine during the run shifts both of a pair alike.
const int registered = [] {
    for (int d : {2, 3})
        for (long n : {10000L, 100000L, 1000000L}) {
            benchmark::RegisterBenchmark("BM_cpoint_select", BM_cpoint_select)
                ->Args({d, n})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_hypre_ruge", BM_hypre_ruge)->Args({d, n})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_in_turn", BM_in_turn)
                ->Args({d, n})
                ->Iterations(in_turn_rounds(n))
                ->Unit(benchmark::kMillisecond);
        }
    return 0;
}();

// The least, tenth percentile and median ratio of the calls in turn.
struct ratios {
    double least = NAN, p10 = NAN, median = NAN;
};

// Keeps the time per iteration of every run by name, and the ratios of the
// calls in turn, besides printing them.
struct collector : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds;
    std::map<std::string, ratios> in_turn;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0) {
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
                auto least = r.counters.find("ratio_min"), p10 = r.counters.find("ratio_p10"),
                     med = r.counters.find("ratio_med");
                if (least != r.counters.end() && p10 != r.counters.end() && med != r.counters.end())
                    in_turn[r.benchmark_name()] = {least->second.value, p10->second.value, med->second.value};
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    HYPRE_Init();
    benchmark::Initialize(&argc, argv);
    collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto t = [&](const char* what, int d, long n) {
        auto it = rep.seconds.find(std::string(what) + "/" + std::to_string(d) + "/" + std::to_string(n));
        return it == rep.seconds.end() ? NAN : it->second;
    };
    auto turn = [&](int d, long n) {
        auto it = rep.in_turn.find("BM_in_turn/" + std::to_string(d) + "/" + std::to_string(n) + "/iterations:" +
                                   std::to_string(in_turn_rounds(n)));
        return it == rep.in_turn.end() ? ratios{} : it->second;
    };
    std::printf("\n%-4s %9s %12s %12s %14s %26s\n", "grid", "n", "ours ms", "hypre ms", "hypre / ours",
                "in turn min / 10% / med");
    for (int d : {2, 3})
        for (long n : {10000L, 100000L, 1000000L})
            std::printf("%dD   %9ld %12.3f %12.3f %14.2f %10.2f / %5.2f / %5.2f\n", d, n,
                        1e3 * t("BM_cpoint_select", d, n), 1e3 * t("BM_hypre_ruge", d, n),
                        t("BM_hypre_ruge", d, n) / t("BM_cpoint_select", d, n), turn(d, n).least, turn(d, n).p10,
                        turn(d, n).median);
    std::printf("\ngrowth 10^4 -> 10^6 (n log n predicts %.1f):\n", 100.0 * std::log2(1e6) / std::log2(1e4));
    for (int d : {2, 3}) {
        const double n4 = double(std::pow(side(d, 10000), d)), n6 = double(std::pow(side(d, 1000000), d));
        const double nlogn = n6 * std::log2(n6) / (n4 * std::log2(n4));
        std::printf("%dD   ours x%.1f, hypre x%.1f, n log n x%.1f\n", d,
                    t("BM_cpoint_select", d, 1000000) / t("BM_cpoint_select", d, 10000),
                    t("BM_hypre_ruge", d, 1000000) / t("BM_hypre_ruge", d, 10000), nlogn);
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return 0;
}
