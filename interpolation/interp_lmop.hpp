// Weighted sum of local inverses: T = sum_i u(i)^2 A(J_i, J_i)^-1 on the
// pattern of T, J_i the rows of column i of the pattern X. Each local inverse
// is accumulated as U U' from the packed inverse Cholesky factor, one
// rank-one update per appended point, and merged into the columns J_i of T.
// The block is symmetric and its mirrored entries receive the same products
// in the same order, so only its upper triangle is accumulated. On one
// worker with SSE2 arithmetic, neighbouring pattern columns of equal counts
// have their blocks computed together, one in each lane (see
// lmop_block_pair), with the bits of each computed alone.
//
// On several workers T's columns are cut into segments, each filled by one
// worker that computes and merges the blocks that reach it in order of
// increasing pattern column, as on one worker (blocks that reach several
// segments are computed once and shared; workers done with their segment
// compute blocks for the others, or take over the upper rows of a long
// walk from some column on). Patterns far from banded take
// rounds small enough for their blocks to stay in the caches instead: the
// blocks of a round are computed side by side, then merged into T by groups
// of T's columns, each T column by one worker in increasing pattern column.
#pragma once

#include "common/build_traits.hpp"
#include "common/large_pages.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"
#include "interpolation/sp_add.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2_MATH__)
#include "common/packed_pair.hpp"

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
// T(J[q], c) gains s L(p, q) for every q, the walk of sp_add. The weight
// type W is that of the caller's s (see lmop_weight).
template <class I, class W>
__attribute__((always_inline)) inline void lmop_merge_row(csc_out<I>& T, I c, W s, I k, const I* J, const double* L, I p) {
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

#if defined(__SSE2_MATH__)
// On one worker, the pattern columns go in fixed pairs (2p, 2p+1); a pair
// whose two columns have the same count k, 1 <= k <= lmop_pair_most, has its
// two blocks computed together in the two lanes of the pair kernels of
// packed_pair.hpp (entry e of the packed block of lane l at double 2e + l),
// each lane with the operations of lmop_block in their order, so each block
// keeps its bits.
constexpr uint64_t lmop_pair_most = 64;

// lmop_rank1 for both lanes: L(p, q) = L(p, q) + v[p] v[q] per lane.
template <class I>
void lmop_rank1_pair(double* L, I j, const double* v) {
    for (I q = 0; q <= j; ++q) {
        double* col = L + pair_off(static_cast<std::size_t>(q));
        const __m128d vq = _mm_loadu_pd(v + 2 * q);
        for (I p = 0; p <= q; ++p)
            _mm_storeu_pd(col + 2 * p, _mm_add_pd(_mm_loadu_pd(col + 2 * p), _mm_mul_pd(_mm_loadu_pd(v + 2 * p), vq)));
    }
}

// The blocks A(J0, J0)^-1 and A(J1, J1)^-1, both of order k, in the two
// lanes of L, with the pair scratch g and t (2k doubles each) and U
// (k(k+1) doubles).
template <class I>
void lmop_block_pair(double* L, const csc_view<I>& A, const I* J0, const I* J1, I k, double* g, double* t,
                     double* U) {
    const std::size_t len = pair_off(static_cast<std::size_t>(k));
    for (std::size_t e = 0; e < len; ++e)
        L[e] = 0;
    for (I j = 0; j < k; ++j) {
        const I c0 = J0[j], c1 = J1[j];
        sp_restrict_sorted<I, 2>(g, j + 1, J0, A.jc[c0 + 1] - A.jc[c0], A.ir + A.jc[c0], A.pr + A.jc[c0]);
        sp_restrict_sorted<I, 2>(g + 1, j + 1, J1, A.jc[c1 + 1] - A.jc[c1], A.ir + A.jc[c1], A.pr + A.jc[c1]);
        invchol_append_pair(U, j, static_cast<const double*>(g), t);
        lmop_rank1_pair(L, j, static_cast<const double*>(U + pair_off(static_cast<std::size_t>(j))));
    }
}

// lmop_block_pair in a pair region for counts up to pb: g and t (2 pb
// doubles each), U, then L (pair_off(pb) doubles each). Returns L.
template <class I>
double* lmop_block_pair_in(double* region, uint64_t pb, const csc_view<I>& A, const I* J0, const I* J1, I k) {
    double* g = region;
    double* t = g + 2 * pb;
    double* U = t + 2 * pb;
    double* L = U + pair_off(static_cast<std::size_t>(pb));
    lmop_block_pair(L, A, J0, J1, k, g, t, U);
    return L;
}

// lmop_merge_row from lane L of a pair block (its entry e at L[2e]).
template <class I>
__attribute__((always_inline)) inline void lmop_merge_row_lane(csc_out<I>& T, I c, double s, I k, const I* J,
                                                                const double* L, I p) {
    const I cnt = T.jc[c + 1] - T.jc[c];
    if (cnt == 0)
        return;
    const I* rows = T.ir + T.jc[c];
    double* vals = T.pr + T.jc[c];
    const double* colp = L + pair_off(static_cast<std::size_t>(p));
    I d = 0;
    for (I q = 0; q < k; ++q) {
        const I r = J[q];
        while (d < cnt && rows[d] < r)
            ++d;
        if (d == cnt)
            return;
        if (rows[d] != r)
            continue;
        const double v = q <= p ? colp[2 * q] : L[pair_off(static_cast<std::size_t>(q)) + 2 * p];
        vals[d] = vals[d] + s * v;
        ++d;
    }
}

// Whether pattern columns i and i+1 go through the pair kernels.
template <class I>
bool lmop_is_pair(const csc_view<I>& X, I i) {
    if (i % 2 != 0 || i + 1 >= X.n)
        return false;
    const I k = X.jc[i + 1] - X.jc[i];
    return k > 0 && static_cast<uint64_t>(k) <= lmop_pair_most && X.jc[i + 2] - X.jc[i + 1] == k;
}
#endif

// Work of a call for par_workers: the stored entries of X times the square
// of its largest column count, a bound of the sum of the cubed counts.
template <class I>
std::size_t lmop_work(const csc_view<I>& X) {
    const double a = static_cast<double>(max_col_nnz(X));
    const double w = static_cast<double>(X.jc[X.n]) * a * a;
    return w >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(w);
}

// Most doubles of blocks held at once on several workers (16 MiB); per
// worker, most doubles of blocks in one round (1 MiB: a round's blocks stay
// in the shared cache between their computation and their merges, and a
// round is long enough for its two waits to cost little) and most pattern
// columns in one round; merge groups per worker in a round.
constexpr uint64_t lmop_chunk_doubles = uint64_t(1) << 21;
constexpr uint64_t lmop_round_doubles = uint64_t(1) << 17;
constexpr uint64_t lmop_round_columns = 1024;
constexpr unsigned lmop_round_groups = 4;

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

// One round of the several-worker path: the pattern columns [i0, i1), the
// offsets of their packed blocks in the round buffer (off[t] for column
// i0 + t, off[i1 - i0] the doubles used), the T columns [lo, hi) that the
// blocks reach, and for the merges' search: reach[t] the largest last row
// of the columns up to i0 + t, from[t] the smallest first row of the
// columns from i0 + t on (both never decrease with t).
template <class I>
struct lmop_round {
    I i0, i1, lo, hi;
    uint64_t* off;
    uint64_t* reach;
    uint64_t* from;
};

// The positions [p0, p1) of the rows of J (k of them, ascending) in
// [c0, c1); false when there are none.
template <class I>
bool lmop_rows_in(const I* J, I k, I c0, I c1, I& p0, I& p1) {
    if (k == 0 || J[k - 1] < c0 || J[0] >= c1)
        return false;
    p0 = J[0] >= c0 ? 0 : static_cast<I>(std::lower_bound(J, J + k, c0) - J);
    if (J[p0] >= c1)
        return false;
    p1 = J[k - 1] < c1 ? k : static_cast<I>(std::lower_bound(J + p0, J + k, c1) - J);
    return true;
}

// Lane l of a pair block (its entry e at L[2e + l], L pointing at lane l's
// first entry) copied to the plain packed block B of len entries.
inline void lmop_lane_copy(double* B, const double* L, uint64_t len) {
    for (uint64_t d = 0; d < len; ++d)
        B[d] = L[2 * d];
}

// Doubles a packed block of order k takes in a round buffer: a multiple of
// a cache line, so that blocks written by different workers share none.
inline uint64_t lmop_round_len(uint64_t k) {
    return (packed_len(k) + 7) / 8 * 8;
}

// The round that starts at pattern column i0: as many columns as fit in cap
// doubles and `most` columns (at least one).
template <class I>
void lmop_plan_round(lmop_round<I>& r, const csc_view<I>& X, I i0, uint64_t cap, uint64_t most) {
    I i1 = i0, lo = X.m, hi = 0;
    uint64_t used = 0;
    r.off[0] = 0;
    uint64_t reach = 0;
    while (i1 < X.n && static_cast<uint64_t>(i1 - i0) < most) {
        const I k = X.jc[i1 + 1] - X.jc[i1];
        const uint64_t len = lmop_round_len(static_cast<uint64_t>(k));
        if (i1 > i0 && used + len > cap)
            break;
        if (k > 0) {
            lo = X.ir[X.jc[i1]] < lo ? X.ir[X.jc[i1]] : lo;
            hi = X.ir[X.jc[i1 + 1] - 1] + 1 > hi ? X.ir[X.jc[i1 + 1] - 1] + 1 : hi;
            const uint64_t last = static_cast<uint64_t>(X.ir[X.jc[i1 + 1] - 1]);
            reach = last > reach ? last : reach;
        }
        r.reach[i1 - i0] = reach;
        used += len;
        ++i1;
        r.off[i1 - i0] = used;
    }
    uint64_t from = static_cast<uint64_t>(X.m);
    for (I i = i1; i > i0; --i) {
        if (X.jc[i] > X.jc[i - 1]) {
            const uint64_t first = static_cast<uint64_t>(X.ir[X.jc[i - 1]]);
            from = first < from ? first : from;
        }
        r.from[i - 1 - i0] = from;
    }
    r.i0 = i0;
    r.i1 = i1;
    r.lo = lo < hi ? lo : hi;
    r.hi = hi;
}

// The several-worker path, on one team. The pattern columns are taken in
// rounds; in each, the members compute the round's blocks (packed, each
// member its own part first, then the others'), wait for each other, then
// merge them into groups of T's columns (handed out as members finish):
// every T column by one member, the round's blocks in order of increasing
// pattern column, as on one worker. blk holds the members' scratch (stride
// `per` doubles: g, t, U, L), then the round buffer of `cap` doubles, then
// two sets of tables (off, reach, from) of `most` + 1 numbers, for the
// round being merged and the next one.
template <class I>
void lmop_parallel(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X, unsigned workers,
                   double* blk, uint64_t per, uint64_t cap, uint64_t most, I a, double* pairs, uint64_t pair_per,
                   uint64_t pb) {
#if !defined(__SSE2_MATH__)
    (void)pair_per;
    (void)pb;
#endif
    double* buf = blk + per * workers;
    lmop_round<I> round[2];
    uint64_t* tables = reinterpret_cast<uint64_t*>(buf + cap);
    for (unsigned r = 0; r < 2; ++r) {
        round[r].off = tables + (3 * r) * (most + 1);
        round[r].reach = tables + (3 * r + 1) * (most + 1);
        round[r].from = tables + (3 * r + 2) * (most + 1);
    }
    lmop_plan_round(round[0], X, I(0), cap, most);
    // blocks of about 4096 flops or more per hand-out
    const uint64_t aa = static_cast<uint64_t>(a);
    std::size_t grain = aa * aa * aa >= 4096 ? 1 : static_cast<std::size_t>(4096 / (aa * aa * aa + 1) + 1);
    // with pair scratch, hand-outs of whole pairs: an even number of
    // columns, the parts cut at even pattern columns
    if (pairs)
        grain += grain & 1;
    // The blocks of a round are cut into one part per member, by doubles:
    // a member computes its own part first, so that it writes the same part
    // of the buffer round after round (it stays in its cache), then helps
    // with the others' parts: part[m].next is the next block of part m,
    // part[m].end its end.
    struct alignas(64) lmop_part {
        std::atomic<std::size_t> next;
        std::size_t end;
    };
    lmop_part part[par_most];
    const auto cut = [&](const lmop_round<I>& R, unsigned size) {
        const std::size_t cols = static_cast<std::size_t>(R.i1 - R.i0);
        std::size_t t = 0;
        for (unsigned m = 0; m < size; ++m) {
            const uint64_t want = par_begin(static_cast<std::size_t>(R.off[cols]), size, m + 1);
            const std::size_t b = t;
            while (t < cols && (m + 1 == size || R.off[t] < want))
                ++t;
            if (pairs && t < cols && (static_cast<std::size_t>(R.i0) + t) % 2 != 0)
                ++t;
            part[m].next.store(b, std::memory_order_relaxed);
            part[m].end = t;
        }
    };
    std::atomic<std::size_t> next_group{0};
    const std::size_t nnz = static_cast<std::size_t>(T.jc[T.n]);
    par_team(workers, [&](const par_member& me) {
        const unsigned groups = me.size == 1 ? 1 : lmop_round_groups * me.size;
        double* g = blk + per * me.index;
        double* L = g + 2 * a + packed_len(static_cast<uint64_t>(a));
#if defined(__SSE2_MATH__)
        double* pg = pairs ? pairs + pair_per * me.index : nullptr;
#endif
        // T's values set to 0 by ranges, so that the pages of a new output are
        // first touched in parallel
        const std::size_t b0 = par_begin(nnz, me.size, me.index), e0 = par_begin(nnz, me.size, me.index + 1);
        for (std::size_t t = b0; t < e0; ++t)
            T.pr[t] = 0;
        if (me.index == 0)
            cut(round[0], me.size);
        me.sync();
        for (unsigned r = 0;; r ^= 1) {
            const lmop_round<I>& R = round[r];
            const std::size_t cols = static_cast<std::size_t>(R.i1 - R.i0);
            if (cols == 0)
                break;
            if (me.index == 0)
                next_group.store(0, std::memory_order_relaxed);
            for (unsigned v = 0; v < me.size; ++v) {
                lmop_part& P = part[(me.index + v) % me.size];
                for (;;) {
                    const std::size_t b = P.next.fetch_add(grain, std::memory_order_relaxed);
                    if (b >= P.end)
                        break;
                    const std::size_t e = P.end - b < grain ? P.end : b + grain;
                    for (std::size_t t = b; t < e; ++t) {
                        const I i = R.i0 + static_cast<I>(t);
                        const I k = X.jc[i + 1] - X.jc[i];
                        if (k == 0)
                            continue;
#if defined(__SSE2_MATH__)
                        // a pair within the hand-out: both blocks in the two
                        // lanes (the bits of each alone), then each lane
                        // copied to its column's place in the round buffer
                        if (pg && t + 1 < e && lmop_is_pair(X, i)) {
                            const double* pL = lmop_block_pair_in(pg, pb, A, X.ir + X.jc[i], X.ir + X.jc[i + 1], k);
                            const uint64_t len = packed_len(static_cast<uint64_t>(k));
                            lmop_lane_copy(buf + R.off[t], pL, len);
                            lmop_lane_copy(buf + R.off[t + 1], pL + 1, len);
                            ++t;
                            continue;
                        }
#endif
                        lmop_block(L, A, X.ir + X.jc[i], k, g, g + a, g + 2 * a);
                        double* B = buf + R.off[t];
                        for (uint64_t d = 0, n = packed_len(static_cast<uint64_t>(k)); d < n; ++d)
                            B[d] = L[d];
                    }
                }
            }
            me.sync();
            if (me.index == 0) {
                lmop_plan_round(round[r ^ 1], X, R.i1, cap, most);
                cut(round[r ^ 1], me.size);
            }
            for (;;) {
                const std::size_t gi = next_group.fetch_add(1, std::memory_order_relaxed);
                if (gi >= groups)
                    break;
                const I c0 = lmop_range_begin(T, R.lo, R.hi, groups, static_cast<unsigned>(gi));
                const I c1 = lmop_range_begin(T, R.lo, R.hi, groups, static_cast<unsigned>(gi) + 1);
                if (c0 >= c1)
                    continue;
                // the columns that may reach [c0, c1): from the first whose
                // rows reach c0 to the last before those that start at c1
                std::size_t t0 = 0, t1 = cols;
                while (t0 < t1) {
                    const std::size_t mid = t0 + (t1 - t0) / 2;
                    if (R.reach[mid] < static_cast<uint64_t>(c0))
                        t0 = mid + 1;
                    else
                        t1 = mid;
                }
                std::size_t tend = cols;
                t1 = t0;
                while (t1 < tend) {
                    const std::size_t mid = t1 + (tend - t1) / 2;
                    if (R.from[mid] < static_cast<uint64_t>(c1))
                        t1 = mid + 1;
                    else
                        tend = mid;
                }
                for (std::size_t t = t0; t < t1; ++t) {
                    const I i = R.i0 + static_cast<I>(t);
                    const I* J = X.ir + X.jc[i];
                    const I k = X.jc[i + 1] - X.jc[i];
                    I p0 = 0, p1 = 0;
                    if (!lmop_rows_in(J, k, c0, c1, p0, p1))
                        continue;
                    const double s = u[i] * u[i];
                    const double* B = buf + R.off[t];
                    for (I p = p0; p < p1; ++p)
                        lmop_merge_row(T, J[p], s, k, J, B, p);
                }
            }
            me.sync();
        }
    });
}

// ------------------------------------------ segments of T's columns
//
// The other several-worker path. T's columns are cut into contiguous
// segments of about equal estimated work, one per worker. Segments are
// handed out from the last one down; the worker of a segment walks, in
// increasing pattern column, the columns whose rows meet the segment, and
// merges into T only the rows that fall in it: every entry of T gets its
// additions from one worker in increasing pattern column, each block merged
// right after it is computed, while it is in L1. A column whose rows meet
// several segments is computed in the segment of its last row, which keeps
// the block in a shared slot and flags it; the lower segments merge from
// the slot when their walk reaches the column. Waits point only to higher
// segments, handed out earlier, so every wait ends. Past the slots' budget
// a column is computed in each segment it meets. Each block has the bits of
// lmop_block (or of one lane of lmop_block_pair), wherever it is computed.

// Most doubles of shared slots (64 MiB); buckets of T's columns for the
// cuts.
constexpr uint64_t lmop_slot_doubles = uint64_t(1) << 23;
constexpr uint64_t lmop_buckets = 4096;
constexpr uint64_t lmop_no_slot = ~uint64_t(0);
static_assert(par_most <= 65536, "segments are numbered in 16 bits");

// The cuts and the shared slots: segment w has T's columns [cut[w],
// cut[w+1]) and walks the pattern columns [first[w], end[w]); slot[i] is
// the offset of column i's shared block (lmop_no_slot: none), ready[i] its
// flag; total is the estimated work, dup the part of it done more than
// once.
template <class I>
struct lmop_plan {
    unsigned segs;
    I cut[par_most + 1];
    I first[par_most];
    I end[par_most];
    uint64_t* slot;
    par_flag* ready;
    double* weight;  // per bucket of T's columns (lmop_buckets)
    uint16_t* seg_of; // per bucket: its segment (the cuts fall between buckets)
    unsigned shift;  // T column r is in bucket r >> shift
    uint64_t used, want; // doubles of the slots, and those all spanning columns would take
    double total, dup;
    bool far; // the walks would be much longer than the pattern
};

// Help for slow segments. A worker with no segment left computes blocks of
// the segments still walked, from the top of their walks down, while their
// workers go up: only blocks of columns computed in that segment (its last
// row there), each into its shared slot or, when it has none, into the
// pool. claim[i] tells who computes column i's block: free, the segment's
// worker (mine), a helper (taken, then done). The segment's worker still
// merges every block into T in increasing pattern column, so the sums are
// those of one worker; the block's bits are those of lmop_block wherever
// it is computed. Per segment: its worker's column (at) and the helpers'
// next column less one (top), a cache line apart from the others.
//
// A worker with nothing to help splits a segment's walk while it is long
// enough, up to lmop_splits times: split n asks for the upper T columns
// [cm, hi) of those the segment's worker still merges, [cut[w], hi)
// (ask[n]: 0 open, 1 closed, cm + 2 asked); the segment's worker, at the
// top of its next column j (or at the end of its walk, j = end), stops
// merging rows >= cm and publishes j and hi (from[n], upto[n], then the
// flag go[n]). The splitter walks the columns from j on that meet
// [cm, hi) in increasing pattern column, merging only those rows: every
// entry of T still gets its additions in increasing pattern column from
// one worker at a time, the owner's before j, the splitter's from j on
// (the flag orders them). The splitter's blocks:
// those computed above, from their slots (flags of higher segments, as the
// owner waits for them) or computed by itself; those computed in the
// segment, claimed as a helper claims them (into the slot or the pool) or,
// when the owner has the claim, from the slot it fills, or computed by
// itself where the block has no slot (or the pool is full). Waits: the
// splitter for the owner's next column (the owner waits only as before),
// for slots of higher segments and for blocks that the owner or a helper
// is computing without waiting; the owner for blocks a splitter computes
// without waiting. So every wait still ends.
constexpr uint32_t lmop_free = 0, lmop_mine = 1, lmop_taken = 2, lmop_done = 3;
constexpr uint64_t lmop_open = 0, lmop_closed = 1;
constexpr unsigned lmop_splits = 3;

template <class I>
struct alignas(64) lmop_seg_help {
    // the helpers' compare-exchanges on top a line apart from at and ask,
    // which the segment's worker writes and reads at every column
    alignas(64) std::atomic<I> top;
    alignas(64) std::atomic<I> at;
    std::atomic<I> hi{0};         // the owner's rows end here (cut[w+1] before a split)
    std::atomic<unsigned> n{0};   // splits answered
    std::atomic<uint64_t> ask[lmop_splits] = {};
    std::atomic<I> from[lmop_splits] = {};
    std::atomic<I> upto[lmop_splits] = {};
    par_flag go[lmop_splits];
};

template <class I>
struct lmop_help {
    std::atomic<uint32_t>* claim; // per pattern column
    uint64_t* off;                // per pattern column: its block in the pool, when a helper computed it there
    double* pool;
    uint64_t cap;                 // doubles of the pool
    bool slow = false;            // tests: the segments' workers yield before each block they may compute
    bool split_first = false;     // tests: idle workers split segments before helping them
    // the helpers' additions a line apart from the fields above, which the
    // segments' workers read at every column
    alignas(64) std::atomic<uint64_t> used{0};
    lmop_seg_help<I> seg[par_most];
};

// Most columns that the walks of `segs` segments may take over a pattern of
// c columns before the pattern counts as far from banded.
inline double lmop_most_walk(uint64_t c, unsigned segs) {
    return 4.0 * static_cast<double>(c) + 1024.0 * segs;
}

// The weight s = u(i)^2 of a column's merges as the one-worker loop holds
// it: with x87 arithmetic the product stays in an extended register there,
// so the segments' walks, whose s lives across calls, hold it as an
// extended number to give the same sums.
#if defined(__SSE2_MATH__)
using lmop_weight = double;
#else
using lmop_weight = long double;
#endif

// Estimated work of a column of k rows: the block (about k^3 / 2
// multiply-adds and the gathers), and the merge of its rows (each a walk of
// the T column, of cnt entries).
inline double lmop_block_work(double k) {
    return 0.5 * k * k * k + 4 * k * k;
}
inline double lmop_merge_work(double k, double cnt) {
    return k * (cnt + k);
}

// Plans `segs` segments with at most `cap` doubles of slots: the work of
// each column is counted at its last row (where it is computed) and its
// merges at its middle row, summed by buckets of T's columns; the cuts
// split the sum evenly.
template <class I>
void lmop_make_plan(lmop_plan<I>& P, const csc_out<I>& T, const csc_view<I>& X, unsigned segs, uint64_t cap) {
    const uint64_t n = static_cast<uint64_t>(T.n);
    unsigned sh = 0;
    while ((n - 1) >> sh >= lmop_buckets)
        ++sh;
    const uint64_t nb = ((n - 1) >> sh) + 1;
    P.segs = segs;
    P.shift = sh;
    double* wt = P.weight;
    for (uint64_t b = 0; b < nb; ++b)
        wt[b] = 0;
    double total = 0;
    for (I i = 0; i < X.n; ++i) {
        const I k = X.jc[i + 1] - X.jc[i];
        if (k == 0)
            continue;
        const I* J = X.ir + X.jc[i];
        const I mid = J[k / 2];
        const double wb = lmop_block_work(static_cast<double>(k));
        const double wm = lmop_merge_work(static_cast<double>(k), static_cast<double>(T.jc[mid + 1] - T.jc[mid]));
        const uint64_t blo = static_cast<uint64_t>(J[0]) >> sh, bhi = static_cast<uint64_t>(J[k - 1]) >> sh;
        wt[bhi] += wb;
        wt[static_cast<uint64_t>(mid) >> sh] += wm;
        total += wb + wm;
        // the buckets of the first and last rows, for the pass below
        P.slot[i] = blo << 32 | bhi;
    }
    // cut w at the first bucket where the running sum passes w / segs of
    // the total, or before it when that is nearer
    P.cut[0] = 0;
    double sum = 0;
    uint64_t b = 0;
    for (unsigned w = 1; w < segs; ++w) {
        const double share = total * w / segs;
        const uint64_t b0 = b;
        while (b < nb && sum + wt[b] <= share)
            sum += wt[b++];
        if (b < nb && share - sum > sum + wt[b] - share)
            sum += wt[b++];
        for (uint64_t q = b0; q < b; ++q)
            P.seg_of[q] = static_cast<uint16_t>(w - 1);
        P.cut[w] = static_cast<I>(b << sh < n ? b << sh : n);
    }
    for (uint64_t q = b; q < nb; ++q)
        P.seg_of[q] = static_cast<uint16_t>(segs - 1);
    P.cut[segs] = T.n;
    for (unsigned w = 0; w < segs; ++w) {
        P.first[w] = X.n;
        P.end[w] = 0;
    }
    uint64_t used = 0, want = 0;
    double dup = 0;
    // visits of columns by segments: past the bound the pattern is far from
    // banded and the plan stops (far)
    const double most_visits = lmop_most_walk(static_cast<uint64_t>(X.n), segs);
    double visits = 0;
    P.far = false;
    for (I i = 0; i < X.n; ++i) {
        const I k = X.jc[i + 1] - X.jc[i];
        const uint64_t bb = P.slot[i];
        P.slot[i] = lmop_no_slot;
        if (k == 0)
            continue;
        const unsigned lo = P.seg_of[bb >> 32];
        const unsigned hi = P.seg_of[bb & 0xffffffffu];
        visits += hi - lo + 1;
        if (visits > most_visits) {
            P.far = true;
            return;
        }
        for (unsigned w = lo; w <= hi; ++w) {
            if (P.first[w] == X.n)
                P.first[w] = i;
            P.end[w] = i + 1;
        }
        if (lo == hi)
            continue;
        const uint64_t len = lmop_round_len(static_cast<uint64_t>(k));
        want += len;
        if (used + len <= cap) {
            P.slot[i] = used;
            new (P.ready + i) par_flag;
            used += len;
        } else {
            dup += (hi - lo) * lmop_block_work(static_cast<double>(k));
        }
    }
    double walk = 0;
    for (unsigned w = 0; w < segs; ++w)
        walk += P.first[w] < P.end[w] ? static_cast<double>(P.end[w] - P.first[w]) : 0.0;
    P.used = used;
    P.want = want;
    P.total = total;
    P.dup = dup;
    P.far = walk > most_visits;
}

// Claims column i for the segment's worker when no helper has it.
template <class I>
bool lmop_try_take(lmop_help<I>& H, I i) {
    uint32_t s = lmop_free;
    return H.claim[i].compare_exchange_strong(s, lmop_mine, std::memory_order_acq_rel);
}

// Column i's claim once no helper is computing its block (never taken
// for long: a helper computes without waiting).
template <class I>
uint32_t lmop_claim_after_helper(lmop_help<I>& H, I i) {
    uint32_t s = H.claim[i].load(std::memory_order_acquire);
    for (unsigned poll = 1; s == lmop_taken; ++poll) {
        if (poll % par_barrier::par_yield_every == 0)
            sched_yield();
        else
            par_barrier::par_pause();
        s = H.claim[i].load(std::memory_order_acquire);
    }
    return s;
}

// The block of column i that a helper has computed (claim done): in its
// slot, or in the pool when it has none.
template <class I>
const double* lmop_helped_block(const lmop_help<I>& H, I i, const double* buf, uint64_t slot) {
    return slot != lmop_no_slot ? buf + slot : H.pool + H.off[i];
}

// The block of column i, computed in this segment, for its worker: null
// when the worker computes it (claimed), else the block a helper computed
// (waited for).
template <class I>
const double* lmop_take(lmop_help<I>& H, I i, const double* buf, uint64_t slot) {
    if (H.slow)
        for (int y = 0; y < 4; ++y)
            sched_yield();
    for (;;) {
        if (lmop_try_take(H, i))
            return nullptr;
        if (lmop_claim_after_helper(H, i) == lmop_done)
            return lmop_helped_block(H, i, buf, slot);
        // released by a helper whose pool ran out: claim it again
    }
}

// The walk of segment w. g holds the worker's g, t, U and L (as in one
// worker's scratch, a the largest count); pg, when not null, its pair
// scratch for counts up to pb; buf the shared slots. It starts on a cache
// line, as lmop_serial does, so that its merge loops keep their speed
// whatever code comes before them.
template <class I>
__attribute__((aligned(64))) void lmop_own(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X, const lmop_plan<I>& P,
              unsigned w, double* g, I a, double* pg, I pb, double* buf, lmop_help<I>& H) {
#if !defined(__SSE2_MATH__)
    (void)pg;
    (void)pb;
#endif
    const I c0 = P.cut[w], c1 = P.cut[w + 1];
    // T's values of the segment set to 0 by the worker that fills them, so
    // that the pages of a new output are first touched there
    for (I e = T.jc[c0]; e < T.jc[c1]; ++e)
        T.pr[e] = 0;
    if (c0 == c1) {
        H.seg[w].at.store(P.end[w], std::memory_order_relaxed);
        return;
    }
    double* L = g + 2 * a + packed_len(static_cast<uint64_t>(a));
    const I e = P.end[w];
    lmop_seg_help<I>& S = H.seg[w];
    // rows merged here: [c0, hi), hi lowered by each split
    I hi = c1;
    unsigned n = 0;
    // the next column from i on whose rows meet [c0, hi)
    const auto next = [&](I i, I& p0, I& p1) {
        for (; i < e; ++i)
            if (lmop_rows_in(X.ir + X.jc[i], X.jc[i + 1] - X.jc[i], c0, hi, p0, p1))
                return i;
        return e;
    };
    I p0 = 0, p1 = 0;
    I i = next(P.first[w], p0, p1);
    while (i < e) {
        S.at.store(i, std::memory_order_relaxed);
        if (n < lmop_splits) {
            const uint64_t ask = S.ask[n].load(std::memory_order_acquire);
            if (ask > lmop_closed) {
                // a split: the rows [cm, hi) go to the splitter from column i on
                S.from[n].store(i, std::memory_order_relaxed);
                S.upto[n].store(hi, std::memory_order_relaxed);
                hi = static_cast<I>(ask - 2) < hi ? static_cast<I>(ask - 2) : hi;
                S.hi.store(hi, std::memory_order_relaxed);
                S.n.store(n + 1, std::memory_order_release);
                S.go[n].set();
                ++n;
                i = next(i, p0, p1);
                continue;
            }
        }
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        const lmop_weight s = static_cast<lmop_weight>(u[i]) * u[i];
        const bool last = J[k - 1] < c1; // the block is computed here
        const uint64_t off = P.slot[i];
        const double* ready = nullptr;
        if (!last && off != lmop_no_slot) {
            P.ready[i].wait();
            ready = buf + off;
        } else if (last) {
            ready = lmop_take(H, i, buf, off);
        }
        if (ready) {
            for (I p = p0; p < p1; ++p)
                lmop_merge_row(T, J[p], s, k, J, ready, p);
            i = next(i + 1, p0, p1);
            continue;
        }
        I q0 = 0, q1 = 0;
        const I i2 = next(i + 1, q0, q1);
#if defined(__SSE2_MATH__)
        // the next column of the walk, of the same count, also computed
        // here (and not by a helper): both blocks in the two lanes
        if (pg && i2 < e && k <= pb && X.jc[i2 + 1] - X.jc[i2] == k) {
            const I* J2 = X.ir + X.jc[i2];
            const bool last2 = J2[k - 1] < c1;
            const uint64_t off2 = P.slot[i2];
            if ((last2 && lmop_try_take(H, i2)) || (!last2 && off2 == lmop_no_slot)) {
                const double* pL = lmop_block_pair_in(pg, static_cast<uint64_t>(pb), A, J, J2, k);
                const uint64_t len = packed_len(static_cast<uint64_t>(k));
                if (last && off != lmop_no_slot) {
                    lmop_lane_copy(buf + off, pL, len);
                    P.ready[i].set();
                }
                if (last2 && off2 != lmop_no_slot) {
                    lmop_lane_copy(buf + off2, pL + 1, len);
                    P.ready[i2].set();
                }
                for (I p = p0; p < p1; ++p)
                    lmop_merge_row_lane(T, J[p], s, k, J, pL, p);
                const double s2 = u[i2] * u[i2];
                for (I p = q0; p < q1; ++p)
                    lmop_merge_row_lane(T, J2[p], s2, k, J2, pL + 1, p);
                i = next(i2 + 1, p0, p1);
                continue;
            }
        }
#endif
        const bool shared = last && off != lmop_no_slot;
        double* B = shared ? buf + off : L;
        lmop_block(B, A, J, k, g, g + a, g + 2 * a);
        if (shared)
            P.ready[i].set();
        for (I p = p0; p < p1; ++p)
            lmop_merge_row(T, J[p], s, k, J, static_cast<const double*>(B), p);
        i = i2;
        p0 = q0;
        p1 = q1;
    }
    S.at.store(e, std::memory_order_relaxed);
    uint64_t ask = lmop_open;
    if (n < lmop_splits && !S.ask[n].compare_exchange_strong(ask, lmop_closed, std::memory_order_acq_rel)) {
        // asked after the last column: the splitter has nothing to merge
        S.from[n].store(e, std::memory_order_relaxed);
        S.upto[n].store(hi, std::memory_order_relaxed);
        S.go[n].set();
    }
}

// Column i's block (rows J, k of them), which the caller has claimed
// (taken), computed into its slot or, when it has none, into the pool,
// and marked done; null, the claim given back, when the pool is full.
template <class I>
const double* lmop_fill_taken(const csc_view<I>& A, const lmop_plan<I>& P, lmop_help<I>& H, I i, const I* J, I k,
                              double* g, I a, double* buf) {
    const uint64_t slot = P.slot[i];
    double* B = nullptr;
    if (slot != lmop_no_slot) {
        B = buf + slot;
    } else {
        const uint64_t len = lmop_round_len(static_cast<uint64_t>(k));
        const uint64_t o = H.used.fetch_add(len, std::memory_order_relaxed);
        if (o + len > H.cap) {
            H.claim[i].store(lmop_free, std::memory_order_release);
            return nullptr;
        }
        H.off[i] = o;
        B = H.pool + o;
    }
    lmop_block(B, A, J, k, g, g + a, g + 2 * a);
    H.claim[i].store(lmop_done, std::memory_order_release);
    if (slot != lmop_no_slot)
        P.ready[i].set();
    return B;
}

#if defined(__SSE2_MATH__)
// Whether pattern columns j and j + 1 are both computed in the segment of
// T columns [c0, c1) (their last rows there) and have the same count, at
// most pb: a helper then computes their blocks together, one in each lane.
template <class I>
bool lmop_help_pair(const csc_view<I>& X, I j, I c0, I c1, I pb) {
    const I k = X.jc[j + 1] - X.jc[j];
    if (k == 0 || k > pb || X.jc[j + 2] - X.jc[j + 1] != k)
        return false;
    const I l0 = X.ir[X.jc[j + 1] - 1], l1 = X.ir[X.jc[j + 2] - 1];
    return l0 >= c0 && l0 < c1 && l1 >= c0 && l1 < c1;
}

// A helper's pair: columns i and i + 1 (see lmop_help_pair), taken from the
// top of segment w's walk. Claims i + 1, then i, as a lone helper would
// claim them; computes both blocks in the lanes of the pair scratch pg
// (counts up to pb), each copied to its slot or the pool, then marks them
// done. Where only i + 1 could be claimed it is computed alone. False when
// the pool ran out (claims given back); `met` set when the segment's worker
// holds a claim (the helpers then leave the segment).
template <class I>
bool lmop_fill_pair(const csc_view<I>& A, const csc_view<I>& X, const lmop_plan<I>& P, lmop_help<I>& H, I i,
                    double* g, I a, double* pg, I pb, double* buf, bool& met) {
    const I j = i + 1, k = X.jc[i + 1] - X.jc[i];
    const uint64_t si = P.slot[i], sj = P.slot[j], len = lmop_round_len(static_cast<uint64_t>(k));
    const uint64_t need = (si == lmop_no_slot ? len : 0) + (sj == lmop_no_slot ? len : 0);
    if (need > 0 && (!H.pool || H.used.load(std::memory_order_relaxed) + need > H.cap))
        return false;
    uint32_t f = lmop_free;
    if (!H.claim[j].compare_exchange_strong(f, lmop_taken, std::memory_order_acq_rel)) {
        met = true;
        return true;
    }
    f = lmop_free;
    if (!H.claim[i].compare_exchange_strong(f, lmop_taken, std::memory_order_acq_rel)) {
        met = true;
        return lmop_fill_taken(A, P, H, j, X.ir + X.jc[j], k, g, a, buf) != nullptr;
    }
    const uint64_t o = need > 0 ? H.used.fetch_add(need, std::memory_order_relaxed) : 0;
    if (o + need > H.cap && need > 0) {
        H.claim[j].store(lmop_free, std::memory_order_release);
        H.claim[i].store(lmop_free, std::memory_order_release);
        return false;
    }
    double* Bi = si != lmop_no_slot ? buf + si : H.pool + o;
    double* Bj = sj != lmop_no_slot ? buf + sj : H.pool + o + (si == lmop_no_slot ? len : 0);
    if (si == lmop_no_slot)
        H.off[i] = static_cast<uint64_t>(Bi - H.pool);
    if (sj == lmop_no_slot)
        H.off[j] = static_cast<uint64_t>(Bj - H.pool);
    const double* pL = lmop_block_pair_in(pg, static_cast<uint64_t>(pb), A, X.ir + X.jc[i], X.ir + X.jc[j], k);
    lmop_lane_copy(Bi, pL, packed_len(static_cast<uint64_t>(k)));
    lmop_lane_copy(Bj, pL + 1, packed_len(static_cast<uint64_t>(k)));
    H.claim[j].store(lmop_done, std::memory_order_release);
    H.claim[i].store(lmop_done, std::memory_order_release);
    if (sj != lmop_no_slot)
        P.ready[j].set();
    if (si != lmop_no_slot)
        P.ready[i].set();
    return true;
}
#endif

// A helper on segment w: computes, from the top of its walk down, the
// blocks of the columns computed there, until it meets the segment's
// worker, two neighbouring columns of the same count together where pg
// (its pair scratch for counts up to pb) is not null. g is the helper's g,
// t and U (a the largest count). False when the pool ran out (the helper
// then stops helping).
template <class I>
bool lmop_assist_segment(const csc_view<I>& A, const csc_view<I>& X, const lmop_plan<I>& P, lmop_help<I>& H,
                         unsigned w, double* g, I a, double* pg, I pb, double* buf) {
#if !defined(__SSE2_MATH__)
    (void)pg;
    (void)pb;
#endif
    const I c0 = P.cut[w], c1 = P.cut[w + 1];
    lmop_seg_help<I>& S = H.seg[w];
    for (;;) {
        I t = S.top.load(std::memory_order_relaxed);
        I take = 1;
        do {
            const I at = S.at.load(std::memory_order_relaxed);
            if (t <= at + 1)
                return true;
            take = 1;
#if defined(__SSE2_MATH__)
            if (pg && t > at + 2 && lmop_help_pair(X, t - 2, c0, c1, pb))
                take = 2;
#endif
        } while (!S.top.compare_exchange_weak(t, t - take, std::memory_order_relaxed));
#if defined(__SSE2_MATH__)
        if (take == 2) {
            bool met = false;
            if (!lmop_fill_pair(A, X, P, H, t - 2, g, a, pg, pb, buf, met))
                return false;
            if (met) {
                S.top.store(0, std::memory_order_relaxed);
                return true;
            }
            continue;
        }
#endif
        const I i = t - 1;
        const I k = X.jc[i + 1] - X.jc[i];
        const I* J = X.ir + X.jc[i];
        if (k == 0 || J[k - 1] < c0 || J[k - 1] >= c1)
            continue;
        const uint64_t slot = P.slot[i];
        const uint64_t len = lmop_round_len(static_cast<uint64_t>(k));
        if (slot == lmop_no_slot && (!H.pool || H.used.load(std::memory_order_relaxed) + len > H.cap))
            return false;
        uint32_t f = lmop_free;
        if (!H.claim[i].compare_exchange_strong(f, lmop_taken, std::memory_order_acq_rel)) {
            // the segment's worker is here
            S.top.store(0, std::memory_order_relaxed);
            return true;
        }
        if (!lmop_fill_taken(A, P, H, i, J, k, g, a, buf))
            return false;
    }
}

// The block of column i for the splitter of segment w (T columns up to
// c1): from a slot or the pool, or computed into L.
template <class I>
const double* lmop_split_block(const csc_view<I>& A, const csc_view<I>& X, const lmop_plan<I>& P, lmop_help<I>& H,
                               I i, I c1, double* g, I a, double* L, double* buf) {
    const I k = X.jc[i + 1] - X.jc[i];
    const I* J = X.ir + X.jc[i];
    const uint64_t slot = P.slot[i];
    if (J[k - 1] >= c1 && slot != lmop_no_slot) {
        // computed above, its slot filled there
        P.ready[i].wait();
        return buf + slot;
    }
    if (J[k - 1] >= c1 || (slot == lmop_no_slot && !H.pool)) {
        // computed above without a slot, or nowhere to share it
        lmop_block(L, A, J, k, g, g + a, g + 2 * a);
        return L;
    }
    const uint64_t len = lmop_round_len(static_cast<uint64_t>(k));
    for (;;) {
        uint32_t s = lmop_free;
        if ((slot != lmop_no_slot || H.used.load(std::memory_order_relaxed) + len <= H.cap) &&
            H.claim[i].compare_exchange_strong(s, lmop_taken, std::memory_order_acq_rel)) {
            if (const double* B = lmop_fill_taken(A, P, H, i, J, k, g, a, buf))
                return B;
            lmop_block(L, A, J, k, g, g + a, g + 2 * a);
            return L;
        }
        s = lmop_claim_after_helper(H, i);
        if (s == lmop_done)
            return lmop_helped_block(H, i, buf, slot);
        if (s == lmop_mine && slot != lmop_no_slot) {
            // the owner fills the slot
            P.ready[i].wait();
            return buf + slot;
        }
        if (s == lmop_mine || (s == lmop_free && slot == lmop_no_slot)) {
            // the owner's own block, or the pool is full
            lmop_block(L, A, J, k, g, g + a, g + 2 * a);
            return L;
        }
        // released by a helper whose pool ran out: try the claim again
    }
}

// The splitter's walk of segment w: from column j on, the columns that
// meet [cm, hi), only those rows merged, in increasing pattern column.
template <class I>
void lmop_split_walk(csc_out<I>& T, const double* u, const csc_view<I>& A, const csc_view<I>& X,
                     const lmop_plan<I>& P, lmop_help<I>& H, unsigned w, I cm, I hi, I j, double* g, I a,
                     double* buf) {
    const I c1 = P.cut[w + 1], e = P.end[w];
    double* L = g + 2 * a + packed_len(static_cast<uint64_t>(a));
    for (I i = j; i < e; ++i) {
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        I p0 = 0, p1 = 0;
        if (!lmop_rows_in(J, k, cm, hi, p0, p1))
            continue;
        const lmop_weight s = static_cast<lmop_weight>(u[i]) * u[i];
        const double* B = lmop_split_block(A, X, P, H, i, c1, g, a, L, buf);
        for (I p = p0; p < p1; ++p)
            lmop_merge_row(T, J[p], s, k, J, B, p);
    }
}

// Bins of T's rows for the splitter's choice of cm, and the fewest
// columns left in a walk worth splitting.
constexpr unsigned lmop_split_bins = 256;
constexpr uint64_t lmop_split_least = 32;

// Splits the walk with the most columns left (of a segment split fewer than
// lmop_splits times): cm at half the estimated work left, the merges of the
// rows the owner still merges and the blocks computed there; walks its
// part. False when none is worth it.
template <class I>
bool lmop_split(csc_out<I>& T, const double* u, const csc_view<I>& A, const csc_view<I>& X, const lmop_plan<I>& P,
                lmop_help<I>& H, double* g, I a, double* buf) {
    unsigned best = P.segs;
    uint64_t most = lmop_split_least;
    for (unsigned w = 0; w < P.segs; ++w) {
        const lmop_seg_help<I>& S = H.seg[w];
        const unsigned n = S.n.load(std::memory_order_acquire);
        if (n >= lmop_splits || S.ask[n].load(std::memory_order_relaxed) != lmop_open ||
            S.hi.load(std::memory_order_relaxed) - P.cut[w] < 2)
            continue;
        const I at = S.at.load(std::memory_order_relaxed);
        if (P.end[w] > at && static_cast<uint64_t>(P.end[w] - at) > most) {
            most = static_cast<uint64_t>(P.end[w] - at);
            best = w;
        }
    }
    if (best == P.segs)
        return false;
    const unsigned w = best;
    lmop_seg_help<I>& S = H.seg[w];
    const unsigned n = S.n.load(std::memory_order_acquire);
    const I c0 = P.cut[w], c1 = S.hi.load(std::memory_order_relaxed);
    if (n >= lmop_splits || c1 - c0 < 2)
        return true; // split meanwhile: look again
    const uint64_t span = static_cast<uint64_t>(c1 - c0);
    double bin[lmop_split_bins] = {};
    const auto bin_of = [&](I r) { return static_cast<unsigned>(static_cast<uint64_t>(r - c0) * lmop_split_bins / span); };
    double sum = 0;
    for (I i = S.at.load(std::memory_order_relaxed); i < P.end[w]; ++i) {
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        I p0 = 0, p1 = 0;
        if (!lmop_rows_in(J, k, c0, c1, p0, p1))
            continue;
        const double km = static_cast<double>(k);
        for (I p = p0; p < p1; ++p)
            bin[bin_of(J[p])] += km;
        sum += km * static_cast<double>(p1 - p0);
        if (J[k - 1] < c1 && H.claim[i].load(std::memory_order_relaxed) == lmop_free) {
            bin[bin_of(J[k - 1])] += lmop_block_work(km);
            sum += lmop_block_work(km);
        }
    }
    unsigned b = 0;
    for (double run = 0; b < lmop_split_bins && run + bin[b] <= sum / 2; ++b)
        run += bin[b];
    I cm = static_cast<I>(c0 + static_cast<I>((static_cast<uint64_t>(b) * span + lmop_split_bins - 1) / lmop_split_bins));
    if (cm <= c0)
        cm = c0 + 1;
    if (cm >= c1)
        cm = c1 - 1;
    uint64_t open = lmop_open;
    if (!S.ask[n].compare_exchange_strong(open, static_cast<uint64_t>(cm) + 2, std::memory_order_acq_rel))
        return true; // closed, split by another worker, or answered meanwhile: look again
    S.go[n].wait();
    const I j = S.from[n].load(std::memory_order_relaxed), hi = S.upto[n].load(std::memory_order_relaxed);
    if (cm < hi)
        lmop_split_walk(T, u, A, X, P, H, w, cm, hi, j, g, a, buf);
    return true;
}

// A worker with no segment left helps the segment with the most columns
// between its worker and its helpers until none is left, and splits the
// walks still long (first, in tests that ask for it).
template <class I>
void lmop_assist(csc_out<I>& T, const double* u, const csc_view<I>& A, const csc_view<I>& X, const lmop_plan<I>& P,
                 lmop_help<I>& H, double* g, I a, double* pg, I pb, double* buf) {
    if (H.split_first)
        while (lmop_split(T, u, A, X, P, H, g, a, buf)) {
        }
    for (;;) {
        unsigned best = P.segs;
        I most = 1;
        for (unsigned w = 0; w < P.segs; ++w) {
            const I top = H.seg[w].top.load(std::memory_order_relaxed), at = H.seg[w].at.load(std::memory_order_relaxed);
            if (top > at && top - at > most) {
                most = top - at;
                best = w;
            }
        }
        if (best == P.segs || !lmop_assist_segment(A, X, P, H, best, g, a, pg, pb, buf))
            break;
    }
    while (lmop_split(T, u, A, X, P, H, g, a, buf)) {
    }
}

// The segments' path on `workers` workers, when it suits the pattern: false
// (nothing done) when many columns meet several segments beyond the slots'
// budget, when the walks are much longer than the pattern, or when its
// scratch cannot be had. Scratch: per worker the one-worker g, t, U and L
// and a pair region (4b + 2b(b+1) doubles, b = min(a, 64)); per pattern
// column two offsets, a flag and a claim; lmop_buckets weights and segment
// numbers; the slots and the helpers' pool, together at most slot_doubles.
// slow_owners (tests) makes the segments' workers yield before each block,
// so that helpers compute many; split_first (tests) has the workers out of
// segments split the walks before helping them.
template <class I>
bool lmop_segments_path(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X, unsigned workers,
                        uint64_t a, uint64_t slot_doubles, par_spawn_fn spawn = pthread_create,
                        bool slow_owners = false, bool split_first = false) {
    if (T.n == 0 || X.n == 0)
        return false;
    const uint64_t c = static_cast<uint64_t>(X.n);
    std::size_t tb = mem_bytes(c, sizeof(uint64_t) + sizeof(par_flag) + sizeof(uint64_t) + sizeof(std::atomic<uint32_t>));
    tb = mem_add(tb, mem_bytes(lmop_buckets, sizeof(double) + sizeof(uint16_t)) + sizeof(uint64_t));
    char* tables = static_cast<char*>(mem_alloc(tb));
    if (!tables)
        return false;
    lmop_plan<I> P;
    P.weight = reinterpret_cast<double*>(tables);
    P.slot = reinterpret_cast<uint64_t*>(tables + lmop_buckets * sizeof(double));
    P.ready = reinterpret_cast<par_flag*>(tables + lmop_buckets * sizeof(double) + c * sizeof(uint64_t));
    P.seg_of = reinterpret_cast<uint16_t*>(tables + lmop_buckets * sizeof(double) + c * (sizeof(uint64_t) + sizeof(par_flag)));
    // the helpers' tables after them, the offsets on 8 bytes
    char* help_tables = tables + (lmop_buckets * (sizeof(double) + sizeof(uint16_t)) + c * (sizeof(uint64_t) + sizeof(par_flag)) + 7) / 8 * 8;
    // one segment per worker: the workers that finish first help the others
    // (fewer cuts share fewer blocks than a finer hand-out would)
    const unsigned segs = workers;
    lmop_make_plan(P, T, X, segs, slot_doubles);
    double* buf = nullptr;
    if (!P.far && P.used > 0) {
        buf = static_cast<double*>(mem_alloc(mem_bytes(P.used, sizeof(double))));
        if (!buf)
            lmop_make_plan(P, T, X, segs, 0);
        else
            advise_large_pages(buf, mem_bytes(P.used, sizeof(double)));
    }
    // a pattern far from banded: many columns computed in several
    // segments, or walks much longer than the pattern
    if (P.far || P.dup > P.total / 8) {
        if (buf)
            mem_free(buf);
        mem_free(tables);
        return false;
    }
    // the workers' regions whole cache lines apart, a line between them
    uint64_t per = (2 * a + 2 * packed_len(a) + 7) / 8 * 8 + 8;
    if (per > packed_len(a) + a * (a + 2))
        per = packed_len(a) + a * (a + 2);
    uint64_t pb = 0, pair_per = 0;
#if defined(__SSE2_MATH__)
    pb = a < lmop_pair_most ? a : lmop_pair_most;
    pair_per = (4 * pb + 2 * pb * (pb + 1) + 7) / 8 * 8 + 8;
#endif
    // Worker w's scratch at blk + stride w: its g, t, U and L, then its pair
    // region, where most blocks are computed. The pair regions of two
    // workers then have a region of singles between them: next to each
    // other, a worker's sweeps over its pair block had the hardware fetch
    // ahead into the lines its neighbour was writing, and the pair kernel
    // ran about a fifth slower than in one-worker calls at once. Without
    // room for both, the singles alone and no pair regions.
    uint64_t stride = per + pair_per;
    double* blk = pair_per > 0 ? static_cast<double*>(mem_alloc(mem_bytes(workers, mem_bytes(stride, sizeof(double)))))
                               : nullptr;
    double* pairs = blk ? blk + per : nullptr;
    if (!blk) {
        stride = per;
        blk = static_cast<double*>(mem_alloc(mem_bytes(workers, mem_bytes(per, sizeof(double)))));
    }
    if (!blk) {
        if (buf)
            mem_free(buf);
        mem_free(tables);
        return false;
    }
    // the helpers' pool: what the slots leave of their budget, at most a
    // quarter of it and a quarter of all blocks
    lmop_help<I> H;
    H.off = reinterpret_cast<uint64_t*>(help_tables);
    H.claim = reinterpret_cast<std::atomic<uint32_t>*>(help_tables + c * sizeof(uint64_t));
    for (uint64_t i = 0; i < c; ++i)
        new (H.claim + i) std::atomic<uint32_t>(lmop_free);
    for (unsigned w = 0; w < segs; ++w) {
        H.seg[w].top.store(P.end[w], std::memory_order_relaxed);
        H.seg[w].at.store(P.first[w], std::memory_order_relaxed);
        H.seg[w].hi.store(P.cut[w + 1], std::memory_order_relaxed);
    }
    H.slow = slow_owners;
    H.split_first = split_first;
    uint64_t blocks = 0;
    for (I i = 0; i < X.n; ++i)
        blocks += lmop_round_len(static_cast<uint64_t>(X.jc[i + 1] - X.jc[i]));
    uint64_t cap = slot_doubles > P.used ? slot_doubles - P.used : 0;
    cap = cap < slot_doubles / 4 ? cap : slot_doubles / 4;
    cap = cap < blocks / 4 ? cap : blocks / 4;
    H.pool = cap >= lmop_round_len(a) ? static_cast<double*>(mem_alloc(mem_bytes(cap, sizeof(double)))) : nullptr;
    H.cap = H.pool ? cap : 0;
    // segments handed out from the last down: a segment waits only for
    // higher ones, which were handed out before it and are being walked,
    // and for helpers, which wait for nothing
    std::atomic<unsigned> next{0};
    par_run(workers, [&](unsigned w) {
        for (;;) {
            const unsigned k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= segs)
                break;
            lmop_own(T, A, u, X, P, segs - 1 - k, blk + stride * w, static_cast<I>(a),
                     pairs ? pairs + stride * w : nullptr, static_cast<I>(pb), buf, H);
        }
        lmop_assist(T, u, A, X, P, H, blk + stride * w, static_cast<I>(a), pairs ? pairs + stride * w : nullptr,
                    static_cast<I>(pb), buf);
    }, spawn);
    if (H.pool)
        mem_free(H.pool);
    mem_free(blk);
    if (buf)
        mem_free(buf);
    mem_free(tables);
    return true;
}

// The one-worker loop: every column's block computed and merged in
// increasing pattern column, a pair of columns in the two lanes where sp
// (the pair scratch for counts up to b) is not null. blk holds g, t, U and
// L for counts up to a. A function of its own that starts on a cache line:
// the speed of its merge loops moved by up to a sixth with the code placed
// before them when it was part of interp_lmop.
template <class I>
__attribute__((noinline, aligned(64))) void lmop_serial(csc_out<I>& T, const csc_view<I>& A, const double* u,
                                                        const csc_view<I>& X, double* blk, uint64_t a, double* sp,
                                                        uint64_t b) {
#if !defined(__SSE2_MATH__)
    (void)sp;
    (void)b;
#endif
    double* g = blk;
    double* t = g + a;
    double* U = t + a;
    double* L = U + packed_len(a);
    for (I i = 0; i < X.n; ++i) {
        const I* J = X.ir + X.jc[i];
        const I k = X.jc[i + 1] - X.jc[i];
        if (k == 0)
            continue;
#if defined(__SSE2_MATH__)
        if (sp && lmop_is_pair(X, i)) {
            const I* J1 = X.ir + X.jc[i + 1];
            const double* pL = lmop_block_pair_in(sp, b, A, J, J1, k);
            const double s0 = u[i] * u[i];
            for (I p = 0; p < k; ++p)
                lmop_merge_row_lane(T, J[p], s0, k, J, pL, p);
            const double s1 = u[i + 1] * u[i + 1];
            for (I p = 0; p < k; ++p)
                lmop_merge_row_lane(T, J1[p], s1, k, J1, pL + 1, p);
            ++i;
            continue;
        }
#endif
        lmop_block(L, A, J, k, g, t, U);
        const double s = u[i] * u[i];
        for (I p = 0; p < k; ++p)
            lmop_merge_row(T, J[p], s, k, J, static_cast<const double*>(L), p);
    }
}

// Choices of the several-worker paths (the defaults but in tests): the
// round path's buffer, the segments' slots, and whether to take the round
// path whatever the pattern.
struct lmop_tuning {
    uint64_t chunk_doubles = lmop_chunk_doubles;
    uint64_t slot_doubles = lmop_slot_doubles;
    bool rounds = false;
};

// T has its pattern set; its values are computed here, by `workers` workers.
// One worker uses one scratch block of a(a+1)/2 + a(a+2) doubles, a the
// largest column count of X: the gathered column g, the intermediate t, the
// factor U and the block L; with SSE2 arithmetic, a second block of
// 4b + 2b(b+1) doubles for the pairs of columns, b their largest count (at
// most lmop_pair_most), without which each block goes alone. Several
// workers take the segments' path where it suits the pattern (scratch: see
// lmop_segments_path). On the round path they use one block holding a g, t,
// U and L for each (at most the one-worker scratch), the packed blocks of a
// round (at most
// lmop_round_doubles per worker and chunk_doubles in all, at least one
// block) and six tables of lmop_round_columns + 1 numbers per worker; when
// it cannot be had, one worker does the work, and when its block fails too
// the 64-bit builds report it and the result is false (T then holds its
// pattern only).
template <class I>
bool interp_lmop(csc_out<I>& T, const csc_view<I>& A, const double* u, const csc_view<I>& X, unsigned workers,
                 const lmop_tuning& tune = lmop_tuning{}) {
    const uint64_t chunk_doubles = tune.chunk_doubles;
    const uint64_t a = static_cast<uint64_t>(max_col_nnz(X));
    if (static_cast<uint64_t>(X.n) < workers)
        workers = static_cast<unsigned>(X.n);
    if (workers > par_most)
        workers = par_most;
    if (workers > 1 && !tune.rounds && lmop_segments_path(T, A, u, X, workers, a, tune.slot_doubles))
        return true;
    double* blk = nullptr;
    uint64_t per = 0, cap = 0, most = 0;
    if (workers > 1) {
        // the workers' regions whole cache lines apart, a line between them,
        // and never more than the one-worker scratch
        per = (2 * a + 2 * packed_len(a) + 7) / 8 * 8 + 8;
        if (per > packed_len(a) + a * (a + 2))
            per = packed_len(a) + a * (a + 2);
        uint64_t limit = workers * lmop_round_doubles;
        if (chunk_doubles < limit)
            limit = chunk_doubles;
        uint64_t total = 0;
        for (I i = 0; i < X.n && total < limit; ++i)
            total += lmop_round_len(static_cast<uint64_t>(X.jc[i + 1] - X.jc[i]));
        cap = total < limit ? total : limit;
        if (cap < lmop_round_len(a))
            cap = lmop_round_len(a);
        most = workers * lmop_round_columns;
        std::size_t want = mem_bytes(per, sizeof(double));
        want = mem_bytes(workers, want);
        want = mem_add(want, mem_bytes(cap, sizeof(double)));
        want = mem_add(want, mem_bytes(6 * (most + 1), sizeof(uint64_t)));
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
    // the largest count of the pairs that go through the pair kernels
    uint64_t pb = 0;
#if defined(__SSE2_MATH__)
    for (I i = 0; i + 1 < X.n; i += 2)
        if (lmop_is_pair(X, i) && static_cast<uint64_t>(X.jc[i + 1] - X.jc[i]) > pb)
            pb = static_cast<uint64_t>(X.jc[i + 1] - X.jc[i]);
#endif
    if (workers > 1) {
        // each member's pair scratch (4b + 2b(b+1) doubles, whole cache
        // lines apart); without it every block goes alone
        const uint64_t pair_per = pb > 0 ? (4 * pb + 2 * pb * (pb + 1) + 7) / 8 * 8 + 8 : 0;
        double* pairs = pb > 0 ? static_cast<double*>(mem_alloc(mem_bytes(workers, mem_bytes(pair_per, sizeof(double)))))
                               : nullptr;
        lmop_parallel(T, A, u, X, workers, blk, per, cap, most, static_cast<I>(a), pairs, pair_per, pb);
        if (pairs)
            mem_free(pairs);
    } else {
        const std::size_t nnz = static_cast<std::size_t>(T.jc[T.n]);
        par_for(workers, nnz, [&](unsigned, std::size_t b, std::size_t e) {
            for (std::size_t t = b; t < e; ++t)
                T.pr[t] = 0;
        });
        double* sp = nullptr;
#if defined(__SSE2_MATH__)
        // the pair scratch for the largest paired count pb: g and t of 2pb
        // doubles, U and L of pb(pb+1); without it every block goes alone
        if (pb > 0)
            sp = static_cast<double*>(mem_alloc((4 * pb + 2 * pair_off(pb)) * sizeof(double)));
#endif
        lmop_serial(T, A, u, X, blk, a, sp, pb);
#if defined(__SSE2_MATH__)
        if (sp)
            mem_free(sp);
#endif
    }
    mem_free(blk);
    return true;
}
