// Fixed-pattern interpolation: for every column i of X with rows J,
// X(J, i) = A(J, J)^-1 (B(J, i) + u(i) lambda(J)), through the packed inverse
// Cholesky factor of A(J, J) built point by point. Columns are independent:
// several workers take chunks of columns, each with scratch of its own, and
// every value is computed by the same operations whatever the worker count.
// With SSE2 arithmetic the columns go in fixed pairs (2p, 2p+1) through the
// two-lane kernels of packed_pair.hpp, which give each column the bits of
// the one-column kernels.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/packed_pair.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <cstddef>
#include <cstdint>

// Column i of X into its stored values, with the scratch g of one worker:
// the gathered column g (a doubles), the intermediate t (a doubles), the
// factor U (a(a+1)/2 doubles), a the largest column count.
template <class I>
void interp_column(csc_out<I>& X, const csc_view<I>& A, const csc_view<I>& B, const double* u,
                   const double* lambda, I i, double* g, I a) {
    const I* J = X.ir + X.jc[i];
    const I k = X.jc[i + 1] - X.jc[i];
    if (k == 0)
        return;
    double* t = g + a;
    double* U = t + a;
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

#if defined(__SSE2_MATH__)
// Columns of up to m = interp_pair_most rows go two at a time through the
// pair kernels, in a scratch region on the worker's stack (9472 bytes): 2m
// doubles each for g and t, then the two factors of m(m+1)/2 doubles each.
constexpr std::size_t interp_pair_most = 32;
constexpr std::size_t interp_pair_doubles = 4 * interp_pair_most + interp_pair_most * (interp_pair_most + 1);

// Column i's lane l (0 or 1) of a pair: it has k rows of the pair's kk.
// Gathers the lane's column of A for step j; past its own rows the lane
// takes the column of the identity, (0, ..., 0, 1), which appends a harmless
// factor column that no value of the lane's column depends on.
template <class I>
void pair_gather_step(double* g, int l, const I* J, I k, I j, const csc_view<I>& A) {
    if (j < k) {
        const I c = J[j];
        sp_restrict_sorted<I, 2>(g + l, j + 1, J, A.jc[c + 1] - A.jc[c], A.ir + A.jc[c], A.pr + A.jc[c]);
        return;
    }
    for (I q = 0; q < j; ++q)
        g[2 * q + l] = 0;
    g[2 * j + l] = 1;
}

// Columns i and i+1 of X, of k0 and k1 rows (1 <= k0, k1 <=
// interp_pair_most), with the pair scratch s: the operations of
// interp_column for each column, in the two lanes of the pair kernels, run
// to the larger count kk. For a lane of k < kk rows, before the final
// product U t its entries U(r, c) with r < k <= c become -0 and its t[c]
// (c >= k) becomes 1: each of its values then receives the terms
// (-0)(1) = -0 past its own columns, and x + -0 is x for every double x, so
// its values keep the bits of the column computed alone.
template <class I>
void interp_column_pair(csc_out<I>& X, const csc_view<I>& A, const csc_view<I>& B, const double* u,
                        const double* lambda, I i, double* s) {
    const I* J[2] = {X.ir + X.jc[i], X.ir + X.jc[i + 1]};
    const I k[2] = {X.jc[i + 1] - X.jc[i], X.jc[i + 2] - X.jc[i + 1]};
    const I kk = k[0] < k[1] ? k[1] : k[0];
    double* g = s;
    double* t = g + 2 * interp_pair_most;
    double* U = t + 2 * interp_pair_most;
    for (I j = 0; j < kk; ++j) {
        pair_gather_step(g, 0, J[0], k[0], j, A);
        pair_gather_step(g, 1, J[1], k[1], j, A);
        invchol_append_pair(U, j, static_cast<const double*>(g), t);
    }
    for (int l = 0; l < 2; ++l) {
        const I c = i + static_cast<I>(l);
        sp_restrict_sorted<I, 2>(g + l, k[l], J[l], B.jc[c + 1] - B.jc[c], B.ir + B.jc[c], B.pr + B.jc[c]);
        for (I q = 0; q < k[l]; ++q)
            g[2 * q + l] = g[2 * q + l] + u[c] * lambda[J[l][q]];
        for (I q = k[l]; q < kk; ++q)
            g[2 * q + l] = 0;
    }
    mv_utt_pair(t, kk, static_cast<const double*>(U), static_cast<const double*>(g));
    for (int l = 0; l < 2; ++l)
        for (I c = k[l]; c < kk; ++c) {
            double* uc = U + pair_off(static_cast<std::size_t>(c));
            for (I r = 0; r < k[l]; ++r)
                uc[2 * r + l] = -0.0;
            t[2 * c + l] = 1;
        }
    mv_ut_pair(g, kk, static_cast<const double*>(U), static_cast<const double*>(t));
    for (int l = 0; l < 2; ++l) {
        double* x = X.pr + X.jc[i + static_cast<I>(l)];
        for (I q = 0; q < k[l]; ++q)
            x[q] = g[2 * q + l];
    }
}
#endif

// Columns 2p and 2p+1 for p in [pb, pe) (those below X.n), with the scratch
// s of one worker. Where the pair kernels exist, the two columns go through
// them together when neither is empty nor longer than interp_pair_most;
// which columns pair depends on the pattern only, never on the worker count.
template <class I>
void interp_pairs(csc_out<I>& X, const csc_view<I>& A, const csc_view<I>& B, const double* u,
                  const double* lambda, std::size_t pb, std::size_t pe, double* s, I a) {
    const std::size_t n = static_cast<std::size_t>(X.n);
#if defined(__SSE2_MATH__)
    alignas(16) double sp[interp_pair_doubles];
#endif
    for (std::size_t p = pb; p < pe; ++p) {
        const I i = static_cast<I>(2 * p);
#if defined(__SSE2_MATH__)
        if (2 * p + 1 < n) {
            const I k0 = X.jc[i + 1] - X.jc[i], k1 = X.jc[i + 2] - X.jc[i + 1];
            if (k0 > 0 && k1 > 0 && static_cast<std::size_t>(k0) <= interp_pair_most &&
                static_cast<std::size_t>(k1) <= interp_pair_most) {
                interp_column_pair(X, A, B, u, lambda, i, sp);
                continue;
            }
        }
#endif
        interp_column(X, A, B, u, lambda, i, s, a);
        if (2 * p + 1 < n)
            interp_column(X, A, B, u, lambda, static_cast<I>(i + 1), s, a);
    }
}

// Work of a call for par_workers: the stored entries of X times its largest
// column count, a bound of the sum of the squared column counts.
template <class I>
std::size_t interp_work(const csc_out<I>& X) {
    const double w = static_cast<double>(X.jc[X.n]) * static_cast<double>(max_col_nnz(X.n, static_cast<const I*>(X.jc)));
    return w >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(w);
}

// X has its pattern set; its values are written here, by `workers` workers.
// Each worker has one scratch region of a(a+1)/2 + 2a doubles, all of them in
// one block (whole cache lines apart), and the pairs' region of
// interp_pair_doubles on its stack. When the block for several workers cannot be had, one worker
// does the work in the block of one; when that fails too, the 64-bit builds
// report its size.
template <class I>
void interp(csc_out<I>& X, const csc_view<I>& A, const csc_view<I>& B, const double* u, const double* lambda,
            unsigned workers) {
    const I a = max_col_nnz(X.n, static_cast<const I*>(X.jc));
    const uint64_t per = packed_len(static_cast<uint64_t>(a)) + 2 * static_cast<uint64_t>(a);
    const std::size_t bytes = mem_bytes(per, sizeof(double));
    if (static_cast<uint64_t>(X.n) < workers)
        workers = static_cast<unsigned>(X.n);
    double* g = nullptr;
    // Several workers' regions lie whole cache lines apart, with a line
    // between them, so that no two workers write to one line.
    const uint64_t stride = (per + 7) / 8 * 8 + 8;
    if (workers > 1) {
        g = static_cast<double*>(mem_alloc(mem_bytes(workers, mem_bytes(stride, sizeof(double)))));
        if (!g)
            workers = 1;
    }
    if (!g) {
        workers = 1;
        g = static_cast<double*>(mem_alloc(bytes));
        if (build_traits<I>::tests_alloc && !g) {
            mem_report_failure(bytes);
            return;
        }
    }
    // chunks of column pairs, neighbouring ones on one worker: they gather
    // from the same columns of A
    const std::size_t pairs = (static_cast<std::size_t>(X.n) + 1) / 2;
    std::size_t chunk = pairs / (16 * static_cast<std::size_t>(workers));
    chunk = chunk < 1 ? 1 : chunk > 32 ? 32 : chunk;
    par_ranges(workers, pairs, chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        interp_pairs(X, A, B, u, lambda, b, e, g + static_cast<std::size_t>(stride) * w, a);
    });
    mem_free(g);
}
