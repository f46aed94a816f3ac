/*
 * Gives access to ranges of 8-byte doubles in a binary file, converted to this machine's byte
 * order. exchange_open sizes the file and learns the byte order from its first value;
 * exchange_read then seeks to a range and reverses each value if the swapped flag is set.
 * vector_header uses both the size and one read to find where a payload starts. The struct has no
 * destructor, so a successful open must be matched by exchange_close.
 */
#include "exchange_read.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr double magic = 3.14159;
constexpr double magic_tol = 1e-6;
// Compared with ==, without the tolerance of the magic, so a writer must store the double nearest
// to 2.01.
constexpr double vector_header_value = 2.01;

bool is_magic(double v) { return !(std::fabs(v - magic) > magic_tol); }

}  // namespace

double byteswap(double x) {
    unsigned char b[8];
    std::memcpy(b, &x, 8);
    for (int i = 0; i < 4; ++i) {
        const unsigned char t = b[i];
        b[i] = b[7 - i];
        b[7 - i] = t;
    }
    std::memcpy(&x, b, 8);
    return x;
}

bool exchange_open(const std::string& path, exchange_file& file, std::string& err) {
    // Frees a handle left from an earlier use; the reset below also clears its swapped flag, so
    // one struct can serve several files in turn.
    exchange_close(file);
    file = exchange_file{};
    file.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        err = path + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = path + ": not a regular file";
        return false;
    }
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) {
        err = path + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    file.count = static_cast<std::uint64_t>(st.st_size) / 8;
    if (file.count == 0) {
        err = path + ": empty, not an exchange file";
        exchange_close(file);
        return false;
    }
    double first = 0;
    if (std::fread(&first, 8, 1, file.f) != 1) {
        err = path + ": cannot read its first value";
        exchange_close(file);
        return false;
    }
    if (is_magic(first))
        return true;
    if (is_magic(byteswap(first))) {
        file.swapped = true;
        return true;
    }
    err = path + ": not an exchange file (no magic value 3.14159 in either byte order)";
    exchange_close(file);
    return false;
}

bool exchange_read(exchange_file& file, std::uint64_t first, std::uint64_t count, double* out,
                   std::string& err) {
    // Returns before out is touched, so an empty vector's data() may be passed even when it is
    // null.
    if (count == 0)
        return true;
    // Compares by subtraction because first + count could wrap around. With 10 values, first 8 and
    // count 3, the test 3 > 10 - 8 refuses the range.
    if (first > file.count || count > file.count - first) {
        err = file.path + ": too short (" + std::to_string(file.count) + " values, need " +
              std::to_string(first + count) + ")";
        return false;
    }
    if (fseeko(file.f, static_cast<off_t>(first * 8), SEEK_SET) != 0 ||
        std::fread(out, 8, count, file.f) != count) {
        err = file.path + ": read failed at value " + std::to_string(first);
        return false;
    }
    if (file.swapped)
        for (std::uint64_t i = 0; i < count; ++i)
            out[i] = byteswap(out[i]);
    return true;
}

// Resets only the handle: path stays usable in messages built after closing, and a second call
// does nothing.
void exchange_close(exchange_file& file) {
    if (file.f)
        std::fclose(file.f);
    file.f = nullptr;
}

std::uint64_t vector_header(exchange_file& file, std::uint64_t n, std::string& err) {
    double h = 0;
    if (file.count >= 2 && !exchange_read(file, 1, 1, &h, err))
        return 0;
    // A 64-bit file that lost its last value would pass for a 32-bit file
    // whose first value is 2.01; no vector of ours starts with exactly the
    // header value, so that file is refused as truncated.
    if (file.count == n + 1 && !(n > 0 && h == vector_header_value))
        return 1;
    if (file.count == n + 2 && h == vector_header_value)
        return 2;
    if (file.count == n + 1) {
        err = file.path + ": " + std::to_string(file.count) + " values: the 64-bit header value 2.01, then " +
              std::to_string(n - 1) + " values of the " + std::to_string(n) + " expected (truncated?)";
        return 0;
    }
    err = file.path + ": " + std::to_string(file.count) + " values, a vector file of " +
          std::to_string(n) + " values holds " + std::to_string(n + 1) + " (32-bit header) or " +
          std::to_string(n + 2) + " (64-bit header, 2.01)";
    return 0;
}
