// Conjugate gradients with the Jacobi preconditioner for T x = b, T sparse
// symmetric and compressed by columns. The product T p is taken column by
// column, (T p)_j = T(:, j)' p, so each entry is one worker's dot product and
// the columns split freely among the workers. Every sum over the n entries
// (p' T p, r' z, r' r) is added in fixed blocks of jcg_block entries, each
// block in ascending order, and the block sums in ascending order on the
// calling thread: the iterates are the same bits for every worker count.
//
// The preconditioner is 1 / T_jj where T_jj > 0 and 1 elsewhere (a missing
// or non-positive diagonal entry), or a diagonal the caller gives. The iteration starts from x = 0 and stops
// when ||b - T x|| <= tol ||b||, after maxit products, or when p' T p is not
// positive (T not positive definite on the Krylov space: x is the last
// iterate).
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <cmath>
#include <cstdint>

// Entries of one block of the sums.
constexpr std::size_t jcg_block = 4096;

// How the iteration ended.
struct jcg_result {
    uint64_t iterations;   // products with T
    double relres;         // ||b - T x|| / ||b|| (0 when b = 0)
};

// Bytes of the scratch: r, z, p, q, the preconditioner and three sums per
// block.
inline std::size_t jcg_scratch_bytes(uint64_t n) {
    const uint64_t blocks = (n + jcg_block - 1) / jcg_block;
    return mem_add(mem_bytes(n, 5 * sizeof(double)), mem_bytes(blocks, 3 * sizeof(double)));
}

// The step coefficients of the iteration, when the caller wants them:
// alpha[k] and beta[k] for step k, room for cap steps. Where the iteration
// runs past cap (and cap < maxit), both blocks grow by doubling, up to maxit,
// through the host allocator on the calling thread, so a large step limit
// costs memory only for the steps taken.
struct jcg_coeffs {
    double* alpha;
    double* beta;
    uint64_t cap;
};

// Room for at least `need` steps of at most maxit; false when a block cannot
// grow (the 64-bit builds report it; the blocks held stay valid).
template <class I>
bool jcg_coeffs_room(jcg_coeffs& c, uint64_t need, uint64_t maxit) {
    if (need <= c.cap)
        return true;
    uint64_t cap = c.cap < 32 ? 64 : (c.cap > UINT64_MAX / 2 ? UINT64_MAX : 2 * c.cap);
    if (cap > maxit)
        cap = maxit;
    const std::size_t bytes = mem_bytes(cap, sizeof(double));
    double* alpha = static_cast<double*>(mem_realloc(c.alpha, bytes));
    if (alpha)
        c.alpha = alpha;
    double* beta = alpha ? static_cast<double*>(mem_realloc(c.beta, bytes)) : nullptr;
    if (beta)
        c.beta = beta;
    if (!alpha || !beta) {
        if (build_traits<I>::tests_alloc)
            mem_report_failure(bytes);
        return false;
    }
    c.cap = cap;
    return true;
}

// Sum of the block sums in ascending order.
inline double jcg_total(const double* part, std::size_t blocks) {
    double s = 0.0;
    for (std::size_t k = 0; k < blocks; ++k)
        s += part[k];
    return s;
}

// Solves into x (n entries). False when the scratch cannot be had (the
// 64-bit builds report it).
// With precond (n entries, or null) the preconditioner is that diagonal in
// place of 1 / T_jj. With coeffs (or null) step k stores its step length
// alpha_k = r'z / p'Tp and beta_k = r_new'z_new / r'z: the Lanczos matrix of
// the iteration, for eigenvalue estimates. False also when coeffs cannot
// grow; the caller frees its blocks either way.
template <class I>
bool jacobi_cg(const csc_view<I>& T, const double* b, double tol, uint64_t maxit, unsigned workers, double* x,
               jcg_result& out, const double* precond = nullptr, jcg_coeffs* coeffs = nullptr) {
    const std::size_t n = std::size_t(T.n);
    const std::size_t blocks = (n + jcg_block - 1) / jcg_block;
    out = jcg_result{0, 0.0};
    if (workers == 0)
        workers = 1;
    const std::size_t bytes = jcg_scratch_bytes(uint64_t(n));
    double* r = static_cast<double*>(mem_alloc(bytes));
    if (!r && bytes != 0) {
        if (build_traits<I>::tests_alloc)
            mem_report_failure(bytes);
        return false;
    }
    double* z = r + n;
    double* p = z + n;
    double* q = p + n;
    double* m = q + n;
    double* part1 = m + n;
    double* part2 = part1 + blocks;
    double* part3 = part2 + blocks;

    // x = 0, r = b, z = p = m .* r; sums r' z and b' b
    par_chunks(workers, n, jcg_block, [&](unsigned, std::size_t s, std::size_t e) {
        double rz = 0.0, bb = 0.0;
        for (std::size_t j = s; j < e; ++j) {
            if (precond) {
                m[j] = precond[j];
            } else {
                double d = 0.0;
                for (I k = T.jc[j]; k < T.jc[j + 1]; ++k)
                    if (std::size_t(T.ir[k]) == j)
                        d = T.pr[k];
                m[j] = d > 0.0 ? 1.0 / d : 1.0;
            }
            x[j] = 0.0;
            r[j] = b[j];
            z[j] = m[j] * r[j];
            p[j] = z[j];
            rz += r[j] * z[j];
            bb += b[j] * b[j];
        }
        part1[s / jcg_block] = rz;
        part2[s / jcg_block] = bb;
    });
    double rz = jcg_total(part1, blocks);
    const double bnorm = std::sqrt(jcg_total(part2, blocks));
    const double stop = tol * bnorm;
    double rnorm = bnorm;
    if (bnorm == 0.0) {
        mem_free(r);
        return true;
    }

    while (out.iterations < maxit) {
        // q = T p, and p' q
        par_chunks(workers, n, jcg_block, [&](unsigned, std::size_t s, std::size_t e) {
            double pq = 0.0;
            for (std::size_t j = s; j < e; ++j) {
                double v = 0.0;
                for (I k = T.jc[j]; k < T.jc[j + 1]; ++k)
                    v += T.pr[k] * p[T.ir[k]];
                q[j] = v;
                pq += p[j] * v;
            }
            part1[s / jcg_block] = pq;
        });
        const double pq = jcg_total(part1, blocks);
        if (!(pq > 0.0) || !(rz > 0.0))
            break;
        ++out.iterations;
        const double alpha = rz / pq;
        // x += alpha p, r -= alpha q, z = m .* r; r' r and r' z
        par_chunks(workers, n, jcg_block, [&](unsigned, std::size_t s, std::size_t e) {
            double rr = 0.0, rz_new = 0.0;
            for (std::size_t j = s; j < e; ++j) {
                x[j] += alpha * p[j];
                r[j] -= alpha * q[j];
                z[j] = m[j] * r[j];
                rr += r[j] * r[j];
                rz_new += r[j] * z[j];
            }
            part2[s / jcg_block] = rr;
            part3[s / jcg_block] = rz_new;
        });
        rnorm = std::sqrt(jcg_total(part2, blocks));
        const double rz_new = jcg_total(part3, blocks);
        const double beta = rz_new / rz;
        if (coeffs) {
            if (!jcg_coeffs_room<I>(*coeffs, out.iterations, maxit)) {
                mem_free(r);
                return false;
            }
            coeffs->alpha[out.iterations - 1] = alpha;
            coeffs->beta[out.iterations - 1] = beta;
        }
        if (rnorm <= stop)
            break;
        rz = rz_new;
        par_chunks(workers, n, jcg_block, [&](unsigned, std::size_t s, std::size_t e) {
            for (std::size_t j = s; j < e; ++j)
                p[j] = z[j] + beta * p[j];
        });
    }
    out.relres = rnorm / bnorm;
    mem_free(r);
    return true;
}
