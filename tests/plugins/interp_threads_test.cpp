// The three interpolation plug-ins give the same bits whatever OMP_NUM_THREADS
// says, and the bits they gave on one core (hashes pinned per flavour: the
// 32-bit build rounds through the x87's extended precision; its prolong_grow
// pin is that of the build whose column steps are compiled once for every
// worker count, which rounds the step factor gamma to a double).
#include "kernels/interp_inputs.hpp"
#include "plugin_util.hpp"

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace plug;
using namespace interp_inputs;
using mat = interp_inputs::csc<uint64_t>;

array to_array(const mat& A) {
    std::vector<standin::triplet> t;
    for (uint64_t j = 0; j < A.n; ++j)
        for (uint64_t e = A.jc[j]; e < A.jc[j + 1]; ++e)
            t.push_back({A.ir[e], j, A.pr.empty() ? 1.0 : A.pr[e]});
    return standin::sparse(A.m, A.n, t);
}

// The hash of every output of a call, index arrays as 64-bit numbers.
uint64_t outputs_hash(const call_result& r, std::size_t outputs) {
    hash h;
    for (std::size_t k = 0; k < outputs; ++k) {
        const mxArray* a = r[k];
        if (!a)
            continue;
        if (mxIsSparse(a)) {
            standin::csc s = standin::read_sparse(a);
            h.add_indices(s.jc.data(), s.jc.size());
            h.add_indices(s.ir.data(), s.ir.size());
            h.add(s.pr.data(), s.pr.size());
            h.bytes(s.lg.data(), s.lg.size());
        } else {
            std::vector<double> v = standin::values(a);
            h.add(v.data(), v.size());
        }
    }
    return h.h;
}

struct threads_case {
    const char* what;
    std::string plugin;
    int outputs;
    std::function<std::vector<array>()> inputs;
    uint64_t pinned_64, pinned_32;
};

void PrintTo(const threads_case& c, std::ostream* os) { *os << c.what; }

std::vector<array> fixed_inputs() {
    lcg g(11);
    mat A = spd<uint64_t>(700, 40, 4, g), S = pattern<uint64_t>(700, 500, 25, g), B = sparse<uint64_t>(700, 500, 6, g);
    std::vector<array> v;
    v.push_back(to_array(A));
    v.push_back(to_array(B));
    v.push_back(standin::column(values(500, g)));
    v.push_back(standin::column(values(700, g)));
    v.push_back(to_array(S));
    return v;
}

// Every column of 13 rows: neighbouring columns go through the two-lane
// kernels together.
std::vector<array> fixed_inputs_equal_counts() {
    lcg g(15);
    mat A = spd<uint64_t>(900, 40, 4, g), S = pattern<uint64_t>(900, 600, 13, g, 13),
        B = sparse<uint64_t>(900, 600, 6, g);
    std::vector<array> v;
    v.push_back(to_array(A));
    v.push_back(to_array(B));
    v.push_back(standin::column(values(600, g)));
    v.push_back(standin::column(values(900, g)));
    v.push_back(to_array(S));
    return v;
}

std::vector<array> lmop_inputs() {
    lcg g(12);
    mat A = spd<uint64_t>(500, 30, 4, g), X = pattern<uint64_t>(500, 400, 25, g);
    std::vector<array> v;
    v.push_back(to_array(A));
    v.push_back(standin::column(values(400, g)));
    v.push_back(to_array(X));
    v.push_back(to_array(product_pattern(X)));
    return v;
}

// A banded pattern: T's columns are filled by segments.
std::vector<array> lmop_inputs_banded() {
    lcg g(16);
    mat A = spd<uint64_t>(900, 30, 4, g), X = by_first_row(pattern<uint64_t>(900, 900, 20, g));
    std::vector<array> v;
    v.push_back(to_array(A));
    v.push_back(standin::column(values(900, g)));
    v.push_back(to_array(X));
    v.push_back(to_array(product_pattern(X)));
    return v;
}

std::vector<array> grow_inputs_of(uint64_t seed, uint64_t n, uint64_t p) {
    lcg g(seed);
    mat A = spd<uint64_t>(n, 20, 3, g), B = sparse<uint64_t>(n, p, 4, g);
    std::vector<double> D(n);
    for (uint64_t j = 0; j < A.n; ++j)
        for (uint64_t e = A.jc[j]; e < A.jc[j + 1]; ++e)
            if (A.ir[e] == j)
                D[j] = 3 * A.pr[e];
    std::vector<array> v;
    v.push_back(to_array(A));
    v.push_back(to_array(B));
    v.push_back(standin::column(D));
    v.push_back(standin::column(values(p, g)));
    v.push_back(standin::scalar(0.01));
    return v;
}

std::vector<array> grow_inputs() { return grow_inputs_of(13, 800, 300); }

// Large enough that the workers' share of the one-worker scratch holds many
// finished columns.
std::vector<array> grow_inputs_large() { return grow_inputs_of(14, 30000, 9000); }

const threads_case threads_cases[] = {
    {"prolong_fixed", "prolong_fixed", 1, fixed_inputs, 0xd5d62b160c80ddfe, 0x541421941f6f33ac},
    {"prolong_fixed, equal column counts", "prolong_fixed", 1, fixed_inputs_equal_counts, 0x5a9451aba6b0e06f, 0x235705b1aad825b7},
    {"local_inverse_sum", "local_inverse_sum", 1, lmop_inputs, 0xda4d3961b13b4eb4, 0xa47f1567edb9a501},
    {"local_inverse_sum, banded pattern", "local_inverse_sum", 1, lmop_inputs_banded, 0x71f8b3874df3b158, 0x6f7317cc810509fb},
    {"prolong_grow", "prolong_grow", 2, grow_inputs, 0x36fc6fa66837bc48, 0xd95e05985ed6d9cd},
    {"prolong_grow, 30000 rows", "prolong_grow", 2, grow_inputs_large, 0xa2516954702f0b80, 0x98f8a2d76b4b2163},
};

class InterpThreadsPlugin : public ::testing::TestWithParam<threads_case> {};

TEST_P(InterpThreadsPlugin, SameBitsForEveryWorkerCount) {
    const threads_case& c = GetParam();
    std::vector<array> in = c.inputs();
    for (const char* workers : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(workers);
        workers_env env(workers);
        call_result r = run(c.plugin, c.outputs, args(in));
        expect_clean(r);
        EXPECT_TRUE(r.messages.empty());
        const uint64_t h = outputs_hash(r, std::size_t(c.outputs));
        EXPECT_EQ(h, x86 ? c.pinned_32 : c.pinned_64) << std::hex << h;
    }
}

// Threads of this process, from /proc/self/status.
int thread_count() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// The thread count once it has come down to `want`, waiting up to about two
// seconds: a joined thread may still be counted for a moment, since its
// joiner is woken in the thread's exit before the system removes it.
int thread_count_after_exits(int want) {
    int n = thread_count();
    for (int wait = 0; n > want && wait < 200; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = thread_count();
    }
    return n;
}

// Each allocation of a call on several workers failed in turn: the call
// either falls back to fewer workers and gives the same bits, or reports the
// failure; it never fails silently, leaves nothing behind and no thread
// running.
TEST_P(InterpThreadsPlugin, EveryAllocationFailureOnSeveralWorkers) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    const threads_case& c = GetParam();
    std::vector<array> in = c.inputs();
    workers_env env("3");
    call_result base = run(c.plugin, c.outputs, args(in));
    ASSERT_TRUE(base.messages.empty());
    const uint64_t want = outputs_hash(base, std::size_t(c.outputs));
    const int threads = thread_count_after_exits(1); // the threads of the base run gone
    for (std::size_t k = 1; k <= base.allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run(c.plugin, c.outputs, args(in), o);
        expect_clean(r);
        EXPECT_EQ(thread_count_after_exits(threads), threads);
        if (r.messages.empty()) {
            EXPECT_EQ(outputs_hash(r, std::size_t(c.outputs)), want);
            continue;
        }
        ASSERT_EQ(r.messages.size(), 1u);
        const std::string& m = r.messages[0].text;
        EXPECT_TRUE(m == "Out of memory." || m.rfind("Failed to allocate ", 0) == 0) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InterpThreadsPlugin, ::testing::ValuesIn(threads_cases), case_name());

// prolong_grow on several threads holds more than on one (the threads did
// run) and at most the one-thread call's most bytes times the threads (those
// count P's blocks too, which the threads share).
TEST(ProlongGrowThreads, HoldsAtMostTheOneThreadMemoryPerThread) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        GTEST_SKIP() << "one CPU: every call runs on one thread";
    std::vector<array> in = grow_inputs_large();
    std::size_t one = 0;
    {
        workers_env env("1");
        call_result r = run("prolong_grow", 2, args(in));
        expect_clean(r);
        one = r.peak_bytes;
    }
    for (unsigned workers : {2u, 3u, 7u}) {
        SCOPED_TRACE(workers);
        workers_env env(std::to_string(workers));
        call_result r = run("prolong_grow", 2, args(in));
        expect_clean(r);
        EXPECT_GT(r.peak_bytes, one);
        EXPECT_LE(r.peak_bytes, workers * one);
    }
}

} // namespace
