// out(i) = sum over rows k of A(k,i) B(k,i) for the first n columns of A and
// B, found by merging the ascending row lists of the two columns; the
// products are added in ascending row order from 0.0. Columns that are empty
// in either matrix leave out(i) as it is (the caller gives zeros).
#pragma once

#include "common/views.hpp"

template <class I>
void col_dots(double* out, I n, const csc_view<I>& A, const csc_view<I>& B) {
    const I* Air = A.ir;
    const I* Ajc = A.jc;
    const double* Apr = A.pr;
    const I* Bir = B.ir;
    const I* Bjc = B.jc;
    const double* Bpr = B.pr;
    for (I i = 0; i < n; ++i) {
        I a = Ajc[i], b = Bjc[i];
        const I a_end = Ajc[i + 1], b_end = Bjc[i + 1];
        if (a == a_end || b == b_end)
            continue;
        double sum = 0.0;
        for (;;) {
            while (a < a_end && Air[a] < Bir[b])
                ++a;
            if (a == a_end)
                break;
            while (b < b_end && Bir[b] < Air[a])
                ++b;
            if (b == b_end)
                break;
            if (Air[a] != Bir[b])
                continue;
            sum += Apr[a] * Bpr[b];
            if (++a == a_end || ++b == b_end)
                break;
        }
        out[i] = sum;
    }
}
