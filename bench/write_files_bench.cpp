// Writing 10^8 bytes of exchange file: the level stream and the compressed-
// column matrix writers against one plain fwrite of the same number of bytes
// (target: at least 90% of its throughput), and against Octave's own fwrite
// of a vector of that size (run in octave-cli when it is installed, with the
// plug-ins of the real-host build when they are built).
//
// The files go to the temporary directory (TMPDIR, else the system's) and,
// when the machine has one, to the memory file system /dev/shm, where the
// file system costs least and the writers' own work shows most. The
// "alternated" cases time a plain fwrite and the writer in turn within one
// loop, so that both see the same load of the machine; their counter
// of_plain is the writer's throughput as a fraction of plain fwrite's.
#include "exchange/level_stream.hpp"
#include "exchange/sparse_file.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using I = uint64_t;

constexpr std::size_t file_bytes = 100000000;

std::string scratch(const char* name, const fs::path& dir = fs::temp_directory_path()) {
    return (dir / (std::string(name) + std::to_string(getpid()) + ".bin")).string();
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

// The bench's matrices: 6250 columns of 1000 entries for the level stream,
// every column once, 8 + 16 nnz bytes; 4998 columns of 1250 entries for the
// matrix file, 8 (n + 2 + 2 nnz) bytes.
const matrix& levels_matrix() {
    static const matrix A(4000, 6250, 1000);
    return A;
}
const matrix& sparse_matrix() {
    static const matrix A(5000, 4998, 1250);
    return A;
}
std::size_t levels_bytes() { return 8 + 16 * levels_matrix().jc[levels_matrix().n]; }
std::size_t sparse_bytes() {
    const matrix& A = sparse_matrix();
    return 8 * (A.n + 2 + 2 * A.jc[A.n]);
}

bool plain_fwrite(const std::string& path, const std::vector<double>& v) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fwrite(v.data(), 8, v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

bool levels_once(const std::string& path) {
    const matrix& A = levels_matrix();
    const csc_view<I> mats[] = {A.view()};
    const vec_view<I> ids[] = {{A.m, A.ids.data()}};
    static std::vector<double> seq(A.n, 1.0), out(A.n);
    const vec_view<I> levels{A.n, seq.data()};
    std::FILE* f = exchange_open(path.c_str(), "w");
    return f && write_levels(out.data(), levels, I(1), ids, mats, f, path.c_str());
}

bool sparse_once(const std::string& path) {
    const matrix& A = sparse_matrix();
    std::FILE* f = exchange_open(path.c_str(), "w");
    I r = 0;
    const bool ok = f && writemat(r, f, path.c_str(), A.n, A.ir.data(), A.jc.data(), A.pr.data(), A.ids.data());
    benchmark::DoNotOptimize(r);
    return ok;
}

void BM_PlainFwrite(benchmark::State& state, const fs::path& dir) {
    std::vector<double> v(file_bytes / 8, 1.25);
    const std::string path = scratch("plain_fwrite", dir);
    for (auto _ : state)
        if (!plain_fwrite(path, v))
            state.SkipWithError("write failed");
    report(state, file_bytes);
    std::remove(path.c_str());
}

template <bool (*write)(const std::string&)>
void BM_Writer(benchmark::State& state, const fs::path& dir, std::size_t bytes) {
    const std::string path = scratch("writer", dir);
    for (auto _ : state)
        if (!write(path))
            state.SkipWithError("write failed");
    report(state, bytes);
    std::remove(path.c_str());
}

// Per iteration one plain fwrite of the writer's number of bytes and one
// writer call, their order swapped every iteration; the time shown is the
// writer's.
template <bool (*write)(const std::string&)>
void BM_Alternated(benchmark::State& state, const fs::path& dir, std::size_t bytes) {
    using clock = std::chrono::steady_clock;
    const std::vector<double> v(bytes / 8, 1.25);
    const std::string path = scratch("alternated", dir);
    double plain = 0, mine = 0;
    bool plain_first = true;
    for (auto _ : state) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const bool is_plain = (k == 0) == plain_first;
            const auto t0 = clock::now();
            if (!(is_plain ? plain_fwrite(path, v) : write(path)))
                state.SkipWithError("write failed");
            t[is_plain ? 0 : 1] = std::chrono::duration<double>(clock::now() - t0).count();
        }
        plain += t[0];
        mine += t[1];
        plain_first = !plain_first;
        state.SetIterationTime(t[1]);
    }
    state.counters["of_plain"] = mine > 0 ? plain / mine : 0;
    state.counters["plain_ms"] = state.iterations() ? 1e3 * plain / double(state.iterations()) : 0;
    report(state, bytes);
    std::remove(path.c_str());
}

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

// The temporary directory, and /dev/shm when it is another directory.
std::vector<std::pair<std::string, fs::path>> bench_dirs() {
    std::vector<std::pair<std::string, fs::path>> dirs = {{"tmpdir", fs::temp_directory_path()}};
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm, ec) && !fs::equivalent(shm, dirs[0].second, ec))
        dirs.push_back({"shm", shm});
    return dirs;
}

} // namespace

int main(int argc, char** argv) {
    for (const auto& [label, dir] : bench_dirs()) {
        benchmark::RegisterBenchmark(("BM_PlainFwrite/" + label).c_str(), BM_PlainFwrite, dir)
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_WriteLevels/" + label).c_str(), BM_Writer<levels_once>, dir, levels_bytes())
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_WriteSparse/" + label).c_str(), BM_Writer<sparse_once>, dir, sparse_bytes())
            ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_WriteLevelsAlternated/" + label).c_str(), BM_Alternated<levels_once>, dir,
                                     levels_bytes())
            ->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseManualTime();
        benchmark::RegisterBenchmark(("BM_WriteSparseAlternated/" + label).c_str(), BM_Alternated<sparse_once>, dir,
                                     sparse_bytes())
            ->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
