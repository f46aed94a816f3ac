// The diagonal least-squares approximate inverse: for every column i of the
// n-by-n matrix A, m(i) = A(i,i) / sum_k A(k,i)^2, the m minimising
// ||A(:,i) m - e_i||. Together they give the diagonal M minimising ||A M - I||_F.
#pragma once

#include "common/build_traits.hpp"
#include "common/parallel.hpp"

// One pass over the stored entries. The last stored entry of row i gives d;
// every entry adds its square. The division is plain IEEE: an empty or
// all-zero column gives NaN, a column without a diagonal entry gives 0. The
// 32-bit build keeps d, the sum and the quotient in extended precision and
// rounds once, at the store.
template <class I>
void diagonal_fit_columns(double* out, const I* jc, const I* ir, const double* pr, I begin, I end) {
    using real = typename build_traits<I>::eval_real;
    for (I i = begin; i < end; ++i) {
        real d = 0, s = 0;
        for (I k = jc[i]; k < jc[i + 1]; ++k) {
            const real v = pr[k];
            if (ir[k] == i)
                d = v;
            s = s + v * v;
        }
        out[i] = static_cast<double>(d / s);
    }
}

// Stored entries a worker should have at least.
constexpr std::size_t fit_grain = std::size_t(1) << 16;

// Every column is one worker's, computed as on one worker.
template <class I>
void diagonal_fit(double* out, I n, const I* jc, const I* ir, const double* pr, unsigned workers) {
    par_for(workers, static_cast<std::size_t>(n), [&](unsigned, std::size_t b, std::size_t e) {
        diagonal_fit_columns(out, jc, ir, pr, I(b), I(e));
    });
}
