// Weighted sum of local inverses: T = sum_i u(i)^2 A(J_i, J_i)^-1 on the
// pattern of T, J_i the rows of column i of the pattern X. Each local inverse
// is accumulated as U U' from the packed inverse Cholesky factor, one
// rank-one update per appended point, and merged into the columns J_i of T.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/views.hpp"
#include "interpolation/sp_add.hpp"

#include <cstdint>

// Whether the pattern T holds every position (J_i[p], J_i[q]) of every column
// i of X; the merges of interp_lmop add nothing where it does not.
template <class I>
bool lmop_covers(const csc_view<I>& T, const csc_view<I>& X) {
    for (I i = 0; i < X.n; ++i) {
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        for (I p = 0; p < k; ++p) {
            const I c = J[p];
            if (!sp_covers(T.jc[c + 1] - T.jc[c], T.ir + T.jc[c], k, J))
                return false;
        }
    }
    return true;
}

// T has its pattern set; its values are computed here. One scratch block of
// a(a+1)/2 + a(a+2) doubles, a the largest column count of X: the gathered
// column g, the intermediate t, the factor U and the dense k-by-k block L.
template <class I>
void interp_lmop(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X) {
    const uint64_t a = static_cast<uint64_t>(max_col_nnz(X));
    const std::size_t bytes = mem_add(mem_bytes(packed_len(a), sizeof(double)),
                                      mem_bytes(a, mem_bytes(a + 2, sizeof(double))));
    double* g = static_cast<double*>(mem_alloc(bytes));
    if (build_traits<I>::tests_alloc && !g && bytes != 0) {
        mem_report_failure(bytes);
        return;
    }
    double* t = g + a;
    double* U = t + a;
    double* L = U + packed_len(a);
    for (I e = 0; e < T.jc[T.n]; ++e)
        T.pr[e] = 0;
    for (I i = 0; i < X.n; ++i) {
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        const double s = u[i] * u[i];
        for (I p = 0; p < k * k; ++p)
            L[p] = 0;
        if (k == 0)
            continue;
        for (I j = 0; j < k; ++j) {
            const I c = J[j];
            sp_restrict_sorted(g, j + 1, J, A.jc[c + 1] - A.jc[c], A.ir + A.jc[c], A.pr + A.jc[c]);
            invchol_append(U, j, g, t, pivot_schur());
            const double* v = U + packed_len(static_cast<uint64_t>(j));
            for (I p = 0; p <= j; ++p)
                for (I q = 0; q <= j; ++q)
                    L[p * k + q] = L[p * k + q] + v[p] * v[q];
        }
        for (I p = 0; p < k; ++p) {
            const I c = J[p];
            sp_add(T.jc[c + 1] - T.jc[c], static_cast<const I*>(T.ir + T.jc[c]), T.pr + T.jc[c], s, k, J,
                   static_cast<const double*>(L + p * k));
        }
    }
    mem_free(g);
}
