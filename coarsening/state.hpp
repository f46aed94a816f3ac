// The working set of one coarse-point selection: the two connection
// matrices, the two measures of every point, the max-heap of waiting points
// with their priorities and its inverse map, and the chosen points. A fresh
// record is made for every call; nothing of it outlives the call.
// Every point's priority is h = 2g + q.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/views.hpp"

#include <cstdint>
#include <type_traits>

// Entry to the heap and removal from it: g must stay strictly above this
// (the double nearest to 0.9, bit pattern 0x3FECCCCCCCCCCCCD).
constexpr double cpoint_threshold = 0x1.ccccccccccccdp-1;
static_assert(cpoint_threshold == 0.9, "threshold is the double nearest to 0.9");

// The two measures of one point side by side, so that a neighbour update
// touches one cache line.
struct point_measures {
    double g; // first measure
    double q; // second measure
};

// One slot of the heap: a waiting point with its priority beside it, so a
// sift compares the keys of two siblings, which share a cache line, and
// never looks a priority up elsewhere.
template <class P>
struct heap_slot {
    double key; // h = 2g + q of the point
    P point;
};

// The same without padding, 12 bytes for 32-bit points: the slots of a
// 32-bit index type, whose block holds 3 indices per point. (The 32-bit
// host's own layout of heap_slot has no padding already.)
#pragma pack(push, 4)
template <class P>
struct heap_slot_packed {
    double key;
    P point;
};
#pragma pack(pop)

// The slot record for index type I and point type P.
template <class I, class P>
using heap_slot_for =
    typename std::conditional<sizeof(heap_slot<P>) <= 3 * sizeof(I), heap_slot<P>, heap_slot_packed<P>>::type;

// I is the index type of the matrices, P that of points and slots in the
// heap, its inverse and the chosen list: 32 bits wherever n allows, which
// keeps more of the heap in cache.
template <class I, class P = I>
struct coarsen_state {
    using slot = heap_slot_for<I, P>;
    I n;                   // number of points
    csc_view<I> S[2];      // S[0] builds and lowers g, S[1] raises q
    point_measures* gq;    // g and q of every point
    slot* slots;           // slots[k - 1] is slot k, 1 <= k <= heap_n
    P* heapinv;            // slot of each point, 0 when it does not wait
    P heap_n;              // number of waiting points
    P* C;                  // chosen points, from 0, in the order of choice
    P C_n;                 // number of chosen points
    P max_initial;         // first point of largest positive initial g, else 0
    void* index_block;     // the block that holds the slots, as obtained
};

// Slot k of the heap, 1 <= k <= heap_n.
template <class I, class P>
inline typename coarsen_state<I, P>::slot& slot_at(const coarsen_state<I, P>& st, P k) {
    return st.slots[static_cast<std::size_t>(k) - 1];
}

// Whether 32-bit positions number n points and their slots.
template <class I>
bool coarsen_narrow_positions(I n) {
    return static_cast<uint64_t>(n) < UINT32_MAX;
}

// Bytes of the two blocks: 3n doubles, then 3n + 1 indices.
template <class I>
std::size_t coarsen_double_bytes(I n) {
    return mem_bytes(static_cast<uint64_t>(n), 3 * sizeof(double));
}
template <class I>
std::size_t coarsen_index_bytes(I n) {
    return mem_add(mem_bytes(static_cast<uint64_t>(n), 3 * sizeof(I)), sizeof(I));
}

// The slots in the block at base of the given bytes, moved up where the
// block has room so that slot 4m (m >= 1) begins a 64-byte line: then both
// children of a slot share a line, and so do its four grandchildren.
template <class S>
S* coarsen_place_slots(void* base, std::size_t bytes, std::size_t n) {
    char* p = static_cast<char*>(base);
    if (sizeof(S) == 16 && p) {
        const std::size_t shift = (16 - reinterpret_cast<uintptr_t>(p) % 64 + 64) % 64;
        if (n * 16 + shift <= bytes)
            p += shift;
    }
    return reinterpret_cast<S*>(p);
}

// A fresh state over the two n-by-n matrices, its two blocks carved into
// the measures, the chosen list and (for 32-bit positions) the inverse map,
// and into the heap's slots (and the inverse map for wider positions).
// Where the build tests its allocations, a block that cannot be had is
// reported, anything obtained is freed, and the result is false; a host may
// answer the empty request of n = 0 with null, which needs no block.
template <class I, class P>
bool coarsen_setup(coarsen_state<I, P>& st, const csc_view<I>& first, const csc_view<I>& second) {
    using slot = typename coarsen_state<I, P>::slot;
    static_assert(sizeof(P) <= 4 ? sizeof(slot) <= 3 * sizeof(I) : sizeof(slot) + sizeof(P) <= 3 * sizeof(I),
                  "the records fit the two blocks");
    st = coarsen_state<I, P>{};
    st.n = first.m;
    st.S[0] = first;
    st.S[1] = second;
    const std::size_t dbytes = coarsen_double_bytes(st.n);
    void* d = mem_alloc(dbytes);
    if (build_traits<I>::tests_alloc && !d && dbytes != 0) {
        mem_report_failure(dbytes);
        return false;
    }
    const std::size_t ibytes = coarsen_index_bytes(st.n);
    void* k = mem_alloc(ibytes);
    if (build_traits<I>::tests_alloc && !k) {
        mem_report_failure(ibytes);
        mem_free(d);
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(st.n);
    st.index_block = k;
    st.gq = static_cast<point_measures*>(d);
    st.C = reinterpret_cast<P*>(st.gq + n);
    if (sizeof(P) <= 4) {
        // 16n + 4n + 4n bytes of the 24n
        st.heapinv = st.C + n;
        st.slots = coarsen_place_slots<slot>(k, ibytes, n);
    } else {
        // 16n + 8n of the 24n + 8
        st.slots = static_cast<slot*>(k);
        st.heapinv = reinterpret_cast<P*>(st.slots + n);
    }
    return true;
}

// Gives back both blocks, the block of doubles first.
template <class I, class P>
void coarsen_release(coarsen_state<I, P>& st) {
    mem_free(st.gq);
    mem_free(st.index_block);
    st.gq = nullptr;
    st.index_block = nullptr;
    st.slots = nullptr;
    st.heapinv = st.C = nullptr;
}
