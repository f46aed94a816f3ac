// y(r) = the largest x(i) over the columns i where row r of A has a strong
// stored entry (|A(r,i)| >= threshold, NaN included); the build's floor value
// for a row without one.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <cmath>

// Stored entries a worker should have at least, and the most workers worth
// their row arrays: each extra worker sets and folds a row array of its own,
// which on scattered rows costs about as much as its share of the entries.
constexpr std::size_t peak_grain = std::size_t(1) << 16;
constexpr unsigned peak_most_workers = 4;

// The fold over columns [begin, end) into y, which holds a value for every
// row: y(r) is replaced by x(i) only when x(i) is strictly greater, so a NaN
// of x never replaces and ties keep the value held.
template <class I>
void strong_peak_columns(double* y, const csc_view<I>& A, const double* x, double threshold, I begin, I end) {
    for (I i = begin; i < end; ++i) {
        const double xi = x[i];
        for (I p = A.jc[i]; p < A.jc[i + 1]; ++p) {
            // The weak test, so that an entry that is not a number counts as strong.
            if (threshold > std::fabs(A.pr[p]))
                continue;
            // Written as a select (a max instruction) rather than a branch, so
            // that rows scattered over memory do not serialize on mispredictions.
            const I r = A.ir[p];
            const double held = y[r];
            y[r] = xi > held ? xi : held;
        }
    }
}

// One pass over the entries. With several workers each takes a range of
// columns into a row array of its own (worker 0 into y), and the arrays are
// then folded row by row in worker order with the same strict rule. The fold
// keeps the first largest value in column order, so any split of the columns
// gives the bits of one worker: the first largest of the first range that
// holds one is the first largest of all. The extra row arrays are one block
// from the calling thread; without it (or in the build whose host ends a
// call on a failed allocation) one worker does it all.
template <class I>
void strong_peak(double* y, const csc_view<I>& A, const double* x, double threshold, unsigned workers) {
    const double floor = build_traits<I>::peak_floor;
    const std::size_t m = static_cast<std::size_t>(A.m);
    double* extra = nullptr;
    if (workers > 1 && build_traits<I>::tests_alloc && m > 0) {
        extra = static_cast<double*>(mem_alloc(mem_bytes(uint64_t(workers - 1) * m, sizeof(double))));
        if (!extra)
            workers = 1;
    } else {
        workers = 1;
    }
    if (workers == 1) {
        for (std::size_t r = 0; r < m; ++r)
            y[r] = floor;
        strong_peak_columns(y, A, x, threshold, I(0), A.n);
        return;
    }
    // Each worker's own rows are those its columns touch: found first, so
    // that only they are set to the floor and folded (a banded matrix gives
    // every worker a short range).
    const std::size_t n = static_cast<std::size_t>(A.n);
    std::size_t lo[par_most], hi[par_most];
    par_run(workers, [&](unsigned w) {
        const I b = I(par_begin(n, workers, w)), e = I(par_begin(n, workers, w + 1));
        std::size_t l = m, h = 0;
        if (w == 0) {
            l = 0;
            h = m;
        } else {
            for (I p = A.jc[b]; p < A.jc[e]; ++p) {
                const std::size_t r = static_cast<std::size_t>(A.ir[p]);
                l = r < l ? r : l;
                h = r + 1 > h ? r + 1 : h;
            }
        }
        lo[w] = l;
        hi[w] = h;
        double* own = w == 0 ? y : extra + std::size_t(w - 1) * m;
        for (std::size_t r = l; r < h; ++r)
            own[r] = floor;
        strong_peak_columns(own, A, x, threshold, b, e);
    });
    par_for(workers, m, [&](unsigned, std::size_t b, std::size_t e) {
        for (unsigned w = 1; w < workers; ++w) {
            const double* part = extra + std::size_t(w - 1) * m;
            const std::size_t l = lo[w] > b ? lo[w] : b, h = hi[w] < e ? hi[w] : e;
            for (std::size_t r = l; r < h; ++r) {
                const double held = y[r];
                y[r] = part[r] > held ? part[r] : held;
            }
        }
    });
    mem_free(extra);
}
