// Vector files of 10^8 bytes: write_dense's and read_dense's file paths
// against a plain fwrite / fread of the same bytes, and, in Octave, the
// plug-ins against Octave's own fwrite / fread of the same vector.
#include "common/host.hpp"
#include "exchange/dense_file.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t file_bytes = 100000000;
constexpr std::size_t count = file_bytes / 8 - 2; // the vector behind the 16-byte header

const std::string& scratch_file() {
    static const std::string p = [] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp") + "/dense_bench_" + std::to_string(getpid()) + ".dat";
    }();
    return p;
}

const std::vector<double>& vector_data() {
    static const std::vector<double> v = [] {
        std::vector<double> x(count);
        for (std::size_t k = 0; k < count; ++k)
            x[k] = 1.0 + 1e-9 * double(k);
        return x;
    }();
    return v;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_bytes));
}

// ---------------------------------------------------------------- writing

void BM_write_dense(benchmark::State& state) {
    const std::vector<double>& v = vector_data();
    const char* p = scratch_file().c_str();
    for (auto _ : state) {
        std::FILE* f = exchange_open(p, "w");
        if (!f || !writevec<uint64_t>(f, p, v.size(), v.data()))
            state.SkipWithError("write failed");
    }
    set_bytes(state);
}

void BM_plain_fwrite(benchmark::State& state) {
    const std::vector<double>& v = vector_data();
    const double head[2] = {exchange_magic, dense_header_value};
    for (auto _ : state) {
        std::FILE* f = std::fopen(scratch_file().c_str(), "w");
        std::fwrite(head, 8, 2, f);
        std::fwrite(v.data(), 8, v.size(), f);
        std::fclose(f);
    }
    set_bytes(state);
}

// ---------------------------------------------------------------- reading

void ensure_file() {
    static bool done = false;
    if (done)
        return;
    std::FILE* f = exchange_open(scratch_file().c_str(), "w");
    writevec<uint64_t>(f, scratch_file().c_str(), vector_data().size(), vector_data().data());
    done = true;
}

// The read path of read_dense into a block that is already there.
void BM_read_dense_path(benchmark::State& state) {
    ensure_file();
    std::vector<double> out(file_bytes / 8);
    for (auto _ : state) {
        std::FILE* f = exchange_open(scratch_file().c_str(), "r");
        const long k = open_file_count<uint64_t>(f);
        if (static_cast<std::size_t>(k) != out.size() || !readvec(f, static_cast<std::size_t>(k), out.data()))
            state.SkipWithError("read failed");
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

void BM_plain_fread(benchmark::State& state) {
    ensure_file();
    std::vector<double> out(file_bytes / 8);
    for (auto _ : state) {
        std::FILE* f = std::fopen(scratch_file().c_str(), "r");
        std::fseek(f, 0, SEEK_END);
        const long k = std::ftell(f) / 8;
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(out.data(), 8, static_cast<std::size_t>(k), f) != out.size())
            state.SkipWithError("read failed");
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

// The whole of read_dense's read into a fresh block of the C allocator, as
// the 64-bit hosts give an array created without set values (the stand-in
// host writes a marker into its arrays, so it is not used here): the advice
// on the untouched block, then the read. Against a plain fread into such a
// block, and into a new zero-filled block.
void BM_read_dense_fresh_block(benchmark::State& state) {
    ensure_file();
    for (auto _ : state) {
        std::FILE* f = exchange_open(scratch_file().c_str(), "r");
        const long k = open_file_count<uint64_t>(f);
        double* out = static_cast<double*>(std::malloc(static_cast<std::size_t>(k) * 8));
        advise_large_pages(out, static_cast<std::size_t>(k) * 8);
        if (!readvec(f, static_cast<std::size_t>(k), out))
            state.SkipWithError("read failed");
        std::fclose(f);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    set_bytes(state);
}

void BM_plain_fread_fresh_block(benchmark::State& state) {
    ensure_file();
    for (auto _ : state) {
        std::FILE* f = std::fopen(scratch_file().c_str(), "r");
        std::fseek(f, 0, SEEK_END);
        const long k = std::ftell(f) / 8;
        std::fseek(f, 0, SEEK_SET);
        double* out = static_cast<double*>(std::malloc(static_cast<std::size_t>(k) * 8));
        if (std::fread(out, 8, static_cast<std::size_t>(k), f) != static_cast<std::size_t>(k))
            state.SkipWithError("read failed");
        std::fclose(f);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    set_bytes(state);
}

void BM_plain_fread_new_block(benchmark::State& state) {
    ensure_file();
    for (auto _ : state) {
        std::FILE* f = std::fopen(scratch_file().c_str(), "r");
        std::fseek(f, 0, SEEK_END);
        const long k = std::ftell(f) / 8;
        std::fseek(f, 0, SEEK_SET);
        std::vector<double> out(static_cast<std::size_t>(k));
        if (std::fread(out.data(), 8, out.size(), f) != out.size())
            state.SkipWithError("read failed");
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

// ---------------------------------------------------------------- Octave

// Times measured inside octave-cli with tic/toc, best of seven rounds that
// alternate the four, in seconds: the plug-ins of the octave build against
// Octave's fwrite / fread.
std::map<std::string, double> octave_times() {
    static std::map<std::string, double> t;
    static bool tried = false;
    if (tried)
        return t;
    tried = true;
    std::string root = __FILE__;
    root = root.substr(0, root.rfind('/'));
    root = root.substr(0, root.rfind('/'));
    const std::string plugins = root + "/build/octave";
    if (access((plugins + "/write_dense.mex").c_str(), F_OK) != 0)
        return t;
    const std::string f = scratch_file() + ".oct";
    std::ostringstream script;
    script << "addpath('" << plugins << "'); f = '" << f << "'; v = 1 + 1e-9 * (0:" << count - 1 << ")';"
           << "w = [3.14159; 2.01; v]; t = inf(1, 4);"
           << "for r = 1:7,"
           << " tic; write_dense(v, f); t(1) = min(t(1), toc);"
           << " tic; fid = fopen(f, 'w'); fwrite(fid, w, 'double'); fclose(fid); t(2) = min(t(2), toc);"
           << " tic; x = read_dense(f); t(3) = min(t(3), toc);"
           << " tic; fid = fopen(f, 'r'); y = fread(fid, Inf, 'double'); fclose(fid); t(4) = min(t(4), toc);"
           << " assert(isequal(x, y));"
           << "end; delete(f); printf('octave-times %.9f %.9f %.9f %.9f\\n', t);";
    const std::string cmd = "octave-cli --no-init-file --no-window-system --quiet --eval \"" + script.str() + "\" 2>/dev/null";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return t;
    char line[4096];
    double a[4];
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "octave-times %lf %lf %lf %lf", &a[0], &a[1], &a[2], &a[3]) == 4) {
            t["write_dense"] = a[0];
            t["fwrite"] = a[1];
            t["read_dense"] = a[2];
            t["fread"] = a[3];
        }
    pclose(pipe);
    return t;
}

void BM_octave(benchmark::State& state, const char* what) {
    const std::map<std::string, double> t = octave_times();
    auto it = t.find(what);
    if (it == t.end()) {
        state.SkipWithError("octave-cli or the octave build not found");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(it->second);
    set_bytes(state);
}

} // namespace

BENCHMARK(BM_write_dense)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_plain_fwrite)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_read_dense_path)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_plain_fread)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_read_dense_fresh_block)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_plain_fread_fresh_block)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_plain_fread_new_block)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_octave, write_dense, "write_dense")->Repetitions(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_octave, fwrite, "fwrite")->Repetitions(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_octave, read_dense, "read_dense")->Repetitions(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_octave, fread, "fread")->Repetitions(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// File-system timings drift with the page cache and the load of the machine:
// by default the file benchmarks run five times in random interleaving and
// report their aggregates (flags given on the command line come after and win).
int main(int argc, char** argv) {
    std::vector<char*> args = {argv[0]};
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {interleave, repetitions, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(scratch_file().c_str());
    return 0;
}
