// A scratch block of the plug-in's own, outside the host allocator: anonymous
// pages mapped for one call and unmapped before it returns. Only the pages
// touched are backed. Parts of the block may ask for transparent huge pages,
// so that the first touch of a large part costs one fault per 2 MiB instead
// of one per 4 KiB page (but zeroes 2 MiB at once, which a part touched only
// at its start does not repay). A block that cannot be mapped is reported as
// null, in every build (the host never sees the request).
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
    s.base = p;
    s.bytes = len;
    s.data = reinterpret_cast<void*>(start);
    return s;
}

// Asks for huge pages over the whole huge pages within bytes [from, to) of
// the data. Only advice: the contents and the block's use do not change.
inline void scratch_advise_huge(const scratch_block& s, std::size_t from, std::size_t to) {
#ifdef MADV_HUGEPAGE
    from = (from + scratch_huge_page - 1) & ~(scratch_huge_page - 1);
    to &= ~(scratch_huge_page - 1);
    if (s.data && from < to)
        madvise(static_cast<char*>(s.data) + from, to - from, MADV_HUGEPAGE);
#else
    (void)s, (void)from, (void)to;
#endif
}

inline void scratch_unmap(scratch_block& s) {
    if (s.base)
        munmap(s.base, s.bytes);
    s = scratch_block{};
}
