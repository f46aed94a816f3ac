// Fixed-pattern interpolation: for every column i of X with rows J,
// X(J, i) = A(J, J)^-1 (B(J, i) + u(i) lambda(J)), through the packed inverse
// Cholesky factor of A(J, J) built point by point. Columns are independent:
// several workers take chunks of columns, each with scratch of its own, and
// every value is computed by the same operations whatever the worker count.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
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

// Work of a call for par_workers: the stored entries of X times its largest
// column count, a bound of the sum of the squared column counts.
template <class I>
std::size_t interp_work(const csc_out<I>& X) {
    const double w = static_cast<double>(X.jc[X.n]) * static_cast<double>(max_col_nnz(X.n, static_cast<const I*>(X.jc)));
    return w >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(w);
}

// X has its pattern set; its values are written here, by `workers` workers.
// Each worker has one scratch region of a(a+1)/2 + 2a doubles, all of them in
// one block (whole cache lines apart). When the block for several workers cannot be had, one worker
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
    const std::size_t n = static_cast<std::size_t>(X.n);
    std::size_t chunk = n / (16 * static_cast<std::size_t>(workers));
    chunk = chunk < 1 ? 1 : chunk > 64 ? 64 : chunk;
    par_chunks(workers, n, chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        double* s = g + static_cast<std::size_t>(stride) * w;
        for (std::size_t i = b; i < e; ++i)
            interp_column(X, A, B, u, lambda, static_cast<I>(i), s, a);
    });
    mem_free(g);
}
