// Greedy-pattern interpolation. For each column j of B a set S of rows is
// grown one row at a time: the next row is the candidate whose residual over
// the square root of its remaining pivot is largest in magnitude, the packed
// inverse factor of A(S, S) (with D in place of the diagonal) gains a column,
// w gains u(j) times the column's coefficients, and the residual is updated
// by a sparse product with A. The column ends once the sum of the
// candidates' residual-to-pivot ratios is no longer above half the tolerance.
#pragma once

#include "common/parallel.hpp"
#include "interpolation/interp_skel_par.hpp"
#include "interpolation/interp_skel_steps.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

// interp_skel on the calling thread alone.
template <class I>
bool skel_serial(csc_out<I>& P, double* w, const csc_view<I>& A, const csc_view<I>& B, const double* D,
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

    skel_scratch<I> sc = skel_cut(blk.dbl, blk.idx, blk.touched, n);
    if (n > 0)
        std::memset(sc.touched, 0, static_cast<std::size_t>(n));
    for (I r = 0; r < n; ++r) {
        sc.pos[r] = -1;
        w[r] = 0.0;
    }

    I nnz = 0;
    for (I j = 0; j < p; ++j) {
        P.jc[j] = nnz;
        I c = 0, b = 0;
        double beta = 0;
        if (!skel_start(B, D, j, sc, c, b, beta, half))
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
            sc.pos[b] = static_cast<S_t>(l);
            const I* S = P.ir + P.jc[j];
            double* col = blk.factor + packed_len(static_cast<uint64_t>(l));
            double gamma = 0;
            const bool more = skel_step(A, D, l, S, blk.factor, col, sc, c, b, beta, u[j], half, gamma);
            skel_add_w(w, S, static_cast<const double*>(col), l, gamma);
            if (!more)
                break;
        }
        I* S = P.ir + P.jc[j];
        const I chosen = nnz - P.jc[j];
        heap_sort(chosen, S);
        for (I k = 0; k < chosen; ++k)
            sc.pos[S[k]] = -1;
    }
    P.jc[p] = nnz;
    mem_free(blk.factor);
    mem_free(blk.touched);
    mem_free(blk.idx);
    mem_free(blk.dbl);
    return true;
}

// Fills the pattern P (m, n, nzmax, ir and jc, which the caller frees) and
// overwrites all n entries of w, on `workers` workers. Returns false, with
// nothing held and P.ir, P.jc null, when the build tests its allocations and
// one fails. When the scratch of several workers cannot be had, the calling
// thread does the work alone. ring_words: the size of the workers' rings
// (skel_ring_auto: from the memory bound; other values for tests).
template <class I>
bool interp_skel(csc_out<I>& P, double* w, const csc_view<I>& A, const csc_view<I>& B, const double* D,
                 const double* u, double tolerance, unsigned workers, uint64_t ring_words = skel_ring_auto) {
    if (static_cast<uint64_t>(B.n) < workers)
        workers = static_cast<unsigned>(B.n);
    if (workers > 1) {
        const int r = skel_parallel(P, w, A, B, D, u, tolerance, workers, ring_words);
        if (r != skel_no_scratch)
            return r == skel_done;
    }
    return skel_serial(P, w, A, B, D, u, tolerance);
}
