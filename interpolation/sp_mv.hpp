// Sparse product of a few chosen columns of A with a coefficient vector,
// restricted to the eligible rows, as an ascending index/value list.
#pragma once

#include "common/views.hpp"
#include "interpolation/heap_sort.hpp"

#include <type_traits>

// Lists every row i with pos[i] < 0 that has a stored entry in a column
// cols[s] whose coefficient coef[s] is not zero, ascending in out_idx, with
// t(i) = sum_s coef[s] A(i, cols[s]) in out_val; returns their count. The
// rows are gathered in a max-heap held in out_idx (one insertion per row,
// guarded by marker) and sorted in place. dense[i] accumulates row i from 0,
// column by column in order and in stored order within a column; marker is
// all 0 on entry and on return.
template <class I>
I sp_mv(I* out_idx, double* out_val, const csc_view<I>& A, I count, const I* cols, const double* coef,
        double* dense, unsigned char* marker, const std::make_signed_t<I>* pos) {
    I k = 0;
    for (I s = 0; s < count; ++s) {
        const double x = coef[s];
        if (x == 0)
            continue;
        const I c = cols[s];
        for (I e = A.jc[c]; e < A.jc[c + 1]; ++e) {
            const I i = A.ir[e];
            if (pos[i] >= 0)
                continue;
            if (marker[i] == 0) {
                k = k + 1;
                I h = k;
                while (h > 1 && !(i < out_idx[h / 2 - 1])) {
                    out_idx[h - 1] = out_idx[h / 2 - 1];
                    h /= 2;
                }
                out_idx[h - 1] = i;
                marker[i] = 1;
                dense[i] = 0;
            }
            dense[i] = x * A.pr[e] + dense[i];
        }
    }
    if (k > 1)
        heap_drain(k, out_idx);
    for (I q = 0; q < k; ++q) {
        out_val[q] = dense[out_idx[q]];
        marker[out_idx[q]] = 0;
    }
    return k;
}

// sp_mv with the marks kept in pos itself instead of a byte per row, for
// callers with no bytes to spare: a row in the heap holds -2 there (only rows
// at -1 are taken, and they are -1 again on return).
template <class I>
I sp_mv_pos(I* out_idx, double* out_val, const csc_view<I>& A, I count, const I* cols, const double* coef,
            double* dense, std::make_signed_t<I>* pos) {
    I k = 0;
    for (I s = 0; s < count; ++s) {
        const double x = coef[s];
        if (x == 0)
            continue;
        const I c = cols[s];
        for (I e = A.jc[c]; e < A.jc[c + 1]; ++e) {
            const I i = A.ir[e];
            if (pos[i] >= 0)
                continue;
            if (pos[i] == -1) {
                k = k + 1;
                I h = k;
                while (h > 1 && !(i < out_idx[h / 2 - 1])) {
                    out_idx[h - 1] = out_idx[h / 2 - 1];
                    h /= 2;
                }
                out_idx[h - 1] = i;
                pos[i] = -2;
                dense[i] = 0;
            }
            dense[i] = x * A.pr[e] + dense[i];
        }
    }
    if (k > 1)
        heap_drain(k, out_idx);
    for (I q = 0; q < k; ++q) {
        out_val[q] = dense[out_idx[q]];
        pos[out_idx[q]] = -1;
    }
    return k;
}
