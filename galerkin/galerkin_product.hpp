// The Galerkin product Ac = P' A P of a symmetric A (n-by-n) and an
// interpolation P (n-by-nc), exactly symmetric: column j of the upper
// triangle is P(:, 0..j)' (A P(:, j)), computed by one worker for every j
// with the same operations whatever the worker count, and the strict upper
// triangle is mirrored below the diagonal. Entries that come out exactly 0
// are not stored.
//
// Column j: w = A P(:, j), summed over the rows k of P(:, j) in ascending
// order, A(:, k) P(k, j) added in stored order; then acc(i) = sum over the
// rows r of w in the order they first appeared of P(r, i) w(r), for i <= j,
// the columns i of row r of P taken in ascending order.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

// The upper triangle of Ac (rows ascending in every column), the row form of
// P and a column cursor, in one block from the host allocator.
template <class I>
struct galerkin_upper {
    I nc;
    I* jc;         // nc + 1 column starts
    I* ir;         // row of every stored entry
    double* pr;    // its value
    I* next;       // nc cursors of the mirror
    void* block;   // what mem_free takes back
};

// One worker's marks and lists: fine rows of w, coarse rows of acc.
template <class I>
struct galerkin_scratch {
    double* w;
    I* fmark;
    I* flist;
    double* acc;
    I* cmark;
    I* clist;
};

// Bytes of one worker's scratch.
template <class I>
std::size_t galerkin_scratch_bytes(I n, I nc) {
    return mem_add(mem_bytes(uint64_t(n), sizeof(double) + 2 * sizeof(I)),
                   mem_bytes(uint64_t(nc), sizeof(double) + 2 * sizeof(I)));
}

// Marks back to 0.
template <class I>
void galerkin_clear(galerkin_scratch<I>& s, I n, I nc) {
    for (I r = 0; r < n; ++r)
        s.fmark[r] = 0;
    for (I i = 0; i < nc; ++i)
        s.cmark[i] = 0;
}

// Carves worker w's scratch out of one block (marks not yet cleared).
template <class I>
galerkin_scratch<I> galerkin_carve(void* block, I n, I nc, unsigned w) {
    char* p = static_cast<char*>(block) + galerkin_scratch_bytes(n, nc) * w;
    galerkin_scratch<I> s;
    s.w = reinterpret_cast<double*>(p);
    s.acc = s.w + n;
    s.fmark = reinterpret_cast<I*>(s.acc + nc);
    s.flist = s.fmark + n;
    s.cmark = s.flist + n;
    s.clist = s.cmark + nc;
    return s;
}

// Row form of P: rp (n + 1 starts), rc (coarse column of every entry,
// ascending within a row), rv (values). Each worker owns a range of rows
// and scans all of P for them, so the result does not depend on workers.
template <class I>
void galerkin_rows(const csc_view<I>& P, I* rp, I* rc, double* rv, unsigned workers = 1) {
    rp[0] = 0;
    par_for(workers, std::size_t(P.m), [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r)
            rp[r + 1] = 0;
        const I nnz = P.jc[P.n];
        for (I p = 0; p < nnz; ++p)
            if (std::size_t(P.ir[p]) >= b && std::size_t(P.ir[p]) < e)
                ++rp[P.ir[p] + 1];
    });
    for (I r = 0; r < P.m; ++r)
        rp[r + 1] += rp[r];
    // rp[r] is now the start of row r; use rp[r] as its cursor, then shift back
    par_for(workers, std::size_t(P.m), [&](unsigned, std::size_t b, std::size_t e) {
        for (I j = 0; j < P.n; ++j)
            for (I p = P.jc[j]; p < P.jc[j + 1]; ++p) {
                const std::size_t r = std::size_t(P.ir[p]);
                if (r < b || r >= e)
                    continue;
                const I at = rp[r]++;
                rc[at] = j;
                rv[at] = P.pr[p];
            }
    });
    for (I r = P.m; r > 0; --r)
        rp[r] = rp[r - 1];
    rp[0] = 0;
}

// Rows of column j of the upper triangle, in the order they appear, into
// s.clist; returns their number. With values, s.acc holds them. The marks
// of the call are stamp.
template <class I, bool values>
I galerkin_gather(const csc_view<I>& A, const csc_view<I>& P, const I* rp, const I* rc, const double* rv,
                  I j, I stamp, galerkin_scratch<I>& s) {
    I nf = 0;
    for (I p = P.jc[j]; p < P.jc[j + 1]; ++p) {
        const I k = P.ir[p];
        const double pk = P.pr[p];
        for (I q = A.jc[k]; q < A.jc[k + 1]; ++q) {
            const I r = A.ir[q];
            if (s.fmark[r] != stamp) {
                s.fmark[r] = stamp;
                s.flist[nf++] = r;
                if (values)
                    s.w[r] = A.pr[q] * pk;
            } else if (values) {
                s.w[r] += A.pr[q] * pk;
            }
        }
    }
    I nc = 0;
    for (I t = 0; t < nf; ++t) {
        const I r = s.flist[t];
        const double wr = values ? s.w[r] : 0.0;
        for (I q = rp[r]; q < rp[r + 1] && rc[q] <= j; ++q) {
            const I i = rc[q];
            if (s.cmark[i] != stamp) {
                s.cmark[i] = stamp;
                s.clist[nc++] = i;
                if (values)
                    s.acc[i] = rv[q] * wr;
            } else if (values) {
                s.acc[i] += rv[q] * wr;
            }
        }
    }
    return nc;
}

// Builds the upper triangle of P' A P on `workers` workers. False when a
// block cannot be had (the 64-bit builds report it; nothing is held then).
template <class I>
bool galerkin_upper_build(const csc_view<I>& A, const csc_view<I>& P, unsigned workers, galerkin_upper<I>& U) {
    const I n = A.n, nc = P.n;
    const I nnzP = P.jc[nc];
    U = galerkin_upper<I>{nc, nullptr, nullptr, nullptr, nullptr, nullptr};

    // the row form of P and the column starts of U: their own block
    const std::size_t rows_bytes =
        mem_add(mem_add(mem_bytes(uint64_t(n) + 1, sizeof(I)), mem_bytes(uint64_t(nnzP), sizeof(I) + sizeof(double))),
                mem_bytes(uint64_t(nc) + 1, sizeof(uint64_t)));
    void* rows_block = mem_alloc_reported<I>(rows_bytes);
    if (build_traits<I>::tests_alloc && !rows_block && rows_bytes != 0)
        return false;
    double* rv = static_cast<double*>(rows_block);
    uint64_t* counts = reinterpret_cast<uint64_t*>(rv + nnzP);
    I* rp = reinterpret_cast<I*>(counts + nc + 1);
    I* rc = rp + n + 1;
    if (workers == 0)
        workers = 1;
    galerkin_rows(P, rp, rc, rv, workers);

    // every worker's scratch in one block; with too little memory, one worker
    const std::size_t per = galerkin_scratch_bytes(n, nc);
    void* work = mem_alloc(mem_bytes(workers, per));
    if (!work && workers > 1) {
        workers = 1;
        work = mem_alloc(per);
    }
    if (build_traits<I>::tests_alloc && !work && per != 0) {
        mem_report_failure(per);
        mem_free(rows_block);
        return false;
    }
    galerkin_scratch<I> scratch[par_most];
    for (unsigned w = 0; w < workers; ++w)
        scratch[w] = galerkin_carve(work, n, nc, w);
    par_run(workers, [&](unsigned w) { galerkin_clear(scratch[w], n, nc); });

    // pass 1: the count of every column
    const std::size_t chunk = 64;
    par_ranges(workers, std::size_t(nc), chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j)
            counts[j] = uint64_t(galerkin_gather<I, false>(A, P, rp, rc, rv, I(j), I(j + 1), scratch[w]));
    });
    uint64_t total = 0;
    for (I j = 0; j < nc; ++j)
        total += counts[j];

    // U: starts, rows, values, cursors
    const std::size_t u_bytes =
        total > uint64_t(std::numeric_limits<I>::max()) ? mem_too_big
        : mem_add(mem_add(mem_bytes(uint64_t(nc) + 1, sizeof(I)), mem_bytes(total, sizeof(I) + sizeof(double))),
                  mem_bytes(uint64_t(nc), sizeof(I)));
    void* u_block = mem_alloc_reported<I>(u_bytes);
    if (build_traits<I>::tests_alloc && !u_block && u_bytes != 0) {
        mem_free(work);
        mem_free(rows_block);
        return false;
    }
    U.block = u_block;
    U.pr = static_cast<double*>(u_block);
    U.jc = reinterpret_cast<I*>(U.pr + total);
    U.ir = U.jc + nc + 1;
    U.next = U.ir + total;
    U.jc[0] = 0;
    for (I j = 0; j < nc; ++j)
        U.jc[j + 1] = U.jc[j] + I(counts[j]);

    // pass 2: the values, rows ascending; marks start again from 0
    par_run(workers, [&](unsigned w) { galerkin_clear(scratch[w], n, nc); });
    par_ranges(workers, std::size_t(nc), chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        galerkin_scratch<I>& s = scratch[w];
        for (std::size_t j = b; j < e; ++j) {
            const I len = galerkin_gather<I, true>(A, P, rp, rc, rv, I(j), I(j + 1), s);
            std::sort(s.clist, s.clist + len);
            I* ir = U.ir + U.jc[j];
            double* pr = U.pr + U.jc[j];
            for (I t = 0; t < len; ++t) {
                ir[t] = s.clist[t];
                pr[t] = s.acc[s.clist[t]];
            }
        }
    });
    mem_free(work);
    mem_free(rows_block);
    return true;
}

// Stored entries of the whole product: every nonzero of U, the strictly
// upper ones twice.
template <class I>
uint64_t galerkin_nnz(const galerkin_upper<I>& U) {
    uint64_t total = 0;
    for (I j = 0; j < U.nc; ++j)
        for (I p = U.jc[j]; p < U.jc[j + 1]; ++p)
            if (U.pr[p] != 0.0)
                total += U.ir[p] < j ? 2 : 1;
    return total;
}

// Writes the whole product into out (nzmax = galerkin_nnz(U)): column j holds
// its upper rows, then the mirrored rows below the diagonal, ascending.
template <class I>
void galerkin_emit(const galerkin_upper<I>& U, csc_out<I>& out) {
    const I nc = U.nc;
    for (I j = 0; j <= nc; ++j)
        out.jc[j] = 0;
    for (I j = 0; j < nc; ++j)
        for (I p = U.jc[j]; p < U.jc[j + 1]; ++p)
            if (U.pr[p] != 0.0) {
                ++out.jc[j + 1];
                if (U.ir[p] < j)
                    ++out.jc[U.ir[p] + 1];
            }
    for (I j = 0; j < nc; ++j) {
        out.jc[j + 1] += out.jc[j];
        U.next[j] = out.jc[j];
    }
    for (I j = 0; j < nc; ++j)
        for (I p = U.jc[j]; p < U.jc[j + 1]; ++p) {
            const double v = U.pr[p];
            if (v == 0.0)
                continue;
            const I i = U.ir[p];
            I at = U.next[j]++;
            out.ir[at] = i;
            out.pr[at] = v;
            if (i < j) {
                at = U.next[i]++;
                out.ir[at] = j;
                out.pr[at] = v;
            }
        }
}
