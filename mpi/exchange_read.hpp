// Reading exchange files in pieces: every file opens with the magic value
// 3.14159 in the byte order of the machine that wrote it; a file of the
// other byte order is recognised by its reversed magic and converted as it
// is read. Each rank reads only the ranges of values it needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct exchange_file {
    std::string path;
    std::FILE* f = nullptr;
    std::uint64_t count = 0;  // whole 8-byte values in the file
    bool swapped = false;     // written on a machine of the other byte order
};

// The double whose 8 bytes are those of x in reverse order.
double byteswap(double x);

// Opens path, takes its value count and tests its magic value. On failure
// returns false with a message that names the file.
bool exchange_open(const std::string& path, exchange_file& file, std::string& err);

// Reads count values from value position first (the magic is position 0),
// in this machine's byte order.
bool exchange_read(exchange_file& file, std::uint64_t first, std::uint64_t count, double* out,
                   std::string& err);

void exchange_close(exchange_file& file);

// Values before the payload of a vector file: 1 for the magic alone, 2 when
// the magic is followed by the header value 2.01 of 64-bit writers. The
// file must hold exactly n payload values; 0 when it does not, or when it
// holds the 64-bit header and n - 1 values.
std::uint64_t vector_header(exchange_file& file, std::uint64_t n, std::string& err);
