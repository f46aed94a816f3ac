// Allocation wrappers over the host allocator, and byte counts that cannot
// wrap: a size that does not fit is saturated to the largest request, which
// no allocator grants, so it fails instead of giving a smaller block.
#pragma once

#include "build_traits.hpp"
#include "host.hpp"

#include <cstddef>
#include <cstdint>

inline void* mem_alloc(std::size_t bytes) { return mxMalloc(bytes); }
inline void* mem_realloc(void* block, std::size_t bytes) { return mxRealloc(block, bytes); }
inline void mem_free(void* block) { mxFree(block); }

constexpr std::size_t mem_too_big = static_cast<std::size_t>(-1);

// count * size in bytes, saturated.
inline std::size_t mem_bytes(uint64_t count, std::size_t size) {
    if (size != 0 && count > mem_too_big / size)
        return mem_too_big;
    return static_cast<std::size_t>(count) * size;
}

// a + b, saturated.
inline std::size_t mem_add(std::size_t a, std::size_t b) {
    return a > mem_too_big - b ? mem_too_big : a + b;
}

// k(k+1)/2, the length of a packed factor of order k, saturated.
inline uint64_t packed_len(uint64_t k) {
    if (k == UINT64_MAX)
        return UINT64_MAX;
    uint64_t a = k, b = k + 1;
    if (a % 2 == 0)
        a /= 2;
    else
        b /= 2;
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

// The allocation report of the 64-bit builds.
inline void mem_report_failure(std::size_t bytes) {
    mexPrintf("Failed to allocate %lu bytes\n", static_cast<unsigned long>(bytes));
}

// mem_alloc with the test of the 64-bit builds: a request that is not 0 and
// gets no block is reported; a request of 0 may give no block and is no
// failure.
template <class I>
void* mem_alloc_reported(std::size_t bytes) {
    void* p = mem_alloc(bytes);
    if (build_traits<I>::tests_alloc && !p && bytes != 0)
        mem_report_failure(bytes);
    return p;
}
