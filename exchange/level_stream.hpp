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

// True for an index below zero (only a signed index type can hold one).
template <class I>
bool index_below_zero(I v) {
    if constexpr (std::is_signed<I>::value)
        return v < 0;
    else
        return false;
}

// Writes the stream to f, which is open for writing and is closed here on
// every path. Entry k of the level sequence names level levels.pr[k]
// (1-based) and takes the next unwritten column of that level's matrix;
// out[k] (L zeros on entry) receives the number of pairs written for it.
// Level C+1 writes nothing; other levels outside 1..C, and columns beyond a
// matrix's last, warn and write nothing. One pair buffer, sized from the
// largest column count of all levels, serves every column.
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
    void* sbuf = stream_buffer(f, longest);
    const double magic = exchange_magic;
    bool ok = exchange_write(f, &magic, 1);

    I P = 0;
    for (I i = 0; i < C; ++i) {
        const I most = max_col_nnz(mats[i]);
        if (most > P)
            P = most;
    }
    mexPrintf(traits::levels_maxcol_format, static_cast<pint>(P));

    // The pair buffer (P pairs of doubles) followed by the C column counters.
    const std::size_t pair_bytes = mem_bytes(static_cast<uint64_t>(P), 2 * sizeof(double));
    const std::size_t bytes = mem_add(pair_bytes, mem_bytes(static_cast<uint64_t>(C), sizeof(I)));
    void* block = bytes ? mem_alloc(bytes) : nullptr;
    if (traits::tests_alloc && bytes && !block) {
        mem_report_failure(bytes);
        std::fclose(f);
        stream_buffer_free(sbuf);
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
        double* q = pairs;
        for (I p = A.jc[col]; p < A.jc[col + 1]; ++p) {
            *q++ = id[A.ir[p]];
            *q++ = A.pr[p];
        }
        const I cnt = A.jc[col + 1] - A.jc[col];
        out[k] = static_cast<double>(cnt);
        ok = exchange_write(f, pairs, 2 * static_cast<std::size_t>(cnt));
    }

    if (ok)
        for (I i = 0; i < C; ++i)
            if (counter[i] != mats[i].n)
                mexWarnMsgTxt("matrices not exhausted");
    if (block)
        mem_free(block);
    ok = exchange_close_written(f) && ok;
    stream_buffer_free(sbuf);
    if (!ok)
        warn_path("Could not write", path);
    return ok;
}
