// Greedy-pattern interpolation. For each column j of B a set S of rows is
// grown one row at a time: the next row is the candidate whose residual over
// the square root of its remaining pivot is largest in magnitude, the packed
// inverse factor of A(S, S) (with D in place of the diagonal) gains a column,
// w gains u(j) times the column's coefficients, and the residual is updated
// by a sparse product with A. The column ends once the sum of the
// candidates' residual-to-pivot ratios is no longer above half the tolerance.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/views.hpp"
#include "interpolation/heap_sort.hpp"
#include "interpolation/resid_update.hpp"
#include "interpolation/sp_mv.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The blocks interp_skel holds; the ones not yet obtained are null.
template <class I>
struct skel_blocks {
    double* dbl = nullptr;
    I* idx = nullptr;
    unsigned char* touched = nullptr;
    double* factor = nullptr;
};

template <class I>
void skel_release(csc_out<I>& P, skel_blocks<I>& b) {
    mem_free(b.factor);
    mem_free(b.touched);
    mem_free(b.idx);
    mem_free(b.dbl);
    mem_free(P.ir);
    mem_free(P.jc);
    P.ir = nullptr;
    P.jc = nullptr;
}

// A block of `bytes` bytes, or null after the failure report when the build
// tests its allocations (a request of 0 bytes may be answered by null).
template <class I>
bool skel_failed(const void* block, std::size_t bytes) {
    if (!build_traits<I>::tests_alloc || block || bytes == 0)
        return false;
    mem_report_failure(bytes);
    return true;
}

// One candidate scan: the best row b (its signed ratio beta) and the sum s of
// |v / pivot| over the list, with pivot D(r) - acc[r]. The first candidate
// starts as the best; only a strictly greater magnitude replaces it, so ties
// (and NaN) keep the earlier row.
template <class I>
double skel_scan(I c, const I* idx, const double* val, const double* D, const double* acc, I& b, double& beta) {
    double s = 0;
    for (I k = 0; k < c; ++k) {
        const I r = idx[k];
        const double piv = D[r] - acc[r];
        const double ratio = val[k] / std::sqrt(piv);
        s += std::fabs(val[k] / piv);
        if (k == 0 || std::fabs(ratio) > std::fabs(beta)) {
            b = r;
            beta = ratio;
        }
    }
    return s;
}

// Fills the pattern P (m, n, nzmax, ir and jc, which the caller frees) and
// overwrites all n entries of w. Returns false, with nothing held and P.ir,
// P.jc null, when the build tests its allocations and one fails.
template <class I>
bool interp_skel(csc_out<I>& P, double* w, const csc_view<I>& A, const csc_view<I>& B, const double* D,
                 const double* u, double tolerance) {
    using S_t = std::make_signed_t<I>;
    const double half = 0.5 * tolerance;
    const I n = A.n, p = B.n;
    P.m = n;
    P.n = p;
    P.nzmax = 2 * B.jc[p];
    P.ir = nullptr;
    P.jc = nullptr;
    P.pr = nullptr;
    skel_blocks<I> blk;

    std::size_t bytes = mem_bytes(static_cast<uint64_t>(p) + 1, sizeof(I));
    P.jc = static_cast<I*>(mem_alloc(bytes));
    if (skel_failed<I>(P.jc, bytes))
        return skel_release(P, blk), false;
    bytes = mem_bytes(static_cast<uint64_t>(P.nzmax), sizeof(I));
    P.ir = static_cast<I*>(mem_alloc(bytes));
    if (skel_failed<I>(P.ir, bytes))
        return skel_release(P, blk), false;
    bytes = mem_bytes(4 * static_cast<uint64_t>(n), sizeof(double));
    blk.dbl = static_cast<double*>(mem_alloc(bytes));
    if (skel_failed<I>(blk.dbl, bytes))
        return skel_release(P, blk), false;
    bytes = mem_bytes(4 * static_cast<uint64_t>(n), sizeof(I));
    blk.idx = static_cast<I*>(mem_alloc(bytes));
    if (skel_failed<I>(blk.idx, bytes))
        return skel_release(P, blk), false;
    bytes = mem_bytes(static_cast<uint64_t>(n), 1);
    blk.touched = static_cast<unsigned char*>(mem_alloc(bytes));
    if (skel_failed<I>(blk.touched, bytes))
        return skel_release(P, blk), false;
    I factor_cap = 35;
    bytes = mem_bytes(packed_len(35), sizeof(double));
    blk.factor = static_cast<double*>(mem_alloc(bytes));
    if (skel_failed<I>(blk.factor, bytes))
        return skel_release(P, blk), false;

    double* acc = blk.dbl;
    double* res_val = acc + n;
    double* new_val = res_val + n;
    double* work = new_val + n;
    I* res_idx = blk.idx;
    I* new_idx = res_idx + n;
    I* old_idx = new_idx + n;
    S_t* pos = reinterpret_cast<S_t*>(old_idx + n);
    unsigned char* touched = blk.touched;
    if (n > 0)
        std::memset(touched, 0, static_cast<std::size_t>(n));
    for (I r = 0; r < n; ++r) {
        pos[r] = -1;
        w[r] = 0.0;
    }

    I nnz = 0;
    for (I j = 0; j < p; ++j) {
        P.jc[j] = nnz;
        I c = B.jc[j + 1] - B.jc[j];
        if (c <= 0)
            continue;
        std::memcpy(res_idx, B.ir + B.jc[j], static_cast<std::size_t>(c) * sizeof(I));
        std::memcpy(res_val, B.pr + B.jc[j], static_cast<std::size_t>(c) * sizeof(double));
        for (I k = 0; k < c; ++k)
            acc[res_idx[k]] = 0;
        I b = 0;
        double beta = 0;
        double s = skel_scan(c, res_idx, res_val, D, acc, b, beta);
        if (!(s > half))
            continue;
        for (I l = 0;; ++l) {
            if (nnz == P.nzmax) {
                bytes = mem_bytes(2 * static_cast<uint64_t>(nnz), sizeof(I));
                I* grown = static_cast<I*>(mem_realloc(P.ir, bytes));
                if (skel_failed<I>(grown, bytes))
                    return skel_release(P, blk), false;
                P.ir = grown;
                P.nzmax = 2 * nnz;
            }
            if (l + 1 > factor_cap) {
                bytes = mem_bytes(packed_len(2 * static_cast<uint64_t>(factor_cap)), sizeof(double));
                double* grown = static_cast<double*>(mem_realloc(blk.factor, bytes));
                if (skel_failed<I>(grown, bytes))
                    return skel_release(P, blk), false;
                blk.factor = grown;
                factor_cap = 2 * factor_cap;
            }
            P.ir[nnz] = b;
            nnz = nnz + 1;
            pos[b] = static_cast<S_t>(l);
            const I* S = P.ir + P.jc[j];
            double* col = blk.factor + packed_len(static_cast<uint64_t>(l));

            // The factor column of b: A(S, b) gathered (its diagonal lands in
            // col[l], which the step overwrites), the pivot from the part of
            // D(b) the earlier rows have used.
            sp_restrict_unsorted(col, l, static_cast<const S_t*>(pos), A.jc[b + 1] - A.jc[b], A.ir + A.jc[b],
                                 A.pr + A.jc[b]);
            invchol_append(blk.factor, l, col, work, pivot_given(D[b] - acc[b]));

            const double gamma = beta * u[j];
            for (I k = 0; k <= l; ++k)
                w[S[k]] = w[S[k]] + col[k] * gamma;

            const I J = sp_mv(new_idx, new_val, A, l + 1, S, col, work, touched, static_cast<const S_t*>(pos));
            std::memcpy(old_idx, res_idx, static_cast<std::size_t>(c) * sizeof(I));
            std::memcpy(work, res_val, static_cast<std::size_t>(c) * sizeof(double));
            c = resid_update(res_idx, res_val, acc, c, old_idx, work, beta, J, new_idx, new_val,
                             static_cast<const S_t*>(pos));
            s = c > 0 ? skel_scan(c, res_idx, res_val, D, acc, b, beta) : 0.0;
            if (!(s > half))
                break;
        }
        I* S = P.ir + P.jc[j];
        const I chosen = nnz - P.jc[j];
        heap_sort(chosen, S);
        for (I k = 0; k < chosen; ++k)
            pos[S[k]] = -1;
    }
    P.jc[p] = nnz;
    mem_free(blk.factor);
    mem_free(blk.touched);
    mem_free(blk.idx);
    mem_free(blk.dbl);
    return true;
}
