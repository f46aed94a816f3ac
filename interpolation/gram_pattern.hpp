// The sparsity pattern of X X' for a sparse pattern X (n-by-c, values never
// read): column j holds every row r that shares a column of X with row j,
// rows ascending. Column j is the union of the columns of X that hold row j,
// found through the row form of X and a stamp per row; each column is built
// by one worker with the same steps whatever the worker count, so the result
// does not depend on it.
//
// Two passes: the first counts every column (the caller then creates the
// output with the total), the second writes the rows. A short column is
// sorted; a long one whose rows lie in a short span is read off a bitmap in
// order.
#pragma once

#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// One worker's scratch: a stamp per row and the stamp of the current
// column, a bitmap of n bits and its summary (one bit per word of the
// bitmap).
struct gram_scratch {
    uint32_t* mark;
    uint32_t stamp;
    uint64_t* bits;
    uint64_t* summary;
};

// The stamp of the next column; when the stamps run out the marks start
// again from 0.
inline uint32_t gram_next_stamp(gram_scratch& s, std::size_t n) {
    if (++s.stamp == 0) {
        for (std::size_t r = 0; r < n; ++r)
            s.mark[r] = 0;
        s.stamp = 1;
    }
    return s.stamp;
}

// The state between the two passes, in one block from the host allocator.
template <class I>
struct gram_work {
    I n;                // order of the product (rows of X)
    unsigned workers;   // workers of both passes
    I* rp;              // n + 1 starts of the row form of X
    I* rc;              // column of X of every entry, by rows
    uint64_t* count;    // stored entries of every column of the product
    uint64_t total;     // their sum
    char* scratch;      // the workers' scratch, `stride` bytes apart
    std::size_t stride;
    void* block;        // what mem_free takes back
};

// The sum over the columns of X of their squared counts: the steps of each
// pass, for par_workers.
template <class I>
std::size_t gram_work_units(const csc_view<I>& X) {
    double s = 0;
    for (I i = 0; i < X.n; ++i) {
        const double k = static_cast<double>(X.jc[i + 1] - X.jc[i]);
        s += k * k;
    }
    return s >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(s);
}

// Words of a bitmap of n bits and of its summary, each rounded up to whole
// cache lines.
inline std::size_t gram_bit_words(uint64_t n) { return static_cast<std::size_t>((n + 511) / 512 * 8); }
inline std::size_t gram_summary_words(uint64_t n) { return static_cast<std::size_t>((n + 32767) / 32768 * 8); }

// Bytes of one worker's scratch (whole cache lines).
template <class I>
std::size_t gram_stride(I n) {
    const uint64_t nn = static_cast<uint64_t>(n);
    std::size_t b = mem_bytes((nn * sizeof(uint32_t) + 63) / 64, 64);
    b = mem_add(b, mem_bytes(gram_bit_words(nn) + gram_summary_words(nn), sizeof(uint64_t)));
    return b;
}

// Bytes of the block: the row form, the counts and `workers` scratches.
template <class I>
std::size_t gram_bytes(I n, uint64_t nnz, unsigned workers) {
    std::size_t b = mem_bytes(static_cast<uint64_t>(n) + 1, sizeof(I));
    b = mem_add(b, mem_bytes(nnz, sizeof(I)));
    b = mem_add(b, mem_bytes(static_cast<uint64_t>(n) + 1, sizeof(uint64_t)));
    b = mem_add(b, mem_bytes(workers, gram_stride(n)));
    return mem_add(b, 64);  // room to start the scratch on a cache line
}

// Worker w's scratch, its stamps cleared and its bitmaps clear.
template <class I>
gram_scratch gram_carve(const gram_work<I>& W, unsigned w) {
    char* p = W.scratch + W.stride * w;
    const uint64_t n = static_cast<uint64_t>(W.n);
    gram_scratch s;
    s.bits = reinterpret_cast<uint64_t*>(p);
    s.summary = s.bits + gram_bit_words(n);
    s.mark = reinterpret_cast<uint32_t*>(s.summary + gram_summary_words(n));
    s.stamp = 0;
    for (std::size_t e = 0; e < gram_bit_words(n) + gram_summary_words(n); ++e)
        s.bits[e] = 0;
    for (I r = 0; r < W.n; ++r)
        s.mark[r] = 0;
    return s;
}

// Row form of X: rp[r] .. rp[r+1]-1 hold the columns of X that hold row r,
// ascending. Each worker owns a range of rows and scans all of X for them;
// cursor (n numbers) is scratch.
template <class I>
void gram_rows(const csc_view<I>& X, I* rp, I* rc, uint64_t* cursor, unsigned workers) {
    const std::size_t nnz = static_cast<std::size_t>(X.jc[X.n]);
    rp[0] = 0;
    par_for(workers, static_cast<std::size_t>(X.m), [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r)
            rp[r + 1] = 0;
        for (std::size_t p = 0; p < nnz; ++p) {
            const std::size_t r = static_cast<std::size_t>(X.ir[p]);
            if (r - b < e - b)
                ++rp[r + 1];
        }
    });
    for (I r = 0; r < X.m; ++r)
        rp[r + 1] += rp[r];
    par_for(workers, static_cast<std::size_t>(X.m), [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r)
            cursor[r] = static_cast<uint64_t>(rp[r]);
        for (I i = 0; i < X.n; ++i)
            for (I p = X.jc[i]; p < X.jc[i + 1]; ++p) {
                const std::size_t r = static_cast<std::size_t>(X.ir[p]);
                if (r - b < e - b)
                    rc[cursor[r]++] = i;
            }
    });
}

// Stored entries of column j of the product: the rows of the columns of X
// that hold row j, each counted once through its stamp in mark.
template <class I>
uint64_t gram_count_column(const gram_work<I>& W, const csc_view<I>& X, I j, gram_scratch& s) {
    const uint32_t stamp = gram_next_stamp(s, static_cast<std::size_t>(W.n));
    uint32_t* mark = s.mark;
    uint64_t cnt = 0;
    for (I q = W.rp[j]; q < W.rp[j + 1]; ++q) {
        const I i = W.rc[q];
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p) {
            const I r = X.ir[p];
            if (mark[r] != stamp) {
                mark[r] = stamp;
                ++cnt;
            }
        }
    }
    return cnt;
}

// Longest column sorted by comparisons whatever its span; longer ones are
// read off the bitmap when their rows lie in a short span.
constexpr std::size_t gram_sort_most = 32;

// The rows of column j of the product into out, ascending. Each row is taken
// once through its stamp in mark; a long column is put in order through the
// bitmap and its summary (one bit per word of the bitmap), both clear again
// after.
template <class I>
void gram_fill_column(const gram_work<I>& W, const csc_view<I>& X, I j, gram_scratch& s, I* out) {
    const uint32_t stamp = gram_next_stamp(s, static_cast<std::size_t>(W.n));
    uint32_t* mark = s.mark;
    uint64_t* bits = s.bits;
    uint64_t* summary = s.summary;
    std::size_t t = 0;
    for (I q = W.rp[j]; q < W.rp[j + 1]; ++q) {
        const I i = W.rc[q];
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p) {
            const I r = X.ir[p];
            if (mark[r] != stamp) {
                mark[r] = stamp;
                out[t++] = r;
            }
        }
    }
    if (t <= gram_sort_most) {
        std::sort(out, out + t);
        return;
    }
    std::size_t lo = static_cast<std::size_t>(out[0]), hi = lo;
    for (std::size_t e = 1; e < t; ++e) {
        const std::size_t r = static_cast<std::size_t>(out[e]);
        lo = r < lo ? r : lo;
        hi = r > hi ? r : hi;
    }
    const std::size_t s0 = lo >> 12, s1 = hi >> 12;
    if (s1 - s0 >= 4 * t) {
        std::sort(out, out + t);
        return;
    }
    for (std::size_t e = 0; e < t; ++e) {
        const std::size_t r = static_cast<std::size_t>(out[e]);
        bits[r >> 6] |= uint64_t(1) << (r & 63);
        summary[r >> 12] |= uint64_t(1) << ((r >> 6) & 63);
    }
    t = 0;
    for (std::size_t s = s0; s <= s1; ++s) {
        uint64_t y = summary[s];
        summary[s] = 0;
        while (y) {
            const std::size_t w = s * 64 + static_cast<std::size_t>(__builtin_ctzll(y));
            y &= y - 1;
            uint64_t x = bits[w];
            bits[w] = 0;
            while (x) {
                out[t++] = static_cast<I>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(x)));
                x &= x - 1;
            }
        }
    }
}

// Columns per chunk handed to a worker.
constexpr std::size_t gram_chunk = 256;

// The row form and the column counts of the product of X (m-by-c), on
// `workers` workers (one when the scratch of several cannot be had). False,
// with the report "Failed to allocate", when the block cannot be had; nothing
// is held then.
template <class I>
bool gram_begin(const csc_view<I>& X, unsigned workers, gram_work<I>& W) {
    W = gram_work<I>{X.m, workers == 0 ? 1u : workers, nullptr, nullptr, nullptr, 0, nullptr, gram_stride(X.m),
                     nullptr};
    if (W.workers > par_most)
        W.workers = par_most;
    const uint64_t nnz = static_cast<uint64_t>(X.jc[X.n]);
    std::size_t bytes = gram_bytes(X.m, nnz, W.workers);
    W.block = mem_alloc(bytes);
    if (!W.block && W.workers > 1) {
        W.workers = 1;
        bytes = gram_bytes(X.m, nnz, 1u);
        W.block = mem_alloc(bytes);
    }
    if (!W.block) {
        mem_report_failure(bytes);
        return false;
    }
    char* p = static_cast<char*>(W.block);
    W.scratch = p + (64 - reinterpret_cast<std::uintptr_t>(p) % 64) % 64;
    W.count = reinterpret_cast<uint64_t*>(W.scratch + W.stride * W.workers);
    W.rp = reinterpret_cast<I*>(W.count + static_cast<std::size_t>(X.m) + 1);
    W.rc = W.rp + static_cast<std::size_t>(X.m) + 1;

    gram_rows(X, W.rp, W.rc, W.count, W.workers);
    const gram_work<I>& R = W;
    gram_scratch s[par_most];
    par_run(W.workers, [&](unsigned w) { s[w] = gram_carve(R, w); });
    par_chunks(W.workers, static_cast<std::size_t>(X.m), gram_chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j)
            R.count[j] = gram_count_column(R, X, static_cast<I>(j), s[w]);
    });
    uint64_t total = 0;
    for (I j = 0; j < X.m; ++j)
        total += W.count[j];
    W.total = total;
    return true;
}

// The product's pattern into jc (n + 1 starts), ir (W.total rows) and, when
// given, its values lg (W.total of them, set to 1).
template <class I, class V>
void gram_fill(const gram_work<I>& W, const csc_view<I>& X, I* ir, I* jc, V* lg) {
    jc[0] = 0;
    for (I j = 0; j < W.n; ++j)
        jc[j + 1] = jc[j] + static_cast<I>(W.count[j]);
    gram_scratch s[par_most];
    par_run(W.workers, [&](unsigned w) { s[w] = gram_carve(W, w); });
    par_chunks(W.workers, static_cast<std::size_t>(W.n), gram_chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j)
            gram_fill_column(W, X, static_cast<I>(j), s[w], ir + jc[j]);
        if (lg)
            for (I t = jc[b]; t < jc[e]; ++t)
                lg[t] = 1;
    });
}

// Gives the block back.
template <class I>
void gram_end(gram_work<I>& W) {
    mem_free(W.block);
    W.block = nullptr;
}
