// y(r) = the largest x(i) over the columns i where row r of A has a strong
// stored entry (|A(r,i)| >= threshold, NaN included); the build's floor value
// for a row without one. One pass over the entries, no scratch.
#pragma once

#include "common/build_traits.hpp"
#include "common/views.hpp"

#include <cmath>

template <class I>
void strong_peak(double* y, const csc_view<I>& A, const double* x, double threshold) {
    const double floor = build_traits<I>::peak_floor;
    for (I r = 0; r < A.m; ++r)
        y[r] = floor;
    for (I i = 0; i < A.n; ++i) {
        const double xi = x[i];
        for (I p = A.jc[i]; p < A.jc[i + 1]; ++p) {
            // The weak test, so that an entry that is not a number counts as strong.
            if (threshold > std::fabs(A.pr[p]))
                continue;
            // Strict: a NaN of x never replaces, ties keep the value held.
            // Written as a select (a max instruction) rather than a branch, so
            // that rows scattered over memory do not serialize on mispredictions.
            const I r = A.ir[p];
            const double held = y[r];
            y[r] = xi > held ? xi : held;
        }
    }
}
