// The level-ordered column stream: the columns of one sparse matrix per
// level, taken in the order a level sequence prescribes, written as
// (row id, value) pairs after the magic value.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/views.hpp"
#include "exchange/file_conventions.hpp"
#include "exchange/stream_buffer.hpp"

#include <cstdio>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// True for an index below zero (only a signed index type can hold one).
template <class I>
bool index_below_zero(I v) {
    if constexpr (std::is_signed<I>::value)
        return v < 0;
    else
        return false;
}

// The pairs (id[ir[j]], pr[j]), j = 0..7, to q[0..15]. With SSE2 the
// values are read two at a time and each pair is stored at once, which
// halves the stores of the gather; the doubles are moved, never computed on,
// so their bits are the same either way (see move_double).
template <class I>
inline void put_eight_pairs(double* q, const double* id, const I* ir, const double* pr) {
#if defined(__SSE2__)
    for (unsigned j = 0; j < 8; j += 2) {
        const __m128d values = _mm_loadu_pd(pr + j);
        _mm_storeu_pd(q + 2 * j, _mm_unpacklo_pd(_mm_load_sd(id + ir[j]), values));
        _mm_storeu_pd(q + 2 * j + 2, _mm_move_sd(values, _mm_load_sd(id + ir[j + 1])));
    }
#else
    for (unsigned j = 0; j < 8; ++j) {
        move_double(q + 2 * j, id + ir[j]);
        move_double(q + 2 * j + 1, pr + j);
    }
#endif
}

// Puts the pairs (id[A.ir[p]], A.pr[p]), p = first..end-1, into the block,
// writing the block out whenever it is full; false when a write failed.
template <class I>
bool out_block_pairs(out_block& b, const double* id, const csc_view<I>& A, I first, I end) {
    const I nnz = A.jc[A.n];
    const I ahead_end = gather_ahead_end(nnz);
    I p = first;
    while (p < end) {
        if (b.used == b.cap && !out_block_flush(b))
            return false;
        if (b.cap - b.used == 1) {
            // A pair across the end of the block, so that the block goes out
            // whole and the file's writes stay aligned to its size.
            move_double(b.base + b.used++, id + A.ir[p]);
            if (!out_block_flush(b))
                return false;
            move_double(b.base + b.used++, A.pr + p++);
            continue;
        }
        const std::size_t room = (b.cap - b.used) / 2;
        const I stop = static_cast<std::size_t>(end - p) < room ? end : p + static_cast<I>(room);
        const I fetched = stop < ahead_end ? stop : ahead_end;
        double* q = b.base + b.used;
        // eight entries a step, one request per array and step (a line of
        // values, at least half a line of rows)
        for (; p + 8 <= fetched; p += 8) {
            __builtin_prefetch(A.ir + p + gather_ahead);
            __builtin_prefetch(A.pr + p + gather_ahead);
            put_eight_pairs(q, id, A.ir + p, A.pr + p);
            q += 16;
        }
        for (; p < stop; ++p) {
            move_double(q, id + A.ir[p]);
            move_double(q + 1, A.pr + p);
            q += 2;
        }
        b.used = static_cast<std::size_t>(q - b.base);
    }
    return true;
}

// The entries after k that name level lambda as well, up to the first that
// does not or whose column the matrix lacks: their columns follow column col,
// so their pairs are the stored entries that follow, and one gather serves
// the whole run. Sets out for each of them and returns the run's last entry.
// An entry that warns, or names another level, ends the run and is taken on
// its own.
template <class I>
I level_run_end(double* out, const vec_view<I>& levels, I k, I lambda, const csc_view<I>& A, I col) {
    using traits = build_traits<I>;
    const I most = A.n - col - 1; // columns left after col
    const I room = levels.n - k - 1;
    const I len = most < room ? most : room;
    I r = 0;
    for (; r < len && traits::level_index(levels.pr[k + 1 + r]) == lambda; ++r)
        out[k + 1 + r] = static_cast<double>(A.jc[col + r + 2] - A.jc[col + r + 1]);
    return k + r;
}

// Writes the stream to f, which is open for writing and is closed here on
// every path. Entry k of the level sequence names level levels.pr[k]
// (1-based) and takes the next unwritten column of that level's matrix;
// out[k] (L zeros on entry) receives the number of pairs written for it.
// Level C+1 writes nothing; other levels outside 1..C, and columns beyond a
// matrix's last, warn and write nothing. The pairs are built straight in
// the output block when the file has one, a run of entries of one level in
// one gather; otherwise one pair buffer, sized from the largest column count
// of all levels, serves every column.
//
// Returns false when the file is not complete: a failed write or close
// (warned, naming path) or scratch that could not be obtained (reported).
template <class I>
bool write_levels(double* out, const vec_view<I>& levels, I C, const vec_view<I>* ids,
                  const csc_view<I>* mats, std::FILE* f, const char* path) {
    using traits = build_traits<I>;
    using pint = typename traits::print_int;
    // No file is longer than the magic and every stored entry once.
    std::size_t longest = sizeof(double);
    for (I i = 0; i < C; ++i)
        longest = mem_add(longest, mem_bytes(static_cast<uint64_t>(mats[i].jc[mats[i].n]), 2 * sizeof(double)));
    out_block blk = out_block_open(f, longest);
    bool ok = out_block_magic(blk);

    I P = 0;
    for (I i = 0; i < C; ++i) {
        const I most = max_col_nnz(mats[i]);
        if (most > P)
            P = most;
    }
    mexPrintf(traits::levels_maxcol_format, static_cast<pint>(P));

    // The pair buffer (P pairs of doubles; the columns are built in it when
    // the file has no output block) followed by the C column counters.
    const std::size_t pair_bytes = mem_bytes(static_cast<uint64_t>(P), 2 * sizeof(double));
    const std::size_t bytes = mem_add(pair_bytes, mem_bytes(static_cast<uint64_t>(C), sizeof(I)));
    void* block = bytes ? mem_alloc(bytes) : nullptr;
    if (traits::tests_alloc && bytes && !block) {
        mem_report_failure(bytes);
        std::fclose(f);
        out_block_free(blk);
        return false;
    }
    double* pairs = static_cast<double*>(block);
    I* counter = reinterpret_cast<I*>(static_cast<unsigned char*>(block) + pair_bytes);
    for (I i = 0; i < C; ++i)
        counter[i] = 0;

    for (I k = 0; ok && k < levels.n; ++k) {
        const I lambda = traits::level_index(levels.pr[k]);
        if (index_below_zero(lambda) || lambda > C) {
            mexWarnMsgTxt("level out of bounds");
            continue;
        }
        if (lambda == C)
            continue;
        const I col = counter[lambda];
        counter[lambda] = col + 1;
        const csc_view<I>& A = mats[lambda];
        if (!(col < A.n)) {
            mexWarnMsgTxt("column out of bounds");
            continue;
        }
        const double* id = ids[lambda].pr;
        const I first = A.jc[col];
        const I cnt = A.jc[col + 1] - first;
        out[k] = static_cast<double>(cnt);
        if (blk.base) {
            const I last = level_run_end(out, levels, k, lambda, A, col);
            counter[lambda] = col + (last - k) + 1;
            ok = out_block_pairs(blk, id, A, first, A.jc[col + (last - k) + 1]);
            k = last;
            continue;
        }
        double* q = pairs;
        for (I p = first; p < first + cnt; ++p) {
            move_double(q++, id + A.ir[p]);
            move_double(q++, A.pr + p);
        }
        ok = exchange_write(f, pairs, 2 * static_cast<std::size_t>(cnt));
    }

    if (ok)
        for (I i = 0; i < C; ++i)
            if (counter[i] != mats[i].n)
                mexWarnMsgTxt("matrices not exhausted");
    if (block)
        mem_free(block);
    // What the block still holds goes out as the stream's buffer would at
    // the close: after the warnings.
    if (ok && blk.base)
        ok = out_block_flush(blk);
    ok = exchange_close_written(f) && ok;
    out_block_free(blk);
    if (!ok)
        warn_path("Could not write", path);
    return ok;
}
