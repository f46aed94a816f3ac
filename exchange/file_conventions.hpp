// What every exchange file shares: flat 8-byte IEEE doubles in the writer's
// byte order, opened by the magic value 3.14159; opening, sizing, and the
// reader that detects and undoes a foreign byte order.
#pragma once

#include "common/host.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

// The magic value (bit pattern 0x400921F9F01B866E) and the tolerance of its test.
constexpr double exchange_magic = 3.14159;
constexpr double exchange_magic_tol = 1e-6;

// Counts of values in files: int in the 32-bit build, a 64-bit long in the 64-bit builds.
template <class I>
using file_count = std::conditional_t<std::is_signed<I>::value, int, long>;

// A first value counts as the magic unless it lies farther than the tolerance
// from it; a NaN therefore counts as the magic.
inline bool is_magic(double v) { return !(std::fabs(v - exchange_magic) > exchange_magic_tol); }

// The double whose 8 bytes are those of x in reverse order.
inline double byteswap(double x) {
    unsigned char b[8];
    std::memcpy(b, &x, 8);
    for (int k = 0; k < 4; ++k) {
        unsigned char t = b[k];
        b[k] = b[7 - k];
        b[7 - k] = t;
    }
    double y;
    std::memcpy(&y, b, 8);
    return y;
}

// Warning that names a path, in the form "<what> 'path'". The text is built
// in a block of the C library, so that it takes nothing from the host's
// allocator; without one the warning names no path.
inline void warn_path(const char* what, const char* path) {
    const char* p = path ? path : "";
    const std::size_t len = std::strlen(what) + std::strlen(p) + 4;
    char* text = static_cast<char*>(std::malloc(len));
    if (!text) {
        mexWarnMsgTxt(what);
        return;
    }
    std::snprintf(text, len, "%s '%s'", what, p);
    mexWarnMsgTxt(text);
    std::free(text);
}

// Opens a path for reading ("r") or writing ("w"); null for a missing path
// string, a directory, or a file the C library cannot open. A directory
// cannot be opened for writing, and opens for reading but cannot be read: a
// read of no bytes from the open file fails for it ("is a directory") while
// it takes nothing from a file, a device or a pipe, so the test sees what
// was opened without waiting for data. The 32-bit build is compiled with
// 64-bit file offsets, so fopen is the large-file entry point.
inline std::FILE* exchange_open(const char* path, const char* mode) {
    if (!path)
        return nullptr;
    std::FILE* f = std::fopen(path, mode);
    if (!f)
        return nullptr;
    char probe;
    if (mode[0] == 'r' && read(fileno(f), &probe, 0) < 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// exchange_open, or a warning that names the path and null.
inline std::FILE* exchange_open_or_warn(const char* path, const char* mode) {
    std::FILE* f = exchange_open(path, mode);
    if (!f)
        warn_path(mode[0] == 'w' ? "Could not open for writing" : "Could not open for reading", path);
    return f;
}

// Writes count doubles; false when the C library did not take them all.
inline bool exchange_write(std::FILE* f, const double* values, std::size_t count) {
    return count == 0 || std::fwrite(values, sizeof(double), count, f) == count;
}

// Closes a file that was written: false when buffered data could not be
// stored (a full disk shows here).
inline bool exchange_close_written(std::FILE* f) {
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

// Value count of an open file: its size in bytes divided by 8, clamped to the
// count type of the build. Leaves the position at the end.
template <class I>
file_count<I> open_file_count(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    const long long pos = static_cast<long long>(ftello(f));
    if (pos <= 0)
        return 0;
    const unsigned long long count = static_cast<unsigned long long>(pos) / 8;
    const unsigned long long most = static_cast<unsigned long long>(std::numeric_limits<file_count<I>>::max());
    return static_cast<file_count<I>>(count > most ? most : count);
}

// The value count of the file at path; -1 when it cannot be opened.
template <class I>
file_count<I> filesize(const char* path) {
    std::FILE* f = exchange_open(path, "r");
    if (!f)
        return -1;
    file_count<I> count = open_file_count<I>(f);
    std::fclose(f);
    return count;
}

// Reads at most capacity values of the file at path into buf and brings them
// into host byte order when the magic says the file comes from a host of the
// other order. Returns the number of values read (only whole values that the
// read delivered), or -1 when the file cannot be opened.
template <class I>
file_count<I> readfile(double* buf, file_count<I> capacity, const char* path) {
    std::FILE* f = exchange_open(path, "r");
    if (!f)
        return -1;
    file_count<I> count = open_file_count<I>(f);
    if (count > capacity) {
        mexWarnMsgTxt("file longer than expected");
        count = capacity;
    }
    std::fseek(f, 0, SEEK_SET);
    if (count > 0)
        count = static_cast<file_count<I>>(std::fread(buf, sizeof(double), static_cast<std::size_t>(count), f));
    std::fclose(f);
    if (count <= 0)
        return count;
    if (is_magic(buf[0]))
        return count;
    mexWarnMsgTxt("swapping byte order");
    if (!is_magic(byteswap(buf[0]))) {
        mexWarnMsgTxt("magic number for endian test not found");
        return count;
    }
    for (file_count<I> k = 0; k < count; ++k)
        buf[k] = byteswap(buf[k]);
    return count;
}
