// The two sparse reductions on 10^7 stored entries: bytes read per second,
// on one worker and on all, against a plain memory copy of the same number of
// bytes (one core) and a parallel read of them (all cores), in both index
// types, and against the host's own expressions timed in octave-cli:
//   strong_peak(A, x)  vs  [i,j,v] = find(A); s = ~(T > abs(v));
//                          y = max(accumarray(i(s), x(j(s)), [m 1], @max, fl), fl)
//   col_dots(A, B)     vs  full(sum(A .* B, 1))'
// The octave lines also time the plug-ins of build/octave in the same
// session when they are built, so the ratio there includes the call cost.
#include "reductions/col_dots.hpp"
#include "reductions/strong_peak.hpp"

#include "parallel_read.hpp"
#include "scaling_table.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t order = 1000000; // rows and columns
constexpr std::size_t per_col = 10;    // stored entries per column: 10^7 in all

template <class I>
struct matrix {
    std::vector<I> ir, jc;
    std::vector<double> pr;
    csc_view<I> view() const { return {I(order), I(order), ir.data(), jc.data(), pr.data()}; }
    std::size_t bytes() const { return ir.size() * sizeof(I) + jc.size() * sizeof(I) + pr.size() * sizeof(double); }
};

// Random rows per column, ascending; `keep` of every column's rows are taken
// from `like` (so that the two matrices of col_dots meet on some rows).
// band: rows of column j lie within j +- band (clipped), 0 for anywhere.
template <class I>
matrix<I> random_matrix(unsigned seed, std::size_t band, const matrix<I>* like = nullptr, std::size_t keep = 0) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> val(-1, 1);
    matrix<I> M;
    M.jc.push_back(0);
    std::vector<std::size_t> rows;
    for (std::size_t j = 0; j < order; ++j) {
        rows.clear();
        for (std::size_t k = 0; like && k < keep; ++k)
            rows.push_back(std::size_t(like->ir[std::size_t(like->jc[j]) + k]));
        const std::size_t lo = band && j > band ? j - band : 0;
        const std::size_t hi = band && j + band < order ? j + band : order - 1;
        std::uniform_int_distribution<std::size_t> row(lo, hi);
        while (rows.size() < per_col) {
            std::size_t r = row(gen);
            if (std::find(rows.begin(), rows.end(), r) == rows.end())
                rows.push_back(r);
        }
        std::sort(rows.begin(), rows.end());
        for (std::size_t r : rows) {
            M.ir.push_back(I(r));
            // Every fourth entry weak for the 64-bit threshold.
            M.pr.push_back(M.ir.size() % 4 == 0 ? 1e-16 : val(gen));
        }
        M.jc.push_back(I(M.ir.size()));
    }
    return M;
}

// Two patterns: rows anywhere (the worst case: every entry touches a random
// row of y), and rows within a band around the diagonal, as the operators of
// a multigrid hierarchy have after a bandwidth-reducing ordering.
constexpr std::size_t band = 1000;

template <class I>
const matrix<I>& A(bool banded) {
    static const matrix<I> anywhere = random_matrix<I>(1, 0), near = random_matrix<I>(1, band);
    return banded ? near : anywhere;
}
template <class I>
const matrix<I>& B(bool banded) {
    static const matrix<I> anywhere = random_matrix<I>(2, 0, &A<I>(false), per_col / 2),
                           near = random_matrix<I>(2, band, &A<I>(true), per_col / 2);
    return banded ? near : anywhere;
}
const std::vector<double>& x() {
    static const std::vector<double> v = [] {
        std::mt19937_64 gen(3);
        std::uniform_real_distribution<double> val(-1, 1);
        std::vector<double> w(order);
        for (double& e : w)
            e = val(gen);
        return w;
    }();
    return v;
}

template <class I>
std::size_t peak_bytes() { return A<I>(true).bytes() + order * sizeof(double); }
template <class I>
std::size_t dots_bytes() { return A<I>(true).bytes() + B<I>(true).bytes(); }

// Second argument: workers (0 for every CPU of the affinity mask).
unsigned workers_of(benchmark::State& state) {
    return state.range(1) > 0 ? unsigned(state.range(1)) : par_cpus();
}

template <class I>
void BM_strong_peak(benchmark::State& state) {
    const csc_view<I> a = A<I>(state.range(0) != 0).view();
    const unsigned workers = workers_of(state);
    std::vector<double> y(order);
    for (auto _ : state) {
        strong_peak<I>(y.data(), a, x().data(), build_traits<I>::peak_threshold, workers);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(peak_bytes<I>()));
}

long minor_faults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The same call on all workers, cut into its steps: the split and its
// scratch block, the column pass, the owners' fold, the block's release
// (milliseconds per call in the counters). Within the column pass: the
// latest start of a member, the longest and the mean of the members' own
// passes (the rest of the pass is the wait at the barrier); within the
// fold, the longest of a member's folds; and the page faults of a call.
template <class I>
void BM_strong_peak_passes(benchmark::State& state) {
    const csc_view<I> a = A<I>(state.range(0) != 0).view();
    const unsigned workers = workers_of(state);
    std::vector<double> y(order);
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point from, clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    double open = 0, columns = 0, fold = 0, close = 0, start = 0, own_max = 0, own_mean = 0, fold_max = 0;
    double faults = 0;
    clock::time_point begun[par_most], passed[par_most], synced[par_most], folded[par_most];
    for (auto _ : state) {
        const long f0 = minor_faults();
        const clock::time_point t0 = clock::now();
        peak_run run;
        if (!peak_open(run, a, workers)) {
            state.SkipWithError("the split was refused");
            break;
        }
        const clock::time_point t1 = clock::now();
        clock::time_point t2;
        const unsigned size = par_team(workers, [&](const par_member& me) {
            begun[me.index] = clock::now();
            peak_gather_share(y.data(), a, x().data(), build_traits<I>::peak_threshold, run, me);
            passed[me.index] = clock::now();
            me.sync();
            synced[me.index] = clock::now();
            if (me.index == 0)
                t2 = synced[0];
            peak_settle_share(y.data(), x().data(), run, me);
            folded[me.index] = clock::now();
        });
        const clock::time_point t3 = clock::now();
        scratch_unmap(run.block);
        const clock::time_point t4 = clock::now();
        faults += double(minor_faults() - f0);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
        open += ms(t0, t1);
        columns += ms(t1, t2);
        fold += ms(t2, t3);
        close += ms(t3, t4);
        double latest = 0, longest = 0, sum = 0, longest_fold = 0;
        for (unsigned k = 0; k < size; ++k) {
            latest = std::max(latest, ms(t1, begun[k]));
            longest = std::max(longest, ms(begun[k], passed[k]));
            sum += ms(begun[k], passed[k]);
            longest_fold = std::max(longest_fold, ms(synced[k], folded[k]));
        }
        start += latest;
        own_max += longest;
        own_mean += sum / size;
        fold_max += longest_fold;
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["open_ms"] = benchmark::Counter(open, avg);
    state.counters["column_pass_ms"] = benchmark::Counter(columns, avg);
    state.counters["fold_ms"] = benchmark::Counter(fold, avg);
    state.counters["close_ms"] = benchmark::Counter(close, avg);
    state.counters["start_ms"] = benchmark::Counter(start, avg);
    state.counters["own_pass_max_ms"] = benchmark::Counter(own_max, avg);
    state.counters["own_pass_mean_ms"] = benchmark::Counter(own_mean, avg);
    state.counters["own_fold_max_ms"] = benchmark::Counter(fold_max, avg);
    state.counters["faults"] = benchmark::Counter(faults, avg);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(peak_bytes<I>()));
}

template <class I>
void BM_col_dots(benchmark::State& state) {
    const bool banded = state.range(0) != 0;
    const csc_view<I> a = A<I>(banded).view(), b = B<I>(banded).view();
    const unsigned workers = workers_of(state);
    std::vector<double> out(order);
    for (auto _ : state) {
        // the zeros the caller gives are not the kernel's work
        state.PauseTiming();
        std::fill(out.begin(), out.end(), 0.0);
        state.ResumeTiming();
        col_dots<I>(out.data(), I(order), a, b, workers);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dots_bytes<I>()));
}

// A plain copy of as many bytes as the reduction reads.
void copy_bytes(benchmark::State& state, std::size_t bytes) {
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
template <class I>
void BM_memcpy_like_strong_peak(benchmark::State& state) { copy_bytes(state, peak_bytes<I>()); }
template <class I>
void BM_memcpy_like_col_dots(benchmark::State& state) { copy_bytes(state, dots_bytes<I>()); }

// The multi-core read rate over as many bytes as each reduction reads.
void BM_parallel_read_like_strong_peak(benchmark::State& state) { bench_parallel_read(state, peak_bytes<uint64_t>()); }
void BM_parallel_read_like_col_dots(benchmark::State& state) { bench_parallel_read(state, dots_bytes<uint64_t>()); }

// Arguments: 1 banded pattern, 0 rows anywhere; workers, 0 for all.
void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"banded", "workers"});
    for (long banded : {1, 0})
        for (long w : {1, 0})
            b->Args({banded, w});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_strong_peak, uint64_t)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_strong_peak_passes, uint64_t)
    ->ArgNames({"banded", "workers"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_memcpy_like_strong_peak, uint64_t)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parallel_read_like_strong_peak)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_strong_peak, int32_t)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_memcpy_like_strong_peak, int32_t)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_col_dots, uint64_t)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_memcpy_like_col_dots, uint64_t)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parallel_read_like_col_dots)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_col_dots, int32_t)->Apply(shapes);
BENCHMARK_TEMPLATE(BM_memcpy_like_col_dots, int32_t)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ octave

// The same sizes built in octave: A with 10^7 entries (a quarter of them
// weak), B meeting A on half of each column's rows; the best of five runs.
const char* octave_script = R"(
n = %zu; k = %zu; rand("seed", 1); randn("seed", 1);
i = randi(n, n * k, 1); j = repelem((1:n)', k);
v = randn(n * k, 1); v(4:4:end) = 1e-16;
A = sparse(i, j, v, n, n);
i2 = i; h = mod(0:n*k-1, k)' >= k / 2; i2(h) = randi(n, nnz(h), 1);
B = sparse(i2, j, randn(n * k, 1), n, n);
x = rand(n, 1) * 2 - 1; T = 2^-45; fl = -realmax;
have = exist("strong_peak") == 3 && exist("col_dots") == 3;
function y = peak_builtin(A, x, T, fl)
  [i, j, v] = find(A); s = ~(T > abs(v));
  y = max(accumarray(i(s), x(j(s)), [rows(A), 1], @max, fl), fl);
end
function t = best(f)
  t = Inf;
  for r = 1:5
    tic; f(); t = min(t, toc);
  end
end
printf("nnz_A %%d\n", nnz(A)); printf("nnz_B %%d\n", nnz(B));
printf("peak_builtin %%.9g\n", best(@() peak_builtin(A, x, T, fl)));
printf("dots_builtin %%.9g\n", best(@() full(sum(A .* B, 1))'));
if have
  printf("peak_plugin %%.9g\n", best(@() strong_peak(A, x)));
  printf("dots_plugin %%.9g\n", best(@() col_dots(A, B)));
  printf("peak_agrees %%d\n", isequal(strong_peak(A, x), peak_builtin(A, x, T, fl)));
  printf("dots_agrees %%d\n", max(abs(col_dots(A, B) - full(sum(A .* B, 1))')) < 1e-12);
end
)";

std::map<std::string, double> run_octave() {
    std::map<std::string, double> got;
    std::string src = __FILE__;
    std::string root = src.substr(0, src.rfind("/bench/"));
    std::string dir = "/tmp/reductions_bench_" + std::to_string(long(getpid()));
    if (std::system(("mkdir -p " + dir).c_str()) != 0)
        return got;
    {
        char body[8192];
        std::snprintf(body, sizeof body, octave_script, order, per_col);
        std::ofstream s(dir + "/run_reductions.m");
        s << "1;\naddpath(\"" << root << "/build/octave\");\n" << body;
    }
    std::string cmd = "octave-cli --no-init-file --no-window-system --quiet " + dir + "/run_reductions.m 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            std::istringstream in(line);
            std::string key;
            double v;
            if (in >> key >> v)
                got[key] = v;
        }
        pclose(p);
    }
    std::system(("rm -rf " + dir).c_str());
    return got;
}

void report(benchmark::State& state, double seconds, std::size_t bytes, double ours) {
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    if (ours > 0)
        state.counters["builtin_over_this"] = ours;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::map<std::string, double> o = run_octave();
    const std::size_t pb = peak_bytes<uint64_t>(), db = dots_bytes<uint64_t>();
    auto reg = [&](const char* name, const char* key, std::size_t bytes, const char* builtin) {
        if (!o.count(key))
            return;
        const double t = o[key];
        const double ratio = builtin && o.count(builtin) ? o[builtin] / t : 0;
        benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { report(s, t, bytes, ratio); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    reg("octave/strong_peak_builtin", "peak_builtin", pb, nullptr);
    reg("octave/strong_peak_plugin", "peak_plugin", pb, "peak_builtin");
    reg("octave/col_dots_builtin", "dots_builtin", db, nullptr);
    reg("octave/col_dots_plugin", "dots_plugin", db, "dots_builtin");
    if (o.empty())
        std::fprintf(stderr, "octave-cli gave no timings; the octave lines are left out\n");
    else if (o.count("peak_agrees"))
        std::fprintf(stderr, "octave: plug-ins agree with the built-in expressions: strong_peak %g, col_dots %g\n",
                     o["peak_agrees"], o["dots_agrees"]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (bool banded : {true, false}) {
        const csc_view<uint64_t> a = A<uint64_t>(banded).view(), b = B<uint64_t>(banded).view();
        std::vector<double> y(order), out(order);
        print_scaling(banded ? "strong_peak, banded rows, 10^7 entries" : "strong_peak, rows anywhere, 10^7 entries",
                      [&](unsigned w) {
                          strong_peak<uint64_t>(y.data(), a, x().data(), build_traits<uint64_t>::peak_threshold, w);
                      });
        print_scaling(banded ? "col_dots, banded rows, 2 x 10^7 entries" : "col_dots, rows anywhere, 2 x 10^7 entries",
                      [&](unsigned w) { col_dots<uint64_t>(out.data(), uint64_t(order), a, b, w); });
    }
    return 0;
}
