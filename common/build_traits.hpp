// Every behaviour in which the 32-bit build differs from the 64-bit builds,
// selected by the index type. Kernels and gateways ask these instead of
// testing the build.
#pragma once

#include <cfloat>
#include <cstdint>

template <class I>
struct build_traits;

// The 32-bit build: the host ends a call whose allocation fails.
template <>
struct build_traits<int32_t> {
    static constexpr bool tests_alloc = false;      // scratch and outputs tested for null
    static constexpr double peak_threshold = 0.01;  // strong_peak: strength threshold
    static constexpr double peak_floor = -1e22;     // strong_peak: value of a row without strong entries
    static constexpr bool dense_header = false;     // write_dense: 2.01 after the magic value
    using fit_real = long double;                   // diagonal_fit: d, sum and quotient, x87 extended
};

// The 64-bit builds (x64 and the real-host build).
template <>
struct build_traits<uint64_t> {
    static constexpr bool tests_alloc = true;
    static constexpr double peak_threshold = 0x1p-45;
    static constexpr double peak_floor = -DBL_MAX;
    static constexpr bool dense_header = true;
    using fit_real = double;
};
