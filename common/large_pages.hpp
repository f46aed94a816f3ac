// Advice to the kernel to map a fresh block of memory in 2 MiB pages.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Blocks from this size on are advised. The C library maps blocks this
// large fresh at every allocation and unmaps them at the free, so the advice
// ends with the block; smaller ones it may carve from a heap that other
// blocks, and the host, share.
constexpr std::size_t large_pages_least = std::size_t(32) << 20;

// Advises that the not yet touched block of bytes at p be mapped in huge
// pages: its first writes then fault once per 2 MiB instead of once per
// 4 KiB, and its release unmaps fewer pages. Only whole pages inside the
// block are advised, and the advice never changes the contents; where it is
// refused or unknown the block is mapped as before.
inline void advise_large_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < large_pages_least)
        return;
    const std::uintptr_t page = 4096;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}
