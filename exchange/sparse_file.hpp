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
// pieces of at most sparse_file_piece doubles, so that it stays in cache and
// its size does not grow with the matrix; the values go to the file straight
// from pr.
//
// Returns false when the file is not complete: a failed write or close
// (warned, naming path) or a scratch buffer that could not be obtained
// (reported).
constexpr uint64_t sparse_file_piece = uint64_t(1) << 16;

template <class I>
bool writemat(I& r_out, std::FILE* f, const char* path, I n, const I* ir, const I* jc, const double* pr,
              const double* row_ids) {
    const I nnz = jc[n];
    void* sbuf = stream_buffer(f, mem_bytes(static_cast<uint64_t>(n) + 2 + 2 * static_cast<uint64_t>(nnz),
                                            sizeof(double)));
    const double magic = exchange_magic;
    bool ok = exchange_write(f, &magic, 1);

    const uint64_t len =
        std::min(std::max(static_cast<uint64_t>(nnz), static_cast<uint64_t>(n) + 1), sparse_file_piece);
    const std::size_t bytes = mem_bytes(len, sizeof(double));
    double* buf = static_cast<double*>(mem_alloc(bytes));
    if (build_traits<I>::tests_alloc && !buf) {
        mem_report_failure(bytes);
        std::fclose(f);
        stream_buffer_free(sbuf);
        return false;
    }
    const I piece = static_cast<I>(len);

    // Column starts jc[0..n], and the largest column count.
    I r = 0;
    for (I j0 = 0; ok && j0 <= n; j0 += piece) {
        const I j1 = n - j0 < piece ? n + 1 : j0 + piece;
        for (I j = j0; j < j1; ++j) {
            buf[j - j0] = static_cast<double>(jc[j]);
            if (j > 0 && jc[j] - jc[j - 1] > r)
                r = jc[j] - jc[j - 1];
        }
        ok = exchange_write(f, buf, static_cast<std::size_t>(j1 - j0));
    }
    // The row id of every stored entry.
    for (I p0 = 0; ok && p0 < nnz; p0 += piece) {
        const I p1 = nnz - p0 < piece ? nnz : p0 + piece;
        for (I p = p0; p < p1; ++p)
            buf[p - p0] = row_ids[ir[p]];
        ok = exchange_write(f, buf, static_cast<std::size_t>(p1 - p0));
    }
    mem_free(buf);
    ok = ok && exchange_write(f, pr, static_cast<std::size_t>(nnz));
    ok = exchange_close_written(f) && ok;
    stream_buffer_free(sbuf);
    r_out = r;
    if (!ok)
        warn_path("Could not write", path);
    return ok;
}
