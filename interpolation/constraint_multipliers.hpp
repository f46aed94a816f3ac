// The multipliers of the interpolation's constraint P u = 1: lambda solves
// T lambda = b, T = sum_i u(i)^2 A(J_i, J_i)^-1 on the pattern of X X'
// (J_i the rows of column i of the pattern X), b = 1 on the rows that lie in
// some column of X and 0 on the others. T is built and solved inside one
// call and never leaves it: its pattern by the kernel of gram_pattern, its
// values by interp_lmop (the same bits as local_inverse_sum on that
// pattern), the solve by jacobi_cg from 0. The rows in no column of X have
// an empty row and column in T and b = 0 there, so the iteration keeps them
// at exactly 0.
//
// Three steps, so that the caller can choose the workers of the solve from
// the size of T: cm_begin builds T and b, cm_solve iterates, cm_end gives
// the block back.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/views.hpp"
#include "interpolation/gram_pattern.hpp"
#include "interpolation/interp_lmop.hpp"
#include "krylov/jacobi_cg.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

// T and the right-hand side, in one block from the host allocator.
template <class I>
struct cm_work {
    csc_out<I> T;   // n by n, rows ascending in every column
    double* b;      // n entries: 1 on the covered rows, else 0
    void* block;    // what mem_free takes back
};

// Bytes of the block for order n and nnz stored entries of T; mem_too_big
// when they cannot be counted or indexed by I.
template <class I>
std::size_t cm_bytes(I n, uint64_t nnz) {
    if (nnz > static_cast<uint64_t>(std::numeric_limits<I>::max()))
        return mem_too_big;
    std::size_t b = mem_bytes(static_cast<uint64_t>(n) + 1, sizeof(I));
    b = mem_add(b, mem_bytes(nnz, sizeof(I)));
    b = mem_add(b, 8);  // the values start on a double's boundary
    b = mem_add(b, mem_bytes(nnz, sizeof(double)));
    return mem_add(b, mem_bytes(static_cast<uint64_t>(n), sizeof(double)));
}

// Builds T for A (n by n), the weights u (one per column of X) and the
// pattern X (n by c): the pattern on pattern_workers workers, the values on
// value_workers. False when a block cannot be had: the report "Failed to
// allocate" is printed (for the block of T in the 64-bit builds) and
// nothing is held.
template <class I>
bool cm_begin(const csc_view<I>& A, const double* u, const csc_view<I>& X, unsigned pattern_workers,
              unsigned value_workers, cm_work<I>& C) {
    C = cm_work<I>{csc_out<I>{X.m, X.m, 0, nullptr, nullptr, nullptr}, nullptr, nullptr};
    gram_work<I> W;
    if (!gram_begin(X, pattern_workers, W))
        return false;
    const std::size_t bytes = cm_bytes(X.m, W.total);
    C.block = bytes == mem_too_big ? nullptr : mem_alloc(bytes);
    if (!C.block) {
        gram_end(W);
        if (build_traits<I>::tests_alloc)
            mem_report_failure(bytes);
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(X.m);
    C.T.jc = static_cast<I*>(C.block);
    C.T.ir = C.T.jc + n + 1;
    char* after = reinterpret_cast<char*>(C.T.ir + W.total);
    after += (8 - reinterpret_cast<std::uintptr_t>(after) % 8) % 8;
    C.T.pr = reinterpret_cast<double*>(after);
    C.T.nzmax = static_cast<I>(W.total);
    C.b = C.T.pr + W.total;
    gram_fill(W, X, C.T.ir, C.T.jc, static_cast<unsigned char*>(nullptr));
    gram_end(W);

    // column j of X X' is empty exactly when row j lies in no column of X
    for (std::size_t j = 0; j < n; ++j)
        C.b[j] = C.T.jc[j + 1] > C.T.jc[j] ? 1.0 : 0.0;
    const csc_view<I> Xp{X.m, X.n, X.ir, X.jc, nullptr};
    if (!interp_lmop(C.T, A, u, Xp, value_workers)) {
        mem_free(C.block);
        C.block = nullptr;
        return false;
    }
    return true;
}

// T as a read-only view.
template <class I>
csc_view<I> cm_matrix(const cm_work<I>& C) {
    return csc_view<I>{C.T.m, C.T.n, C.T.ir, C.T.jc, C.T.pr};
}

// Jacobi-preconditioned conjugate gradients for T lambda = b from 0, to
// ||b - T lambda|| <= tol ||b|| or maxit products, on `workers` workers,
// into lambda (n entries). False when the scratch cannot be had (the 64-bit
// builds report it).
template <class I>
bool cm_solve(const cm_work<I>& C, double tol, uint64_t maxit, unsigned workers, double* lambda, jcg_result& out) {
    return jacobi_cg(cm_matrix(C), static_cast<const double*>(C.b), tol, maxit, workers, lambda, out);
}

// Gives the block back.
template <class I>
void cm_end(cm_work<I>& C) {
    mem_free(C.block);
    C.block = nullptr;
}
