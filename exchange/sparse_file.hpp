// The compressed-column matrix file: after the magic value, the n+1 column
// starts, the row id of every stored entry, then the stored values, all as
// doubles in column order.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "exchange/file_conventions.hpp"
#include "exchange/stream_buffer.hpp"

#include <algorithm>
#include <cstdio>

// Writes the n columns given by ir, jc and pr to f, which is open for writing
// and is closed here on every path; row r of the matrix is written as
// row_ids[r]. r_out receives the largest column count. One scratch buffer
// carries the column starts and then the row ids, converted and written in
// pieces that stay in cache, so that its size does not grow with the matrix:
// the output block when the file has one, else a buffer of at most
// sparse_file_piece doubles. The values go to the file straight from pr.
//
// Returns false when the file is not complete: a failed write or close
// (warned, naming path) or a scratch buffer that could not be obtained
// (reported).
constexpr uint64_t sparse_file_piece = uint64_t(1) << 16;

template <class I>
bool writemat(I& r_out, std::FILE* f, const char* path, I n, const I* ir, const I* jc, const double* pr,
              const double* row_ids) {
    const I nnz = jc[n];
    out_block blk = out_block_open(f, mem_bytes(static_cast<uint64_t>(n) + 2 + 2 * static_cast<uint64_t>(nnz),
                                                sizeof(double)));
    bool ok = out_block_magic(blk);
    if (!blk.base) {
        const uint64_t len =
            std::min(std::max(static_cast<uint64_t>(nnz), static_cast<uint64_t>(n) + 1), sparse_file_piece);
        const std::size_t bytes = mem_bytes(len, sizeof(double));
        double* own = static_cast<double*>(mem_alloc(bytes));
        if (build_traits<I>::tests_alloc && !own) {
            mem_report_failure(bytes);
            std::fclose(f);
            return false;
        }
        blk.base = own;
        blk.cap = static_cast<std::size_t>(len);
    }

    // Column starts jc[0..n], and the largest column count.
    I r = 0;
    for (I j = 0; ok && j <= n;) {
        const std::size_t room = out_block_room(blk, ok);
        const I end = static_cast<std::size_t>(n - j) < room ? n + 1 : j + static_cast<I>(room);
        double* q = blk.base + blk.used;
        for (; j < end; ++j) {
            *q++ = static_cast<double>(jc[j]);
            if (j > 0 && jc[j] - jc[j - 1] > r)
                r = jc[j] - jc[j - 1];
        }
        blk.used = static_cast<std::size_t>(q - blk.base);
    }
    // The row id of every stored entry; the rows are requested ahead, as
    // in the level stream.
    const I ahead_end = gather_ahead_end(nnz);
    for (I p = 0; ok && p < nnz;) {
        const std::size_t room = out_block_room(blk, ok);
        const I end = static_cast<std::size_t>(nnz - p) < room ? nnz : p + static_cast<I>(room);
        const I fetched = end < ahead_end ? end : ahead_end;
        double* q = blk.base + blk.used;
        // eight entries a step, one request per step
        for (; p + 8 <= fetched; p += 8) {
            __builtin_prefetch(ir + p + gather_ahead);
            for (unsigned j = 0; j < 8; ++j)
                move_double(q + j, row_ids + ir[p + j]);
            q += 8;
        }
        for (; p < end; ++p)
            move_double(q++, row_ids + ir[p]);
        blk.used = static_cast<std::size_t>(q - blk.base);
    }
    ok = ok && out_block_direct(blk, pr, static_cast<std::size_t>(nnz));
    ok = exchange_close_written(f) && ok;
    out_block_free(blk);
    r_out = r;
    if (!ok)
        warn_path("Could not write", path);
    return ok;
}
