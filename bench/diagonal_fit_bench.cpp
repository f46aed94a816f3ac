// diagonal_fit on 10^7 stored entries: bytes read per second against a plain
// copy of the same bytes, and against the host one-liner
// full(diag(A)) ./ full(sum(A.^2, 1))' run in octave-cli when it is present.
#include "parallel_read.hpp"
#include "scaling_table.hpp"
#include "transforms/diagonal_fit.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t cols = 1000000, per_col = 10; // 10^7 stored entries

// Column j stores rows (j + 99991 k) mod n, k = 0..9, sorted; a diagonal in every column.
template <class I>
struct matrix {
    std::vector<I> jc, ir;
    std::vector<double> pr;
    matrix() {
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> val(-1, 1);
        jc.reserve(cols + 1);
        ir.reserve(cols * per_col);
        pr.reserve(cols * per_col);
        jc.push_back(0);
        std::vector<I> rows(per_col);
        for (std::size_t j = 0; j < cols; ++j) {
            for (std::size_t k = 0; k < per_col; ++k)
                rows[k] = I((j + 99991 * k) % cols);
            std::sort(rows.begin(), rows.end());
            for (I r : rows) {
                ir.push_back(r);
                pr.push_back(val(gen));
            }
            jc.push_back(I(ir.size()));
        }
    }
    std::size_t bytes() const {
        return jc.size() * sizeof(I) + ir.size() * sizeof(I) + pr.size() * sizeof(double);
    }
};

template <class I>
const matrix<I>& the_matrix() {
    static const matrix<I> m;
    return m;
}

// I = uint64_t: the 64-bit builds (double arithmetic); I = int32_t: the
// 32-bit build's kernel (extended-precision accumulation, 4-byte indices).
// Argument: workers, 0 for every CPU of the affinity mask.
template <class I>
void BM_diagonal_fit(benchmark::State& state) {
    const matrix<I>& A = the_matrix<I>();
    const unsigned workers = state.range(0) > 0 ? unsigned(state.range(0)) : par_cpus();
    std::vector<double> out(cols);
    for (auto _ : state) {
        diagonal_fit<I>(out.data(), I(cols), A.jc.data(), A.ir.data(), A.pr.data(), workers);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(A.bytes()));
}
BENCHMARK_TEMPLATE(BM_diagonal_fit, uint64_t)->ArgName("workers")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_diagonal_fit, int32_t)->ArgName("workers")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// memcpy of as many bytes as the 64-bit kernel reads.
void BM_memcpy_same_bytes(benchmark::State& state) {
    const std::size_t bytes = the_matrix<uint64_t>().bytes();
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_memcpy_same_bytes)->Unit(benchmark::kMillisecond);

// The multi-core read rate over as many bytes as the 64-bit kernel reads.
void BM_parallel_read_same_bytes(benchmark::State& state) {
    bench_parallel_read(state, the_matrix<uint64_t>().bytes());
}
BENCHMARK(BM_parallel_read_same_bytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same matrix in octave-cli; the best of five runs of the one-liner,
// reported as the iteration time.
void BM_octave_oneliner(benchmark::State& state) {
    const char* script =
        "n = 1000000; j = repmat(0:n-1, 10, 1); r = mod(j + 99991 * (0:9)', n);"
        "A = sparse(r(:) + 1, j(:) + 1, 2 * rand(10 * n, 1) - 1, n, n);"
        "best = Inf; for t = 1:5, tic; m = full(diag(A)) ./ full(sum(A.^2, 1))'; best = min(best, toc); end;"
        "printf('%.9f\\n', best);";
    const std::string cmd =
        std::string("octave-cli --no-init-file --no-window-system --quiet --eval \"") + script + "\" 2>/dev/null";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double best = -1;
        if (!p || std::fscanf(p, "%lf", &best) != 1)
            best = -1;
        if (p)
            pclose(p);
        if (best < 0) {
            state.SkipWithError("octave-cli not available");
            break;
        }
        state.SetIterationTime(best);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(the_matrix<uint64_t>().bytes()));
}
BENCHMARK(BM_octave_oneliner)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const matrix<uint64_t>& A = the_matrix<uint64_t>();
    std::vector<double> out(cols);
    print_scaling("diagonal_fit, 10^7 entries", [&](unsigned w) {
        diagonal_fit<uint64_t>(out.data(), uint64_t(cols), A.jc.data(), A.ir.data(), A.pr.data(), w);
    });
    return 0;
}
