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

// The heap keeps the priority of each slot beside the slot's point: a sift
// compares key[c] and key[c + 1] along its path and never has to look a
// point's priority up elsewhere. key[k] is h = 2g + q of the point heap[k].
template <class I>
struct coarsen_state {
    I n;                // number of points
    csc_view<I> S[2];   // S[0] builds and lowers g, S[1] raises q
    point_measures* gq; // g and q of every point
    double* key;        // slots 1..heap_n: priority of the point in that slot
    I* heap;            // slots 1..heap_n hold waiting points; slot 0 unused
    I* heapinv;         // slot of each point, 0 when it does not wait
    I heap_n;           // number of waiting points
    I* C;               // chosen points, from 0, in the order of choice
    I C_n;              // number of chosen points
    I max_initial;      // first point of largest positive initial g, else 0
};

// Bytes of the two blocks: 3n doubles, then 3n + 1 indices.
template <class I>
std::size_t coarsen_double_bytes(I n) {
    return mem_bytes(static_cast<uint64_t>(n), 3 * sizeof(double));
}
template <class I>
std::size_t coarsen_index_bytes(I n) {
    return mem_add(mem_bytes(static_cast<uint64_t>(n), 3 * sizeof(I)), sizeof(I));
}

// A fresh state over the two n-by-n matrices, with its two blocks carved
// into the measures (2n doubles) and the slot priorities (n doubles), and
// into heap, heapinv, C. Where the build tests its allocations,
// a block that cannot be had is reported, anything obtained is freed, and
// the result is false; a host may answer the empty request of n = 0 with
// null, which needs no block.
template <class I>
bool coarsen_setup(coarsen_state<I>& st, const csc_view<I>& first, const csc_view<I>& second) {
    st = coarsen_state<I>{};
    st.n = first.m;
    st.S[0] = first;
    st.S[1] = second;
    const std::size_t dbytes = coarsen_double_bytes(st.n);
    double* d = static_cast<double*>(mem_alloc(dbytes));
    if (build_traits<I>::tests_alloc && !d && dbytes != 0) {
        mem_report_failure(dbytes);
        return false;
    }
    const std::size_t ibytes = coarsen_index_bytes(st.n);
    I* k = static_cast<I*>(mem_alloc(ibytes));
    if (build_traits<I>::tests_alloc && !k) {
        mem_report_failure(ibytes);
        mem_free(d);
        return false;
    }
    st.gq = reinterpret_cast<point_measures*>(d);
    // key[1..n] are the last n doubles of the block
    st.key = st.n > 0 ? d + 2 * st.n - 1 : d;
    st.heap = k;
    st.heapinv = k + st.n + 1;
    st.C = k + 2 * st.n + 1;
    return true;
}

// Gives back both blocks, the block of doubles first.
template <class I>
void coarsen_release(coarsen_state<I>& st) {
    mem_free(st.gq);
    mem_free(st.heap);
    st.gq = nullptr;
    st.key = nullptr;
    st.heap = st.heapinv = st.C = nullptr;
}
