// out(i) = sum over rows k of A(k,i) B(k,i) for the first n columns of A and
// B, found by merging the ascending row lists of the two columns; the
// products are added in ascending row order from 0.0. Columns that are empty
// in either matrix leave out(i) as it is (the caller gives zeros).
#pragma once

#include "common/parallel.hpp"
#include "common/views.hpp"

// Stored entries (of both matrices) a worker should have at least.
constexpr std::size_t dots_grain = std::size_t(1) << 16;

// Columns [begin, end). One step of the merge per stored entry, without a
// branch (which of the two rows is smaller is a coin toss to the processor's
// predictor): a common row adds its product and moves both lists, otherwise
// the list with the smaller row moves and 0.0 is added. The sum starts at
// +0.0 and so is never -0.0, and adding +0.0 leaves every other value as it
// is: the result is the sum of the common products in ascending row order.
template <class I>
void col_dots_columns(double* out, const csc_view<I>& A, const csc_view<I>& B, I begin, I end) {
    const I* Air = A.ir;
    const I* Ajc = A.jc;
    const double* Apr = A.pr;
    const I* Bir = B.ir;
    const I* Bjc = B.jc;
    const double* Bpr = B.pr;
    for (I i = begin; i < end; ++i) {
        I a = Ajc[i], b = Bjc[i];
        const I a_end = Ajc[i + 1], b_end = Bjc[i + 1];
        if (a == a_end || b == b_end)
            continue;
        double sum = 0.0;
        while (a < a_end && b < b_end) {
            const I ra = Air[a], rb = Bir[b];
            const double p = Apr[a] * Bpr[b];
            sum += ra == rb ? p : 0.0;
            a += I(ra <= rb);
            b += I(rb <= ra);
        }
        out[i] = sum;
    }
}

// Every column is one worker's, computed as on one worker.
template <class I>
void col_dots(double* out, I n, const csc_view<I>& A, const csc_view<I>& B, unsigned workers) {
    par_for(workers, static_cast<std::size_t>(n), [&](unsigned, std::size_t b, std::size_t e) {
        col_dots_columns(out, A, B, I(b), I(e));
    });
}
