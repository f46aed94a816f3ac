// Every behaviour in which the 32-bit build differs from the 64-bit builds,
// selected by the index type. Kernels and gateways ask these instead of
// testing the build.
#pragma once

#include <cfloat>
#include <climits>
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
    static constexpr bool uninit_arrays = false;    // the host creates arrays without setting their values
    // The x87's extended precision, in which diagonal_fit and secular_roots
    // evaluate their expressions before a stored value is rounded to double.
    using eval_real = long double;

    // Integer type and formats of the counts printed by write_levels and write_sparse.
    using print_int = int;
    static constexpr const char* levels_called_format = "write_levels called with %d matrices\n";
    static constexpr const char* levels_maxcol_format = "maximum col size = %d\n";
    static constexpr const char* levels_mismatch_format = "level %d, %d x %d matrix, %d id vector\n";
    static constexpr const char* sparse_summary_format = "Wrote %d x %d matrix to %s, max row size = %d\n";

    // write_levels: the 0-based level index of a 1-based level number,
    // level - 1 truncated toward zero as a signed 32-bit integer. A NaN or a
    // value outside that range gives INT32_MIN, the processor's own result,
    // which every bound test refuses.
    static int32_t level_index(double level) {
        const double t = level - 1;
        if (t > -2147483649.0 && t < 2147483648.0)
            return static_cast<int32_t>(t);
        return INT32_MIN;
    }
};

// The 64-bit builds (x64 and the real-host build).
template <>
struct build_traits<uint64_t> {
    static constexpr bool tests_alloc = true;
    static constexpr double peak_threshold = 0x1p-45;
    static constexpr double peak_floor = -DBL_MAX;
    static constexpr bool dense_header = true;
    static constexpr bool uninit_arrays = true;
    using eval_real = double;

    using print_int = long;
    static constexpr const char* levels_called_format = "write_levels called with %ld matrices\n";
    static constexpr const char* levels_maxcol_format = "maximum col size = %ld\n";
    static constexpr const char* levels_mismatch_format = "level %ld, %ld x %ld matrix, %ld id vector\n";
    static constexpr const char* sparse_summary_format = "Wrote %ld x %ld matrix to %s, max row size = %ld\n";

    // write_levels: level - 1 truncated toward zero as an unsigned 64-bit
    // integer. A negative index wraps to a huge number, as an unsigned
    // conversion shows it; a NaN or a value beyond the range gives UINT64_MAX.
    // Either fails the bound test.
    static uint64_t level_index(double level) {
        const double t = level - 1;
        if (t > -1.0 && t < 18446744073709551616.0)
            return static_cast<uint64_t>(t);
        if (t <= -1.0 && t >= -9223372036854775808.0)
            return static_cast<uint64_t>(static_cast<int64_t>(t));
        return UINT64_MAX;
    }
};

// x rounded to the double it is stored as. The 32-bit build computes in the
// x87's extended registers, where a value the compiler keeps in a register
// would skip that rounding (and could, say, order priorities differently from
// the stored doubles); a trip through memory rounds it.
template <class I>
inline double stored_double(double x) {
    if constexpr (sizeof(typename build_traits<I>::eval_real) > sizeof(double)) {
        volatile double v = x;
        return v;
    } else {
        return x;
    }
}
