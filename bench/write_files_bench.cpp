// Writing 10^8 bytes of exchange file: the level stream and the compressed-
// column matrix writers against one plain fwrite of the same number of bytes
// (target: at least 90% of its throughput), and against Octave's own fwrite
// of a vector of that size (run in octave-cli when it is installed, with the
// plug-ins of the real-host build when they are built).
#include "exchange/level_stream.hpp"
#include "exchange/sparse_file.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using I = uint64_t;

constexpr std::size_t file_bytes = 100000000;

std::string scratch(const char* name) {
    return (fs::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".bin")).string();
}

// A matrix of n columns with per stored entries each over m rows.
struct matrix {
    I m, n;
    std::vector<I> ir, jc;
    std::vector<double> pr, ids;
    matrix(I rows, I cols, I per) : m(rows), n(cols), jc(cols + 1), ids(rows) {
        for (I j = 0; j < n; ++j) {
            jc[j] = j * per;
            for (I k = 0; k < per; ++k) {
                ir.push_back((j + k * (rows / per)) % rows);
                pr.push_back(double(j) + 1e-3 * double(k));
            }
        }
        jc[n] = n * per;
        for (I i = 0; i < m; ++i)
            ids[i] = 0.5 + double(i);
        // rows ascending within each column, as the host keeps them
        for (I j = 0; j < n; ++j)
            std::sort(ir.begin() + jc[j], ir.begin() + jc[j + 1]);
    }
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.data()}; }
};

void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_PlainFwrite(benchmark::State& state) {
    std::vector<double> v(file_bytes / 8, 1.25);
    const std::string path = scratch("plain_fwrite");
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fwrite(v.data(), 8, v.size(), f);
        std::fclose(f);
    }
    report(state, file_bytes);
    std::remove(path.c_str());
}
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 8 + 16 nnz bytes: 6250 columns of 1000 entries, every column once.
void BM_WriteLevels(benchmark::State& state) {
    const matrix A(4000, 6250, 1000);
    const csc_view<I> mats[] = {A.view()};
    const vec_view<I> ids[] = {{A.m, A.ids.data()}};
    std::vector<double> seq(A.n, 1.0), out(A.n);
    const vec_view<I> levels{A.n, seq.data()};
    const std::string path = scratch("write_levels");
    for (auto _ : state) {
        std::FILE* f = exchange_open(path.c_str(), "w");
        if (!write_levels(out.data(), levels, I(1), ids, mats, f, path.c_str()))
            state.SkipWithError("write failed");
    }
    report(state, 8 + 16 * A.jc[A.n]);
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteLevels)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 8 (n + 2 + 2 nnz) bytes: 4998 columns of 1250 entries.
void BM_WriteSparse(benchmark::State& state) {
    const matrix A(5000, 4998, 1250);
    const std::string path = scratch("write_sparse");
    for (auto _ : state) {
        std::FILE* f = exchange_open(path.c_str(), "w");
        I r = 0;
        if (!writemat(r, f, path.c_str(), A.n, A.ir.data(), A.jc.data(), A.pr.data(), A.ids.data()))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(r);
    }
    report(state, 8 * (A.n + 2 + 2 * A.jc[A.n]));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteSparse)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Seconds that octave-cli reports for one timed statement, or a negative
// number when it cannot run.
double octave_seconds(const std::string& setup, const std::string& timed) {
    const std::string script = setup + " tic; " + timed + " t = toc; printf(\"%.9f\\n\", t);";
    const std::string cmd = "octave-cli --no-init-file --no-window-system --quiet --eval '" + script + "' 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double t = -1;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        t = std::atof(line); // the last line holds the time
    return pclose(p) == 0 ? t : -1;
}

// The octave flavour's plug-ins, next to the sources of this file.
std::string octave_plugins() {
    fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "build" / "octave";
    return fs::exists(dir / "write_sparse.mex") ? dir.string() : "";
}

void octave_bench(benchmark::State& state, const std::string& setup, const std::string& timed) {
    for (auto _ : state) {
        const double t = octave_seconds(setup, timed);
        if (t < 0) {
            state.SkipWithError("octave-cli not available");
            break;
        }
        state.SetIterationTime(t);
    }
    report(state, file_bytes);
}

void BM_OctaveFwrite(benchmark::State& state) {
    const std::string path = scratch("octave_fwrite");
    octave_bench(state, "x = 1.25 * ones(12500000, 1); name = \"" + path + "\";",
                 "f = fopen(name, \"w\"); fwrite(f, x, \"double\"); fclose(f);");
    std::remove(path.c_str());
}
BENCHMARK(BM_OctaveFwrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// write_sparse.mex in the real host on a matrix of the same file size
// (load, argument checks and the kernel; the sparse matrix is built first).
void BM_OctaveWriteSparseMex(benchmark::State& state) {
    const std::string dir = octave_plugins();
    if (dir.empty()) {
        state.SkipWithError("the real-host plug-ins are not built");
        return;
    }
    const std::string path = scratch("octave_write_sparse");
    octave_bench(state,
                 "addpath(\"" + dir + "\"); n = 4998; per = 1250; "
                 "M = sparse(mod(reshape(0:n*per-1, [], 1), 5000) + 1, kron(reshape(1:n, [], 1), ones(per, 1)), 1.25, 5000, n); "
                 "rid = reshape(1:5000, [], 1); cid = zeros(n, 1); name = \"" + path + "\"; evalc(\"write_sparse(rid, cid, M, name);\");",
                 "evalc(\"write_sparse(rid, cid, M, name);\");");
    std::remove(path.c_str());
}
BENCHMARK(BM_OctaveWriteSparseMex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
