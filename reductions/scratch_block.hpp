// A scratch block of the plug-in's own, outside the host allocator: anonymous
// pages mapped for one call and unmapped before it returns. Only the pages
// touched are backed, and the block asks for transparent huge pages, so the
// first touch of a large block costs one fault per 2 MiB instead of one per
// 4 KiB page. A block that cannot be mapped is reported as null, in every
// build (the host never sees the request).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

struct scratch_block {
    void* base = nullptr;   // the mapping
    std::size_t bytes = 0;  // its length
    void* data = nullptr;   // the usable start, on a huge-page boundary
};

constexpr std::size_t scratch_huge_page = std::size_t(1) << 21;

// A block of at least `bytes` usable bytes, or one whose data is null.
inline scratch_block scratch_map(std::size_t bytes) {
    scratch_block s;
    if (bytes == 0 || bytes > SIZE_MAX - scratch_huge_page)
        return s;
    // One huge page more than asked, so that the data can start on a
    // huge-page boundary whatever address the mapping gets.
    const std::size_t len = bytes + scratch_huge_page;
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return s;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + scratch_huge_page - 1) & ~uintptr_t(scratch_huge_page - 1);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(start), len - (start - reinterpret_cast<uintptr_t>(p)), MADV_HUGEPAGE);
#endif
    s.base = p;
    s.bytes = len;
    s.data = reinterpret_cast<void*>(start);
    return s;
}

inline void scratch_unmap(scratch_block& s) {
    if (s.base)
        munmap(s.base, s.bytes);
    s = scratch_block{};
}
