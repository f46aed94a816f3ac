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
// of max(nnz, n+1) doubles carries the column starts and then the row ids;
// the values go to the file straight from pr.
//
// Returns false when the file is not complete: a failed write or close
// (warned, naming path) or a scratch buffer that could not be obtained
// (reported).
template <class I>
bool writemat(I& r_out, std::FILE* f, const char* path, I n, const I* ir, const I* jc, const double* pr,
              const double* row_ids) {
    const I nnz = jc[n];
    void* sbuf = stream_buffer(f, mem_bytes(static_cast<uint64_t>(n) + 2 + 2 * static_cast<uint64_t>(nnz),
                                            sizeof(double)));
    const double magic = exchange_magic;
    bool ok = exchange_write(f, &magic, 1);

    const uint64_t len = std::max(static_cast<uint64_t>(nnz), static_cast<uint64_t>(n) + 1);
    const std::size_t bytes = mem_bytes(len, sizeof(double));
    double* buf = static_cast<double*>(mem_alloc(bytes));
    if (build_traits<I>::tests_alloc && !buf) {
        mem_report_failure(bytes);
        std::fclose(f);
        stream_buffer_free(sbuf);
        return false;
    }

    I r = 0;
    buf[0] = static_cast<double>(jc[0]);
    for (I j = 1; j <= n; ++j) {
        buf[j] = static_cast<double>(jc[j]);
        if (jc[j] - jc[j - 1] > r)
            r = jc[j] - jc[j - 1];
    }
    ok = ok && exchange_write(f, buf, static_cast<std::size_t>(n) + 1);
    for (I p = 0; p < nnz; ++p)
        buf[p] = row_ids[ir[p]];
    ok = ok && exchange_write(f, buf, static_cast<std::size_t>(nnz));
    mem_free(buf);
    ok = ok && exchange_write(f, pr, static_cast<std::size_t>(nnz));
    ok = exchange_close_written(f) && ok;
    stream_buffer_free(sbuf);
    r_out = r;
    if (!ok)
        warn_path("Could not write", path);
    return ok;
}
