// Weak-link pruning of the strictly upper triangle of a symmetric matrix.
// Every nonzero entry above the diagonal is a link between its row and its
// column, weighted by its magnitude. Links are visited weakest first; a link
// is dropped when the dropped weight at both of its endpoints, including this
// link, stays strictly below the threshold. What remains is the kept pattern.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

// One strictly upper link; row < col.
struct link_record {
    uint64_t row;
    uint64_t col;
    double value;
};
static_assert(sizeof(link_record) == 24, "a link record is three 8-byte fields");

// Stored entries of the input a worker should have at least.
constexpr std::size_t prune_grain = std::size_t(1) << 16;

// The weight order: a before b when |a| > |b|. False whenever a NaN takes part.
inline bool link_heavier(const link_record& a, const link_record& b) {
    return std::fabs(a.value) > std::fabs(b.value);
}

// In-place heap sort, ascending by the order `greater`. The max-heap is built
// by insertion (a record rises while strictly greater than its parent), then
// the root is swapped out to position h for h = m-1..1 and the record taken
// from h is sifted down (the right child wins only when strictly greater than
// the left; a child moves up only when strictly greater than the record).
// Records that compare equal end up in the order this exact procedure gives.
template <bool (*greater)(const link_record&, const link_record&)>
void link_heap_sort(link_record* a, uint64_t m) {
    for (uint64_t i = 1; i < m; ++i) {
        const link_record x = a[i];
        uint64_t p = i;
        while (p > 0 && greater(x, a[(p - 1) / 2])) {
            a[p] = a[(p - 1) / 2];
            p = (p - 1) / 2;
        }
        a[p] = x;
    }
    for (uint64_t h = m; h-- > 1;) {
        const link_record x = a[h];
        a[h] = a[0];
        uint64_t p = 0;
        for (;;) {
            const uint64_t l = 2 * p + 1, r = 2 * p + 2;
            if (l >= h)
                break;
            const uint64_t c = (r < h && greater(a[r], a[l])) ? r : l;
            if (!greater(a[c], x))
                break;
            a[p] = a[c];
            p = c;
        }
        a[p] = x;
    }
}

// The position order as a strict "less": (col, row) lexicographically.
inline bool link_before(const link_record& a, const link_record& b) {
    return a.col != b.col ? a.col < b.col : a.row < b.row;
}

// Number of bits needed to write x.
inline unsigned bit_width(uint64_t x) {
    unsigned w = 0;
    while (w < 64 && (x >> w) != 0)
        ++w;
    return w;
}

// Moves the records of a[0..m) in place into the ranges of their digit
// ((col or row) >> shift) & mask, in increasing digit; start[d] is left at
// the beginning of range d, start[mask + 1] at m. start must come zeroed.
inline void link_distribute(link_record* a, uint64_t m, bool on_col, unsigned shift, uint64_t mask,
                            uint64_t* start) {
    auto digit = [&](const link_record& x) { return ((on_col ? x.col : x.row) >> shift) & mask; };
    const uint64_t ranges = mask + 1;
    for (uint64_t k = 0; k < m; ++k)
        ++start[digit(a[k]) + 1];
    for (uint64_t b = 0; b < ranges; ++b)
        start[b + 1] += start[b];
    uint64_t next[256];
    for (uint64_t b = 0; b < ranges; ++b)
        next[b] = start[b];
    // Each record taken from a range that is not yet full goes to the next
    // free place of its own range, whose record is taken in turn.
    for (uint64_t b = 0; b < ranges; ++b)
        while (next[b] < start[b + 1]) {
            link_record x = a[next[b]];
            uint64_t d = digit(x);
            while (d != b) {
                const link_record y = a[next[d]];
                a[next[d]++] = x;
                x = y;
                d = digit(x);
            }
            a[next[b]++] = x;
        }
}

// Sorts a[0..m) ascending by (col, row) when all its records agree on the
// bits of col above `col_bits` and, once col_bits is 0, on the bits of row
// above `row_bits`: an in-place radix sort from the most significant digit
// (up to 8 bits a pass, counts on the stack), then insertion sort for the
// short runs that remain.
inline void link_radix_sort(link_record* a, uint64_t m, unsigned col_bits, unsigned row_bits) {
    if (m < 32 || (col_bits == 0 && row_bits == 0)) {
        for (uint64_t k = 1; k < m; ++k) {
            const link_record x = a[k];
            uint64_t p = k;
            for (; p > 0 && link_before(x, a[p - 1]); --p)
                a[p] = a[p - 1];
            a[p] = x;
        }
        return;
    }
    const bool on_col = col_bits > 0;
    const unsigned bits = on_col ? col_bits : row_bits;
    const unsigned width = bits < 8 ? bits : 8;
    const unsigned shift = bits - width;
    const uint64_t mask = (uint64_t(1) << width) - 1;
    const unsigned ranges = 1u << width;
    uint64_t start[257] = {};
    link_distribute(a, m, on_col, shift, mask, start);
    for (unsigned b = 0; b < ranges; ++b)
        link_radix_sort(a + start[b], start[b + 1] - start[b], on_col ? shift : 0, on_col ? row_bits : shift);
}

// Ascending (col, row) order of m links of an n-column matrix. No two links
// share a position, so the order is total and any correct sort gives the same
// array, whatever the number of workers: a radix sort over the bits that
// columns and rows below n can have. The first pass, on the top digit of the
// column, runs on the calling thread; the ranges it leaves are sorted by the
// workers, one range at a time.
inline void link_position_sort(link_record* a, uint64_t m, uint64_t n, unsigned workers) {
    const unsigned w = bit_width(n > 0 ? n - 1 : 0);
    if (workers <= 1 || m < 4096 || w == 0) {
        link_radix_sort(a, m, w, w);
        return;
    }
    const unsigned width = w < 8 ? w : 8, shift = w - width;
    const unsigned ranges = 1u << width;
    uint64_t start[257] = {};
    link_distribute(a, m, true, shift, (uint64_t(1) << width) - 1, start);
    par_chunks(workers, ranges, 1, [&](unsigned, std::size_t b, std::size_t) {
        link_radix_sort(a + start[b], start[b + 1] - start[b], shift, w);
    });
}

// Greedy drop over the weight-sorted links with n per-index dropped weights
// s (all 0 on entry). Kept records move to the front in their order; returns
// their count.
inline uint64_t prune_drop(link_record* a, uint64_t m, double threshold, double* s) {
    if (m == 0)
        return 0;
    const double w0 = std::fabs(a[0].value);
    if (!(threshold > w0))
        return m; // the weakest link stays, so does every other
    s[a[0].row] = w0;
    s[a[0].col] = w0;
    uint64_t kept = 0;
    for (uint64_t k = 1; k < m; ++k) {
        const double w = std::fabs(a[k].value);
        double& sr = s[a[k].row];
        double& sc = s[a[k].col];
        if (threshold > sr + w && threshold > sc + w) {
            sr = sr + w;
            sc = sc + w;
        } else {
            a[kept++] = a[k];
        }
    }
    return kept;
}

// Links of A in columns [begin, end): counted (out null) or appended to out
// in column-major, stored order.
template <class I>
uint64_t prune_collect(const csc_view<I>& A, uint64_t begin, uint64_t end, link_record* out) {
    uint64_t k = 0;
    for (uint64_t j = begin; j < end; ++j)
        for (I e = A.jc[j]; e < A.jc[j + 1]; ++e)
            if (static_cast<uint64_t>(A.ir[e]) < j && A.pr[e] != 0.0) {
                if (out)
                    out[k] = link_record{static_cast<uint64_t>(A.ir[e]), j, A.pr[e]};
                ++k;
            }
    return k;
}

// Selects the kept links of A (n-by-n) in position order. On success returns
// true with *links the link array (free it with mem_free; it may be null when
// no link exists) and *kept its length. Returns false, with nothing held,
// when a scratch array cannot be obtained (the 64-bit builds report it).
// Counting, collecting and the position sort run on `workers` workers (each
// takes its own columns, and the position order is total); the weight sort
// and the drop, whose order decides the result, run on the calling thread.
template <class I>
bool prune_links(const csc_view<I>& A, double threshold, link_record** links, uint64_t* kept, unsigned workers) {
    *links = nullptr;
    *kept = 0;
    const uint64_t n = static_cast<uint64_t>(A.n);
    if (workers < 1)
        workers = 1;
    if (workers > par_most)
        workers = par_most;
    uint64_t count[par_most + 1] = {};
    par_for(workers, n, [&](unsigned w, std::size_t b, std::size_t e) { count[w + 1] = prune_collect(A, b, e, nullptr); });
    for (unsigned w = 0; w < workers; ++w)
        count[w + 1] += count[w];
    uint64_t m = count[workers];

    const std::size_t link_bytes = mem_bytes(m, sizeof(link_record));
    link_record* a = static_cast<link_record*>(mem_alloc_reported<I>(link_bytes));
    if (build_traits<I>::tests_alloc && !a && link_bytes != 0)
        return false;
    const std::size_t weight_bytes = mem_bytes(n, sizeof(double));
    double* s = static_cast<double*>(mem_alloc_reported<I>(weight_bytes));
    if (build_traits<I>::tests_alloc && !s && weight_bytes != 0) {
        mem_free(a);
        return false;
    }

    if (m > 0)
        par_for(workers, n, [&](unsigned w, std::size_t b, std::size_t e) { prune_collect(A, b, e, a + count[w]); });

    link_heap_sort<link_heavier>(a, m);
    for (uint64_t i = 0; i < n; ++i)
        s[i] = 0.0;
    m = prune_drop(a, m, threshold, s);
    mem_free(s);
    link_position_sort(a, m, n, workers);
    *links = a;
    *kept = m;
    return true;
}

// Writes the kept links (position order) into B, an n-by-n sparse array with
// room for `kept` entries: their rows, the value 1 each, and the column starts.
template <class I>
void prune_emit(csc_out<I>& B, const link_record* links, uint64_t kept) {
    B.jc[0] = 0;
    uint64_t cur = 0;
    for (uint64_t k = 0; k < kept; ++k) {
        while (cur < links[k].col)
            B.jc[++cur] = static_cast<I>(k);
        B.ir[k] = static_cast<I>(links[k].row);
        B.pr[k] = 1.0;
    }
    while (cur < static_cast<uint64_t>(B.n))
        B.jc[++cur] = static_cast<I>(kept);
}
