// The parallel frame: every index is handed out exactly once for any worker
// count, the static ranges are contiguous and balanced, and the worker count
// follows the affinity mask, OMP_NUM_THREADS and the amount of work.
#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

const unsigned worker_counts[] = {1, 2, 3, 7};

// Sets OMP_NUM_THREADS for one scope (unset when value is null).
struct env_guard {
    std::string saved;
    bool had;
    explicit env_guard(const char* value) {
        const char* s = getenv("OMP_NUM_THREADS");
        had = s != nullptr;
        if (had)
            saved = s;
        if (value)
            setenv("OMP_NUM_THREADS", value, 1);
        else
            unsetenv("OMP_NUM_THREADS");
    }
    ~env_guard() {
        if (had)
            setenv("OMP_NUM_THREADS", saved.c_str(), 1);
        else
            unsetenv("OMP_NUM_THREADS");
    }
};

TEST(ParallelFrame, RunCallsEveryWorkerOnce) {
    for (unsigned workers : {1u, 2u, 3u, 7u, par_most + 5}) {
        const unsigned expect = workers > par_most ? par_most : workers;
        std::vector<std::atomic<int>> seen(par_most + 5);
        par_run(workers, [&](unsigned w) { seen[w].fetch_add(1); });
        for (unsigned w = 0; w < seen.size(); ++w)
            EXPECT_EQ(seen[w].load(), w < expect ? 1 : 0) << "workers " << workers << " w " << w;
    }
}

// The threads of both loops have room for a worker frame of a megabyte (the
// frame gives them stacks smaller than the system's default): each body
// fills and sums a local array of that size.
__attribute__((noinline)) double par_deep_frame(unsigned w) {
    volatile unsigned char local[1 << 20];
    for (std::size_t e = 0; e < sizeof local; e += 64)
        local[e] = static_cast<unsigned char>(w + e / 64);
    double sum = 0;
    for (std::size_t e = 0; e < sizeof local; e += 64)
        sum += local[e];
    return sum;
}

TEST(ParallelFrame, ThreadsHoldALargeFrame) {
    std::vector<double> run(7), team(7), want(7);
    for (unsigned w = 0; w < 7; ++w) {
        want[w] = par_deep_frame(w);
    }
    par_run(7, [&](unsigned w) { run[w] = par_deep_frame(w); });
    const unsigned size = par_team(7, [&](const par_member& me) { team[me.index] = par_deep_frame(me.index); });
    EXPECT_EQ(run, want);
    for (unsigned w = 0; w < size; ++w)
        EXPECT_EQ(team[w], want[w]) << "member " << w;
}

TEST(ParallelFrame, StaticRangesCoverInOrder) {
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(1000), std::size_t(1001)})
        for (unsigned workers : worker_counts) {
            EXPECT_EQ(par_begin(n, workers, 0), 0u);
            EXPECT_EQ(par_begin(n, workers, workers), n);
            for (unsigned w = 0; w < workers; ++w) {
                const std::size_t len = par_begin(n, workers, w + 1) - par_begin(n, workers, w);
                EXPECT_TRUE(len == n / workers || len == n / workers + 1) << n << " " << workers << " " << w;
            }
            std::vector<int> hits(n, 0);
            std::vector<unsigned> owner(n, 99);
            par_for(workers, n, [&](unsigned w, std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    ++hits[i];
                    owner[i] = w;
                }
            });
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(hits[i], 1);
                if (i > 0) {
                    EXPECT_LE(owner[i - 1], owner[i]);
                }
            }
        }
}

TEST(ParallelFrame, ChunksCoverEveryIndexOnce) {
    for (unsigned workers : worker_counts)
        for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(64)}) {
            const std::size_t n = 1237;
            std::vector<std::atomic<int>> hits(n);
            std::atomic<bool> bad_worker{false};
            par_chunks(workers, n, chunk, [&](unsigned w, std::size_t b, std::size_t e) {
                if (w >= workers || e > n || b >= e)
                    bad_worker = true;
                for (std::size_t i = b; i < e; ++i)
                    hits[i].fetch_add(1);
            });
            EXPECT_FALSE(bad_worker.load());
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(hits[i].load(), 1) << "workers " << workers << " chunk " << chunk << " i " << i;
        }
}

// Own ranges first, then halves taken from the back of others: every chunk
// once, on its chunk boundaries. Worker 0 is slowed inside its own range, so
// the others must take part of it.
TEST(ParallelFrame, RangesCoverEveryIndexOnce) {
    struct ranges_case {
        std::size_t n, chunk;
    };
    const ranges_case cases[] = {{0, 4}, {5, 8}, {3, 1}, {1237, 0}, {1237, 7}, {4096, 64}};
    for (unsigned workers : worker_counts)
        for (const ranges_case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "workers " << workers << " n " << c.n << " chunk " << c.chunk);
            const std::size_t chunk = c.chunk == 0 ? 1 : c.chunk;
            const std::size_t chunks = (c.n + chunk - 1) / chunk;
            const std::size_t own0 = par_begin(chunks, workers, 1) * chunk;
            std::vector<std::atomic<int>> hits(c.n);
            std::atomic<bool> bad{false}, taken_from_0{false};
            par_ranges(workers, c.n, c.chunk, [&](unsigned w, std::size_t b, std::size_t e) {
                if (w >= workers || e > c.n || b >= e || b % chunk != 0 || (e != c.n && e - b != chunk))
                    bad = true;
                if (b < own0 && w != 0)
                    taken_from_0 = true;
                if (w == 0 && b < own0 && chunks >= 8 * workers) {
                    const timespec pause{0, 2000000};
                    nanosleep(&pause, nullptr);
                }
                for (std::size_t i = b; i < e; ++i)
                    hits[i].fetch_add(1);
            });
            EXPECT_FALSE(bad.load());
            for (std::size_t i = 0; i < c.n; ++i)
                ASSERT_EQ(hits[i].load(), 1) << "i " << i;
            if (workers > 1 && chunks >= 8 * workers) {
                EXPECT_TRUE(taken_from_0.load());
            }
        }
}

TEST(ParallelFrame, WorkerCountFromEnvironmentAndWork) {
    const unsigned cpus = par_cpus();
    ASSERT_GE(cpus, 1u);
    struct row {
        const char* env;
        std::size_t work, grain;
        unsigned expect;
    };
    const row rows[] = {
        {nullptr, 1000000, 1, cpus},                 // all CPUs of the mask
        {"1", 1000000, 1, 1},                        // OMP_NUM_THREADS caps
        {"2", 1000000, 1, cpus < 2 ? cpus : 2},
        {" 3 ", 1000000, 1, cpus < 3 ? cpus : 3},    // blanks around the number
        {"100000", 1000000, 1, cpus},                // never more than the mask
        {"0", 1000000, 1, cpus},                     // not a positive integer: ignored
        {"-4", 1000000, 1, cpus},
        {"4,2", 1000000, 1, cpus},
        {"abc", 1000000, 1, cpus},
        {"", 1000000, 1, cpus},
        {nullptr, 10, 100, 1},                       // a small call stays on one worker
        {nullptr, 0, 1, 1},
        {nullptr, 2 * 100, 100, cpus < 2 ? cpus : 2},
    };
    for (const row& r : rows) {
        env_guard g(r.env);
        EXPECT_EQ(par_workers(r.work, r.grain), r.expect) << (r.env ? r.env : "(unset)") << " " << r.work;
    }
}

TEST(ParallelFrame, AffinityMaskCounts) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = -1;
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET(c, &saved))
            first = c;
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    env_guard g(nullptr);
    const unsigned w = par_workers(1000000, 1);
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(w, 1u);
}

// Every member of a team runs once with its own index and the team size;
// what a member writes before sync() is seen by every member after it, round
// after round (the rounds reuse one barrier).
TEST(ParallelTeam, BarrierSeparatesRounds) {
    for (unsigned workers : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(workers);
        const unsigned rounds = 50;
        std::vector<unsigned> slot(workers, 0);
        std::vector<std::atomic<int>> seen(workers);
        std::atomic<int> bad{0};
        const unsigned size = par_team(workers, [&](const par_member& me) {
            seen[me.index].fetch_add(1);
            if (me.size != workers)
                bad.fetch_add(1);
            for (unsigned r = 1; r <= rounds; ++r) {
                slot[me.index] = r; // plain writes: the barrier orders them
                me.sync();
                for (unsigned w = 0; w < me.size; ++w)
                    if (slot[w] != r)
                        bad.fetch_add(1);
                me.sync();
            }
        });
        EXPECT_EQ(size, workers);
        EXPECT_EQ(bad.load(), 0);
        for (unsigned w = 0; w < workers; ++w)
            EXPECT_EQ(seen[w].load(), 1) << "member " << w;
    }
}

// Thread creation that fails for chosen calls, to show that a team shrinks
// to the threads that started.
std::atomic<unsigned> spawn_calls{0};
unsigned spawn_fail_mask = 0; // bit c set: call c fails

int flaky_spawn(pthread_t* t, const pthread_attr_t* attr, void* (*f)(void*), void* arg) {
    const unsigned c = spawn_calls.fetch_add(1);
    if (c < 32 && ((spawn_fail_mask >> c) & 1u))
        return EAGAIN;
    return pthread_create(t, attr, f, arg);
}

TEST(ParallelTeam, ShrinksWhenThreadsFailToStart) {
    struct row {
        unsigned workers, fail_mask, size;
    };
    const row rows[] = {
        {4, 0x0, 4},  // all start
        {4, 0x7, 1},  // none start: the calling thread alone
        {4, 0x2, 3},  // the second fails: the third takes its index
        {7, 0x15, 4}, // every other one fails
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fail_mask);
        spawn_calls = 0;
        spawn_fail_mask = r.fail_mask;
        std::vector<std::atomic<int>> seen(r.workers);
        std::vector<unsigned> slot(r.workers, 0);
        std::atomic<int> bad{0};
        const unsigned size = par_team(
            r.workers,
            [&](const par_member& me) {
                if (me.size != r.size || me.index >= me.size)
                    bad.fetch_add(1);
                else
                    seen[me.index].fetch_add(1);
                slot[me.index] = me.index + 1;
                me.sync(); // would never return if the size counted a thread that did not start
                for (unsigned w = 0; w < me.size; ++w)
                    if (slot[w] != w + 1)
                        bad.fetch_add(1);
            },
            flaky_spawn);
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(spawn_calls.load(), r.workers - 1);
        EXPECT_EQ(bad.load(), 0);
        for (unsigned w = 0; w < r.workers; ++w)
            EXPECT_EQ(seen[w].load(), w < r.size ? 1 : 0) << "member " << w;
    }
}

// par_run with threads that fail to start: their bodies run on the calling
// thread, each once.
TEST(ParallelFrame, RunCoversThreadsThatFailToStart) {
    for (const unsigned mask : {0x0u, 0x7u, 0x2u, 0x15u}) {
        SCOPED_TRACE(mask);
        spawn_calls = 0;
        spawn_fail_mask = mask;
        std::vector<std::atomic<int>> seen(7);
        par_run(7, [&](unsigned w) { seen[w].fetch_add(1); }, flaky_spawn);
        EXPECT_EQ(spawn_calls.load(), 6u);
        for (unsigned w = 0; w < 7; ++w)
            EXPECT_EQ(seen[w].load(), 1) << "worker " << w;
    }
}

// A chain of flags: worker w waits for the flag of w+1, then writes its
// value from w+1's with plain writes and sets its own flag. The last worker
// starts after a few milliseconds, so that the others go past their polls
// and sleep.
TEST(ParallelFlag, OrdersWritesAlongAChain) {
    for (unsigned workers : {2u, 3u, 7u}) {
        SCOPED_TRACE(workers);
        std::vector<par_flag> done(workers);
        std::vector<unsigned> value(workers, 0);
        par_run(workers, [&](unsigned w) {
            if (w + 1 == workers) {
                struct timespec t = {0, 3000000};
                nanosleep(&t, nullptr);
                value[w] = 1;
            } else {
                done[w + 1].wait();
                value[w] = value[w + 1] + 1;
            }
            done[w].set();
        });
        for (unsigned w = 0; w < workers; ++w)
            EXPECT_EQ(value[w], workers - w) << "worker " << w;
    }
}

} // namespace
