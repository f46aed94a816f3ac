// The machine's multi-core read rate, the anchor of the bandwidth-bound
// kernels: every CPU of the affinity mask sums its share of `bytes` bytes.
#pragma once

#include "common/parallel.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

inline void bench_parallel_read(benchmark::State& state, std::size_t bytes) {
    const std::vector<uint64_t> src(bytes / sizeof(uint64_t), 1);
    const unsigned workers = par_cpus();
    uint64_t part[par_most] = {};
    for (auto _ : state) {
        par_for(workers, src.size(), [&](unsigned w, std::size_t b, std::size_t e) {
            uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            std::size_t k = b;
            for (; k + 4 <= e; k += 4) {
                s0 += src[k];
                s1 += src[k + 1];
                s2 += src[k + 2];
                s3 += src[k + 3];
            }
            for (; k < e; ++k)
                s0 += src[k];
            part[w] = s0 + s1 + s2 + s3;
        });
        benchmark::DoNotOptimize(part);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size() * sizeof(uint64_t)));
}
