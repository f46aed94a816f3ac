// An output block for an exchange file about to be written: the writer
// builds its values straight in the block and hands it to the file in few
// large writes, with the stream itself unbuffered, so that no value is
// copied a second time on its way to the system.
#pragma once

#include "common/mem.hpp"
#include "exchange/file_conventions.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr std::size_t out_block_most = std::size_t(1) << 18;

// Stored entries ahead of the one being copied whose rows (and values) a
// writer's gather requests early: on one core the hardware's stream
// prefetch alone leaves the gather waiting on memory for about a fifth of
// its time.
constexpr uint64_t gather_ahead = 128;

// The first stored entry, of nnz, from which a gather no longer requests
// gather_ahead entries further on (they would lie past the arrays' end).
template <class I>
I gather_ahead_end(I nnz) {
    return static_cast<uint64_t>(nnz) > gather_ahead ? nnz - static_cast<I>(gather_ahead) : 0;
}

// *to = *from with the bits of the double kept: on the x87 (no SSE2
// arithmetic) a plain copy goes through a floating load and store, which
// turns a signalling NaN into a quiet one, so there it moves as an integer.
inline void move_double(double* to, const double* from) {
#if defined(__SSE2_MATH__)
    *to = *from;
#else
    uint64_t u;
    std::memcpy(&u, from, sizeof u);
    std::memcpy(to, &u, sizeof u);
#endif
}

struct out_block {
    std::FILE* f;
    double* base;     // null: no block, the stream keeps its own buffer
    std::size_t cap;  // doubles the block holds
    std::size_t used; // doubles filled and not yet written
};

// The block for f, open and not yet used: min(expected, 256 KiB) bytes from
// the host allocator. Files below the stream's own buffer size keep that
// one, and so does every file when no block can be had: the block only
// saves time.
inline out_block out_block_open(std::FILE* f, std::size_t expected) {
    out_block b{f, nullptr, 0, 0};
    const std::size_t cap = (expected < out_block_most ? expected : out_block_most) / sizeof(double);
    if (cap * sizeof(double) <= BUFSIZ)
        return b;
    void* p = mem_alloc(cap * sizeof(double));
    if (!p)
        return b;
    if (std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
        mem_free(p);
        return b;
    }
    b.base = static_cast<double*>(p);
    b.cap = cap;
    return b;
}

// Writes what the block holds; false when the C library did not take it all.
inline bool out_block_flush(out_block& b) {
    const std::size_t n = b.used;
    b.used = 0;
    return exchange_write(b.f, b.base, n);
}

// Starts the file with the magic value: the block's first value, or without
// a block one 8-byte write.
inline bool out_block_magic(out_block& b) {
    if (!b.base)
        return exchange_write(b.f, &exchange_magic, 1);
    b.base[0] = exchange_magic;
    b.used = 1;
    return true;
}

// Room left in the block, after writing it out when it is full.
inline std::size_t out_block_room(out_block& b, bool& ok) {
    if (b.used == b.cap)
        ok = out_block_flush(b);
    return b.cap - b.used;
}

// Writes count doubles straight from values, behind what the block holds;
// without a block, through the stream's buffer.
inline bool out_block_direct(out_block& b, const double* values, std::size_t count) {
    if (!b.base)
        return exchange_write(b.f, values, count);
    if (!out_block_flush(b))
        return false;
    return exchange_write(b.f, values, count);
}

inline void out_block_free(out_block& b) {
    if (b.base)
        mem_free(b.base);
    b.base = nullptr;
}
