// The scaling table of a parallel kernel: its time at 1, 2, 4, 8 and all
// workers (the CPUs this process may use), the best of a few runs each, and
// the speedup over one worker. The kernel gets the worker count explicitly,
// so the table does not depend on OMP_NUM_THREADS. Beside it, the machine's
// ceiling for the kernel: what n one-worker calls at once allow.
#pragma once

#include "common/parallel.hpp"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

// run(workers) does one call of the kernel; setup() (optional) restores its
// input before each call and is not timed.
template <class Run, class Setup>
void print_scaling(const char* what, Run&& run, Setup&& setup, int reps = 3) {
    std::vector<unsigned> counts = {1, 2, 4, 8};
    const unsigned all = par_cpus();
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](unsigned w) { return w > all; }), counts.end());
    if (counts.back() != all)
        counts.push_back(all);
    // The counts take turns, one call each per round, so that a change in the
    // machine's load over the run reaches every count alike.
    std::vector<double> best(counts.size(), 1e300), worst(counts.size(), 0);
    for (int r = 0; r < reps; ++r)
        for (std::size_t c = 0; c < counts.size(); ++c) {
            setup();
            const auto t0 = std::chrono::steady_clock::now();
            run(counts[c]);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best[c] = std::min(best[c], t);
            worst[c] = std::max(worst[c], t);
        }
    std::printf("\n%s\n%8s %12s %12s %9s\n", what, "workers", "best ms", "worst ms", "speedup");
    for (std::size_t c = 0; c < counts.size(); ++c)
        std::printf("%8u %12.3f %12.3f %9.2f\n", counts[c], 1e3 * best[c], 1e3 * worst[c], best[0] / best[c]);
}

template <class Run>
void print_scaling(const char* what, Run&& run, int reps = 3) {
    print_scaling(what, run, [] {}, reps);
}

// ------------------------------------------------------------ the ceiling
//
// n one-worker calls at the same time, each on its own copy of the inputs
// and scratch and timed inside itself (starts do not count), against one
// such call alone. The speedup that n workers could reach is n times the
// lone call's time over the mean time of the n calls: where the calls slow
// each other down (shared caches, memory, CPUs the host shares), no code
// reaches n.

// 2, 4, 8 and all the CPUs this process may use, those not above all.
inline std::vector<unsigned> ceiling_counts() {
    const unsigned all = par_cpus();
    std::vector<unsigned> counts;
    for (unsigned n : {2u, 4u, 8u})
        if (n <= all)
            counts.push_back(n);
    if (all > 1 && counts.back() != all)
        counts.push_back(all);
    return counts;
}

// at_once(n, secs) runs n calls at once, on copies 0 to n - 1, and puts
// each one's seconds in secs[0, n), false when it could not. First every
// copy does one call, not counted: the first call on a copy is often much
// slower than the next ones, and the scaling table's best is a later call.
// Then the lone call and the counts take turns round by round, as in the
// scaling table; best and worst of `reps` rounds of the mean of the n
// calls, the lone call's best.
template <class AtOnce>
void ceiling_table(const char* what, const std::vector<unsigned>& counts, AtOnce&& at_once, int reps) {
    double alone = 1e300;
    std::vector<double> best(counts.size(), 1e300), worst(counts.size(), 0);
    std::vector<double> secs(counts.back());
    if (!at_once(counts.back(), secs.data()))
        return;
    for (int k = 0; k < reps; ++k) {
        if (!at_once(1u, secs.data()))
            return;
        alone = std::min(alone, secs[0]);
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const unsigned n = counts[c];
            if (!at_once(n, secs.data()))
                return;
            double mean = 0;
            for (unsigned w = 0; w < n; ++w)
                mean += secs[w] / n;
            best[c] = std::min(best[c], mean);
            worst[c] = std::max(worst[c], mean);
        }
    }
    std::printf("\n%s\n%8s %12s %12s %9s   (one call alone: %.3f ms)\n", what, "at once", "best ms", "worst ms",
                "ceiling", 1e3 * alone);
    for (std::size_t c = 0; c < counts.size(); ++c)
        std::printf("%8u %12.3f %12.3f %9.2f\n", counts[c], 1e3 * best[c], 1e3 * worst[c], counts[c] * alone / best[c]);
}

// The calls on threads: make_copy() returns one copy of the inputs and
// scratch, made on the calling thread before any timing; run_copy(copy)
// does one one-worker call on it and must not call the host.
template <class MakeCopy, class RunCopy>
void print_ceiling(const char* what, MakeCopy&& make_copy, RunCopy&& run_copy, int reps = 3) {
    const std::vector<unsigned> counts = ceiling_counts();
    if (counts.empty())
        return;
    std::vector<decltype(make_copy())> copy;
    copy.reserve(counts.back());
    for (unsigned t = 0; t < counts.back(); ++t)
        copy.push_back(make_copy());
    ceiling_table(what, counts, [&](unsigned n, double* secs) {
        par_run(n, [&](unsigned w) {
            const auto t0 = std::chrono::steady_clock::now();
            run_copy(copy[w]);
            secs[w] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
        return true;
    }, reps);
}

// What a child process reports: its number and its call's seconds.
struct ceiling_result {
    unsigned w;
    double secs;
};

// Moves the calling process to the w-th CPU of its mask, then gives it the
// whole mask again: the children start on CPUs of their own, as the
// threads of par_run do.
inline void ceiling_settle(unsigned w) {
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return;
    const unsigned cpus = static_cast<unsigned>(CPU_COUNT(&mask));
    unsigned seen = 0;
    for (int c = 0; c < CPU_SETSIZE && cpus > 0; ++c) {
        if (!CPU_ISSET(c, &mask) || seen++ != w % cpus)
            continue;
        par_move_to(c, mask);
        return;
    }
}

// Child w: makes its copy, settles, says it is ready, then does one timed
// call for every byte on its command pipe and reports each, until the pipe
// closes. It leaves by _exit, so that nothing of the parent (buffers,
// handlers) runs twice.
template <class MakeCopy, class RunCopy>
[[noreturn]] void ceiling_child(unsigned w, int ready, int command, int results, MakeCopy& make_copy,
                                RunCopy& run_copy) {
    auto copy = make_copy();
    ceiling_settle(w);
    char c = 1;
    const bool said = write(ready, &c, 1) == 1;
    close(ready);
    if (!said)
        _exit(1);
    while (read(command, &c, 1) == 1) {
        const auto t0 = std::chrono::steady_clock::now();
        run_copy(copy);
        const ceiling_result r{w, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
        if (write(results, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(1);
    }
    _exit(0);
}

// `most` child processes, each with its copy, kept over the rounds as the
// threads' copies are.
struct ceiling_children {
    std::vector<pid_t> pid;
    std::vector<int> command; // write ends, one per child
    int results = -1;         // read end, shared
};

inline void ceiling_stop(ceiling_children& k) {
    for (int fd : k.command)
        close(fd);
    for (pid_t p : k.pid)
        waitpid(p, nullptr, 0);
    if (k.results >= 0)
        close(k.results);
    k = ceiling_children{};
}

// Forks the children and waits until each has its copy; false, with none
// left, when one could not be had.
template <class MakeCopy, class RunCopy>
bool ceiling_start(ceiling_children& k, unsigned most, MakeCopy& make_copy, RunCopy& run_copy) {
    int ready[2], results[2];
    if (pipe(ready) != 0)
        return false;
    if (pipe(results) != 0) {
        close(ready[0]), close(ready[1]);
        return false;
    }
    k.results = results[0];
    std::fflush(stdout);
    for (unsigned w = 0; w < most; ++w) {
        int command[2];
        if (pipe(command) != 0)
            break;
        const pid_t p = fork();
        if (p == 0) {
            // the command ends of the earlier children stay with the parent
            for (int fd : k.command)
                close(fd);
            close(command[1]), close(ready[0]), close(results[0]);
            ceiling_child(w, ready[1], command[0], results[1], make_copy, run_copy);
        }
        close(command[0]);
        if (p < 0) {
            close(command[1]);
            break;
        }
        k.pid.push_back(p);
        k.command.push_back(command[1]);
    }
    close(ready[1]), close(results[1]);
    std::size_t said = 0;
    char c;
    while (said < k.pid.size() && read(ready[0], &c, 1) == 1)
        ++said;
    close(ready[0]);
    if (said == most)
        return true;
    std::printf("\nceiling: %u of %u copies could not be had\n", most - static_cast<unsigned>(said), most);
    ceiling_stop(k);
    return false;
}

// Children 0 to n - 1 do one call each, at once; false unless all report.
inline bool ceiling_at_once(ceiling_children& k, unsigned n, double* secs) {
    const char c = 1;
    unsigned asked = 0;
    while (asked < n && write(k.command[asked], &c, 1) == 1)
        ++asked;
    unsigned got = 0;
    ceiling_result r;
    while (got < asked && read(k.results, &r, sizeof r) == static_cast<ssize_t>(sizeof r))
        if (r.w < n) {
            secs[r.w] = r.secs;
            ++got;
        }
    if (got == n)
        return true;
    std::printf("\nceiling: %u of %u calls at once did not report\n", n - got, n);
    return false;
}

// The calls in processes, for a one-worker call that uses the host (its
// allocator), which only a process's own calling thread may call: each
// child makes its copy (make_copy() in the child, before any timing) and
// runs run_copy(copy) when asked.
template <class MakeCopy, class RunCopy>
void print_ceiling_forked(const char* what, MakeCopy&& make_copy, RunCopy&& run_copy, int reps = 3) {
    const std::vector<unsigned> counts = ceiling_counts();
    if (counts.empty())
        return;
    // a child gone makes a write to its pipe fail, not end this process
    void (*const pipe_action)(int) = std::signal(SIGPIPE, SIG_IGN);
    ceiling_children k;
    if (ceiling_start(k, counts.back(), make_copy, run_copy)) {
        ceiling_table(what, counts, [&](unsigned n, double* secs) { return ceiling_at_once(k, n, secs); }, reps);
        ceiling_stop(k);
    }
    std::signal(SIGPIPE, pipe_action);
}
