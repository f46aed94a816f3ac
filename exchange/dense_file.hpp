// Vector files: the magic value, in the 64-bit builds the header value 2.01,
// then the values of one vector in host byte order. Nothing stores the length;
// a reader takes every whole value of the file, header included.
#pragma once

#include "common/build_traits.hpp"
#include "common/large_pages.hpp"
#include "exchange/file_conventions.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The header value the 64-bit builds write behind the magic (bit pattern 0x4000147AE147AE14).
constexpr double dense_header_value = 2.01;

// Number of header values in front of the vector.
template <class I>
constexpr std::size_t dense_header_len() {
    return build_traits<I>::dense_header ? 2 : 1;
}

// Writes the header and the count values at data to a file opened for
// writing, each with one write, and closes the file. A write or close that
// fails is reported with a warning naming the path; the result says whether
// the whole file was stored.
template <class I>
bool writevec(std::FILE* f, const char* path, std::size_t count, const double* data) {
    bool ok = exchange_write(f, &exchange_magic, 1);
    if (ok && build_traits<I>::dense_header)
        ok = exchange_write(f, &dense_header_value, 1);
    if (ok)
        ok = exchange_write(f, data, count);
    if (!exchange_close_written(f))
        ok = false;
    if (!ok)
        warn_path("Could not write", path);
    return ok;
}

// Reads count values from the start of an open file into out with one read;
// false when fewer arrived.
inline bool readvec(std::FILE* f, std::size_t count, double* out) {
    if (std::fseek(f, 0, SEEK_SET) != 0)
        return false;
    return count == 0 || std::fread(out, sizeof(double), count, f) == count;
}
