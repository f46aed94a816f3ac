// The scaling table of a parallel kernel: its time at 1, 2, 4, 8 and all
// workers (the CPUs this process may use), the best of a few runs each, and
// the speedup over one worker. The kernel gets the worker count explicitly,
// so the table does not depend on OMP_NUM_THREADS.
#pragma once

#include "common/parallel.hpp"

#include <algorithm>
#include <chrono>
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
