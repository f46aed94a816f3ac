// Fixed-pattern interpolation: for every column i of X with rows J,
// X(J, i) = A(J, J)^-1 (B(J, i) + u(i) lambda(J)), through the packed inverse
// Cholesky factor of A(J, J) built point by point.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/views.hpp"

// X has its pattern set; its values are written here. One scratch block of
// a(a+1)/2 + 2a doubles, a the largest column count of X: the gathered column
// g, the intermediate t, the factor U.
template <class I>
void interp(csc_out<I>& X, const csc_view<I>& A, const csc_view<I>& B, const double* u,
            const double* lambda) {
    const I a = max_col_nnz(X.n, static_cast<const I*>(X.jc));
    const std::size_t bytes =
        mem_bytes(packed_len(static_cast<uint64_t>(a)) + 2 * static_cast<uint64_t>(a), sizeof(double));
    double* g = static_cast<double*>(mem_alloc(bytes));
    if (build_traits<I>::tests_alloc && !g) {
        mem_report_failure(bytes);
        return;
    }
    double* t = g + a;
    double* U = t + a;
    for (I i = 0; i < X.n; ++i) {
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        if (k == 0)
            continue;
        for (I j = 0; j < k; ++j) {
            const I c = J[j];
            sp_restrict_sorted(g, j + 1, J, A.jc[c + 1] - A.jc[c], A.ir + A.jc[c], A.pr + A.jc[c]);
            invchol_append(U, j, g, t, pivot_schur());
        }
        sp_restrict_sorted(g, k, J, B.jc[i + 1] - B.jc[i], B.ir + B.jc[i], B.pr + B.jc[i]);
        for (I q = 0; q < k; ++q)
            g[q] = g[q] + u[i] * lambda[J[q]];
        mv_utt(t, k, U, g);
        mv_ut(X.pr + X.jc[i], k, U, t);
    }
    mem_free(g);
}
