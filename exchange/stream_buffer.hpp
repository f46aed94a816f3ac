// A larger stdio buffer for an exchange file about to be written, so that
// many column-sized writes reach the system as few large ones.
#pragma once

#include "common/mem.hpp"

#include <cstdio>

constexpr std::size_t stream_buffer_most = std::size_t(1) << 18;

// Gives f, open and not yet used, a buffer of min(expected, 256 KiB) bytes
// from the host allocator; returns the block, to be freed after the file is
// closed. Files below the stream's own buffer size keep that one, and so does
// every file when no block can be had: the buffer only saves time.
inline void* stream_buffer(std::FILE* f, std::size_t expected) {
    const std::size_t bytes = expected < stream_buffer_most ? expected : stream_buffer_most;
    if (bytes <= BUFSIZ)
        return nullptr;
    void* b = mem_alloc(bytes);
    if (b && std::setvbuf(f, static_cast<char*>(b), _IOFBF, bytes) != 0) {
        mem_free(b);
        return nullptr;
    }
    return b;
}

inline void stream_buffer_free(void* b) {
    if (b)
        mem_free(b);
}
