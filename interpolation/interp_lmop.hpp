// Weighted sum of local inverses: T = sum_i u(i)^2 A(J_i, J_i)^-1 on the
// pattern of T, J_i the rows of column i of the pattern X. Each local inverse
// is accumulated as U U' from the packed inverse Cholesky factor, one
// rank-one update per appended point, and merged into the columns J_i of T.
// The block is symmetric and its mirrored entries receive the same products
// in the same order, so only its upper triangle is accumulated.
//
// On several workers the pattern columns are taken in chunks: the blocks of
// a chunk are computed side by side, then merged into T by ranges of T's
// columns, each T column by one worker in order of increasing pattern
// column, as on one worker.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"
#include "interpolation/sp_add.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2_MATH__)
#include <emmintrin.h>
#endif

// Whether the pattern T holds every position (J_i[p], J_i[q]) of every column
// i of X; the merges of interp_lmop add nothing where it does not. The
// columns of X are taken in chunks by `workers` workers, which stop at the
// first gap any of them finds.
template <class I>
bool lmop_covers(const csc_view<I>& T, const csc_view<I>& X, unsigned workers = 1) {
    std::atomic<bool> holds{true};
    par_chunks(workers, static_cast<std::size_t>(X.n), 256, [&](unsigned, std::size_t b, std::size_t e) {
        if (!holds.load(std::memory_order_relaxed))
            return;
        for (std::size_t i = b; i < e; ++i) {
            const I* J = X.ir + X.jc[i];
            const I k = X.jc[i + 1] - X.jc[i];
            for (I p = 0; p < k; ++p) {
                const I c = J[p];
                if (!sp_covers(T.jc[c + 1] - T.jc[c], T.ir + T.jc[c], k, J)) {
                    holds.store(false, std::memory_order_relaxed);
                    return;
                }
            }
        }
    });
    return holds.load();
}

// Work of lmop_covers for par_workers: the stored entries of X times its
// largest column count.
template <class I>
std::size_t lmop_covers_work(const csc_view<I>& X) {
    const double w = static_cast<double>(X.jc[X.n]) * static_cast<double>(max_col_nnz(X));
    return w >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(w);
}

// T's pattern copied from S (same shape) by `workers` workers, each a range
// of the stored entries and of the column starts, so that the pages of a new
// output are first touched in parallel (interp_lmop sets the values to 0 the
// same way).
template <class I>
void lmop_copy_pattern(csc_out<I>& T, const csc_view<I>& S, unsigned workers) {
    const std::size_t nnz = static_cast<std::size_t>(S.jc[S.n]), cols = static_cast<std::size_t>(S.n) + 1;
    par_run(workers, [&](unsigned w) {
        const std::size_t b = par_begin(nnz, workers, w), e = par_begin(nnz, workers, w + 1);
        for (std::size_t t = b; t < e; ++t)
            T.ir[t] = S.ir[t];
        const std::size_t cb = par_begin(cols, workers, w), ce = par_begin(cols, workers, w + 1);
        for (std::size_t c = cb; c < ce; ++c)
            T.jc[c] = S.jc[c];
    });
}

// L += v v' on the upper triangle of the packed symmetric block L of order
// j+1 (column q holds rows 0..q): L(p, q) = L(p, q) + v[p] v[q].
template <class I>
void lmop_rank1(double* L, I j, const double* v) {
    for (I q = 0; q <= j; ++q) {
        double* col = L + packed_len(static_cast<uint64_t>(q));
        const double vq = v[q];
        I p = 0;
#if defined(__SSE2_MATH__)
        const __m128d x = _mm_set1_pd(vq);
        for (; p + 2 <= q + 1; p += 2)
            _mm_storeu_pd(col + p, _mm_add_pd(_mm_loadu_pd(col + p), _mm_mul_pd(_mm_loadu_pd(v + p), x)));
#endif
        for (; p <= q; ++p)
            col[p] = col[p] + v[p] * vq;
    }
}

// The block L = A(J, J)^-1 of order k, upper triangle packed, with the
// scratch g and t (k doubles each) and the factor U (k(k+1)/2 doubles).
template <class I>
void lmop_block(double* L, const csc_view<I>& A, const I* J, I k, double* g, double* t, double* U) {
    const uint64_t kk = static_cast<uint64_t>(k);
    const uint64_t len = kk * (kk + 1) / 2;
    for (uint64_t e = 0; e < len; ++e)
        L[e] = 0;
    for (I j = 0; j < k; ++j) {
        const I c = J[j];
        sp_restrict_sorted(g, j + 1, J, A.jc[c + 1] - A.jc[c], A.ir + A.jc[c], A.pr + A.jc[c]);
        invchol_append(U, j, g, t, pivot_schur());
        lmop_rank1(L, j, static_cast<const double*>(U + packed_len(static_cast<uint64_t>(j))));
    }
}

// Row p of the symmetric block L (order k) merged into column c of T:
// T(J[q], c) gains s L(p, q) for every q, the walk of sp_add.
template <class I>
__attribute__((always_inline)) inline void lmop_merge_row(csc_out<I>& T, I c, double s, I k, const I* J, const double* L, I p) {
    const I cnt = T.jc[c + 1] - T.jc[c];
    if (cnt == 0)
        return;
    const I* rows = T.ir + T.jc[c];
    double* vals = T.pr + T.jc[c];
    const double* colp = L + packed_len(static_cast<uint64_t>(p));
    I d = 0;
    for (I q = 0; q < k; ++q) {
        const I r = J[q];
        while (d < cnt && rows[d] < r)
            ++d;
        if (d == cnt)
            return;
        if (rows[d] != r)
            continue;
        const double v = q <= p ? colp[q] : L[packed_len(static_cast<uint64_t>(q)) + p];
        vals[d] = vals[d] + s * v;
        ++d;
    }
}

// The same merge from row p held in full (k doubles): the form in which the
// blocks of a chunk wait for their merges, read in order.
template <class I>
__attribute__((always_inline)) inline void lmop_merge_full(csc_out<I>& T, I c, double s, I k, const I* J,
                                                           const double* row) {
    const I cnt = T.jc[c + 1] - T.jc[c];
    if (cnt == 0)
        return;
    const I* rows = T.ir + T.jc[c];
    double* vals = T.pr + T.jc[c];
    I d = 0;
    for (I q = 0; q < k; ++q) {
        const I r = J[q];
        while (d < cnt && rows[d] < r)
            ++d;
        if (d == cnt)
            return;
        if (rows[d] != r)
            continue;
        const double v = row[q];
        vals[d] = vals[d] + s * v;
        ++d;
    }
}

// The packed symmetric block L of order k written out in full (k by k).
template <class I>
void lmop_unpack(double* full, I k, const double* L) {
    for (I q = 0; q < k; ++q) {
        const double* col = L + packed_len(static_cast<uint64_t>(q));
        for (I p = 0; p <= q; ++p) {
            full[static_cast<std::size_t>(q) * k + p] = col[p];
            full[static_cast<std::size_t>(p) * k + q] = col[p];
        }
    }
}

// Work of a call for par_workers: the stored entries of X times the square
// of its largest column count, a bound of the sum of the cubed counts.
template <class I>
std::size_t lmop_work(const csc_view<I>& X) {
    const double a = static_cast<double>(max_col_nnz(X));
    const double w = static_cast<double>(X.jc[X.n]) * a * a;
    return w >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(w);
}

// Most doubles of blocks held at once on several workers (16 MiB), and most
// pattern columns in one chunk.
constexpr uint64_t lmop_chunk_doubles = uint64_t(1) << 21;
constexpr uint64_t lmop_chunk_columns = uint64_t(1) << 15;

// First T column of merge range w of `workers` over the T columns
// [lo, hi): the ranges hold about equal numbers of T's stored entries.
template <class I>
I lmop_range_begin(const csc_out<I>& T, I lo, I hi, unsigned workers, unsigned w) {
    if (w == 0)
        return lo;
    if (w >= workers)
        return hi;
    const std::size_t base = static_cast<std::size_t>(T.jc[lo]);
    const std::size_t want = base + par_begin(static_cast<std::size_t>(T.jc[hi]) - base, workers, w);
    while (lo < hi) {
        const I mid = lo + (hi - lo) / 2;
        if (static_cast<std::size_t>(T.jc[mid]) < want)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The chunks on several workers. blk holds the per-worker scratch (stride
// `per` doubles), then the block buffer of `cap` doubles, then the offsets
// of the chunk's blocks (lmop_chunk_columns + 1 numbers).
template <class I>
void lmop_parallel(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X, unsigned workers,
                   double* blk, uint64_t per, uint64_t cap, I a) {
    double* buf = blk + per * workers;
    uint64_t* off = reinterpret_cast<uint64_t*>(buf + cap);
    for (I i0 = 0; i0 < X.n;) {
        // The chunk [i0, i1): as many columns as fit (at least one), and the
        // T columns [lo, hi) that its blocks reach.
        I i1 = i0, lo = T.n, hi = 0;
        uint64_t used = 0;
        off[0] = 0;
        while (i1 < X.n && static_cast<uint64_t>(i1 - i0) < lmop_chunk_columns) {
            if (X.jc[i1 + 1] > X.jc[i1]) {
                lo = X.ir[X.jc[i1]] < lo ? X.ir[X.jc[i1]] : lo;
                hi = X.ir[X.jc[i1 + 1] - 1] + 1 > hi ? X.ir[X.jc[i1 + 1] - 1] + 1 : hi;
            }
            const uint64_t kk = static_cast<uint64_t>(X.jc[i1 + 1] - X.jc[i1]);
            const uint64_t len = kk * kk;
            if (i1 > i0 && used + len > cap)
                break;
            used += len;
            ++i1;
            off[i1 - i0] = used;
        }
        if (lo > hi)
            lo = hi;
        const std::size_t cols = static_cast<std::size_t>(i1 - i0);
        par_chunks(workers, cols, 1, [&](unsigned w, std::size_t b, std::size_t e) {
            double* g = blk + per * w;
            double* L = g + 2 * a + packed_len(static_cast<uint64_t>(a));
            for (std::size_t t = b; t < e; ++t) {
                const I i = i0 + static_cast<I>(t);
                const I k = X.jc[i + 1] - X.jc[i];
                lmop_block(L, A, X.ir + X.jc[i], k, g, g + a, g + 2 * a);
                lmop_unpack(buf + off[t], k, static_cast<const double*>(L));
            }
        });
        par_run(workers, [&](unsigned w) {
            const I c0 = lmop_range_begin(T, lo, hi, workers, w), c1 = lmop_range_begin(T, lo, hi, workers, w + 1);
            if (c0 >= c1)
                return;
            for (std::size_t t = 0; t < cols; ++t) {
                const I i = i0 + static_cast<I>(t);
                const I* J = X.ir + X.jc[i];
                const I k = X.jc[i + 1] - X.jc[i];
                // the positions p of J with c0 <= J[p] < c1 (J ascending)
                I p = 0;
                while (p < k && J[p] < c0)
                    ++p;
                const double s = u[i] * u[i];
                for (; p < k && J[p] < c1; ++p)
                    lmop_merge_full(T, J[p], s, k, J,
                                    static_cast<const double*>(buf + off[t] + static_cast<std::size_t>(p) * k));
            }
        });
        i0 = i1;
    }
}

// T has its pattern set; its values are computed here, by `workers` workers,
// holding at most chunk_doubles doubles of blocks at once (or one block).
// One worker uses one scratch block of a(a+1)/2 + a(a+2) doubles, a the
// largest column count of X: the gathered column g, the intermediate t, the
// factor U and the block L. Several workers use one block holding a g, t, U
// and L for each and the blocks of a chunk, in full; when it cannot be had,
// one worker does the work, and when its block fails too the 64-bit builds
// report it and the result is false (T then holds its pattern only).
template <class I>
bool interp_lmop(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X, unsigned workers,
                 uint64_t chunk_doubles = lmop_chunk_doubles) {
    const uint64_t a = static_cast<uint64_t>(max_col_nnz(X));
    if (static_cast<uint64_t>(X.n) < workers)
        workers = static_cast<unsigned>(X.n);
    double* blk = nullptr;
    uint64_t per = 0, cap = 0;
    if (workers > 1) {
        // the workers' regions whole cache lines apart, a line between them
        per = (2 * a + 2 * packed_len(a) + 7) / 8 * 8 + 8;
        uint64_t total = 0;
        for (I i = 0; i < X.n && total < chunk_doubles; ++i)
            total += static_cast<uint64_t>(X.jc[i + 1] - X.jc[i]) * static_cast<uint64_t>(X.jc[i + 1] - X.jc[i]);
        cap = total < chunk_doubles ? total : chunk_doubles;
        if (cap < a * a)
            cap = a * a;
        std::size_t want = mem_bytes(per, sizeof(double));
        want = mem_bytes(workers, want);
        want = mem_add(want, mem_bytes(cap, sizeof(double)));
        want = mem_add(want, mem_bytes(lmop_chunk_columns + 1, sizeof(uint64_t)));
        blk = static_cast<double*>(mem_alloc(want));
        if (!blk)
            workers = 1;
    }
    const std::size_t bytes = mem_add(mem_bytes(packed_len(a), sizeof(double)),
                                      mem_bytes(a, mem_bytes(a + 2, sizeof(double))));
    if (!blk) {
        workers = 1;
        blk = static_cast<double*>(mem_alloc(bytes));
        if (build_traits<I>::tests_alloc && !blk && bytes != 0) {
            mem_report_failure(bytes);
            return false;
        }
    }
    const std::size_t nnz = static_cast<std::size_t>(T.jc[T.n]);
    par_for(workers, nnz, [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t t = b; t < e; ++t)
            T.pr[t] = 0;
    });
    if (workers > 1) {
        lmop_parallel(T, A, u, X, workers, blk, per, cap, static_cast<I>(a));
    } else {
        double* g = blk;
        double* t = g + a;
        double* U = t + a;
        double* L = U + packed_len(a);
        for (I i = 0; i < X.n; ++i) {
            const I* J = X.ir + X.jc[i];
            const I k = X.jc[i + 1] - X.jc[i];
            if (k == 0)
                continue;
            lmop_block(L, A, J, k, g, t, U);
            const double s = u[i] * u[i];
            for (I p = 0; p < k; ++p)
                lmop_merge_row(T, J[p], s, k, J, static_cast<const double*>(L), p);
        }
    }
    mem_free(blk);
    return true;
}
