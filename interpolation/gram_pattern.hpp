// The sparsity pattern of X X' for a sparse pattern X (n-by-c, values never
// read): column j holds every row r that shares a column of X with row j,
// rows ascending. Column j is the union of the columns of X that hold row j,
// found through the row form of X and a bitmap of n bits; each column is
// built by one worker with the same steps whatever the worker count, so the
// result does not depend on it.
//
// Two passes: the first counts every column (the caller then creates the
// output with the total), the second writes the rows. A column's rows come
// out of its bitmap in order when their span is short, else they are sorted.
#pragma once

#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The state between the two passes, in one block from the host allocator.
template <class I>
struct gram_work {
    I n;                // order of the product (rows of X)
    unsigned workers;   // workers of both passes
    I* rp;              // n + 1 starts of the row form of X
    I* rc;              // column of X of every entry, by rows
    uint64_t* count;    // stored entries of every column of the product
    uint64_t total;     // their sum
    uint64_t* bits;     // per worker `words` words: a bitmap of n bits, then its summary
    std::size_t words;  // words of one worker, whole cache lines
    std::size_t sum_at; // where the summary starts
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

// Bytes of the block for `workers` bitmaps of n bits and their summaries
// (each a cache line apart from the next).
template <class I>
std::size_t gram_bytes(I n, uint64_t nnz, unsigned workers, std::size_t& words) {
    const std::size_t w0 = (static_cast<std::size_t>(n) + 63) / 64;
    words = w0 / 8 * 8 + 8;
    words += (w0 + 63) / 64 / 8 * 8 + 8;
    std::size_t b = mem_bytes(static_cast<uint64_t>(n) + 1, sizeof(I));
    b = mem_add(b, mem_bytes(nnz, sizeof(I)));
    b = mem_add(b, mem_bytes(static_cast<uint64_t>(n) + 1, sizeof(uint64_t)));
    b = mem_add(b, mem_bytes(workers, mem_bytes(words, sizeof(uint64_t))));
    return mem_add(b, 64);  // room to start the bitmaps on a cache line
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

// Stored entries of column j of the product; the bitmap is clear again after.
template <class I>
uint64_t gram_count_column(const gram_work<I>& W, const csc_view<I>& X, I j, uint64_t* bits) {
    uint64_t cnt = 0;
    for (I q = W.rp[j]; q < W.rp[j + 1]; ++q) {
        const I i = W.rc[q];
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p) {
            const std::size_t r = static_cast<std::size_t>(X.ir[p]);
            const uint64_t m = uint64_t(1) << (r & 63);
            uint64_t& w = bits[r >> 6];
            cnt += (w & m) == 0;
            w |= m;
        }
    }
    for (I q = W.rp[j]; q < W.rp[j + 1]; ++q) {
        const I i = W.rc[q];
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p)
            bits[static_cast<std::size_t>(X.ir[p]) >> 6] = 0;
    }
    return cnt;
}

// The rows of column j of the product into out (ascending); the bitmap and
// its summary (one bit per word of the bitmap) are clear again after.
template <class I>
void gram_fill_column(const gram_work<I>& W, const csc_view<I>& X, I j, uint64_t* bits, uint64_t* summary,
                      I* out) {
    std::size_t t = 0, lo = static_cast<std::size_t>(W.n), hi = 0;
    for (I q = W.rp[j]; q < W.rp[j + 1]; ++q) {
        const I i = W.rc[q];
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p) {
            const std::size_t r = static_cast<std::size_t>(X.ir[p]);
            const uint64_t m = uint64_t(1) << (r & 63);
            uint64_t& w = bits[r >> 6];
            if (w & m)
                continue;
            w |= m;
            summary[r >> 12] |= uint64_t(1) << ((r >> 6) & 63);
            out[t++] = X.ir[p];
            lo = r < lo ? r : lo;
            hi = r > hi ? r : hi;
        }
    }
    if (t == 0)
        return;
    const std::size_t s0 = lo >> 12, s1 = hi >> 12;
    if (s1 - s0 < 4 * t) {
        // read the rows off the bitmap in order, through the words the
        // summary marks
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
    } else {
        std::sort(out, out + t);
        for (std::size_t e = 0; e < t; ++e) {
            const std::size_t r = static_cast<std::size_t>(out[e]);
            bits[r >> 6] = 0;
            summary[r >> 12] = 0;
        }
    }
}

// Columns per chunk handed to a worker.
constexpr std::size_t gram_chunk = 256;

// The row form and the column counts of the product of X (m-by-c), on
// `workers` workers (one when the bitmaps of several cannot be had). False,
// with the report "Failed to allocate", when the block cannot be had; nothing
// is held then.
template <class I>
bool gram_begin(const csc_view<I>& X, unsigned workers, gram_work<I>& W) {
    W = gram_work<I>{X.m, workers == 0 ? 1u : workers, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, nullptr};
    W.sum_at = (static_cast<std::size_t>(X.m) + 63) / 64 / 8 * 8 + 8;
    const uint64_t nnz = static_cast<uint64_t>(X.jc[X.n]);
    std::size_t bytes = gram_bytes(X.m, nnz, W.workers, W.words);
    W.block = mem_alloc(bytes);
    if (!W.block && W.workers > 1) {
        W.workers = 1;
        bytes = gram_bytes(X.m, nnz, 1u, W.words);
        W.block = mem_alloc(bytes);
    }
    if (!W.block) {
        mem_report_failure(bytes);
        return false;
    }
    char* p = static_cast<char*>(W.block);
    const std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(p) % 64) % 64;
    W.bits = reinterpret_cast<uint64_t*>(p + head);
    W.count = W.bits + W.words * W.workers;
    W.rp = reinterpret_cast<I*>(W.count + static_cast<std::size_t>(X.m) + 1);
    W.rc = W.rp + static_cast<std::size_t>(X.m) + 1;

    const gram_work<I>& R = W;
    par_for(W.workers, W.words * W.workers, [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t w = b; w < e; ++w)
            R.bits[w] = 0;
    });
    gram_rows(X, W.rp, W.rc, W.count, W.workers);
    par_chunks(W.workers, static_cast<std::size_t>(X.m), gram_chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        uint64_t* bits = R.bits + R.words * w;
        for (std::size_t j = b; j < e; ++j)
            R.count[j] = gram_count_column(R, X, static_cast<I>(j), bits);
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
    par_chunks(W.workers, static_cast<std::size_t>(W.n), gram_chunk, [&](unsigned w, std::size_t b, std::size_t e) {
        uint64_t* bits = W.bits + W.words * w;
        for (std::size_t j = b; j < e; ++j) {
            gram_fill_column(W, X, static_cast<I>(j), bits, bits + W.sum_at, ir + jc[j]);
            if (lg)
                for (I t = jc[j]; t < jc[j + 1]; ++t)
                    lg[t] = 1;
        }
    });
}

// Gives the block back.
template <class I>
void gram_end(gram_work<I>& W) {
    mem_free(W.block);
    W.block = nullptr;
}
