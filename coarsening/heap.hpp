// The max-heap of waiting points on their priority h, numbered from 1: the
// parent of slot k is k/2, its children 2k and 2k+1. Moves are decided by
// strict comparisons, so among equal priorities the point already higher
// stays higher, and a left child wins a tie with its right sibling. Each
// slot carries its point's priority, moved together with the point.
// Slot numbers are stored as P but computed as std::size_t, for which
// slot k - 1 the processor addresses without a separate subtraction.
#pragma once

#include "coarsening/state.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

// How the sifts compare two priorities. by_value compares the doubles.
// by_bits compares their bit patterns as 64-bit integers: for priorities
// in [+0, +inf] these order exactly as the values do (IEEE 754 lays the
// non-negative doubles out in increasing order, +inf above every finite
// one), and an integer load and comparison answer several cycles sooner
// than a floating-point comparison, which a sift waits on at every level.
// It holds only for such priorities: -0, negative values and NaN fall
// outside, and `holds` tells whether a priority lies inside.
struct by_value {
    using key = double;
    static key of(double x) { return x; }
    static constexpr bool holds(double) { return true; }
};

struct by_bits {
    using key = int64_t;
    static key of(double x) {
        int64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    }
    static bool holds(double x) {
        uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b <= 0x7FF0000000000000u; // +0 up to +inf
    }
};

// The priority of slot s as Ord compares it, read from memory (as an
// integer load for by_bits).
template <class Ord, class S>
inline typename Ord::key key_at(const S& s) {
    typename Ord::key k;
    std::memcpy(&k, &s.key, sizeof k);
    return k;
}

// Puts point i of priority x (a double, or its bits) into a slot.
template <class S, class P, class K>
inline void heap_place(S& s, P i, K x) {
    static_assert(sizeof(K) == sizeof(s.key), "a priority or its bits");
    std::memcpy(&s.key, &x, sizeof x);
    s.point = i;
}

// The sifts below work on the slots s and the inverse map inv alone, so
// that a loop holding them (and the number of slots) in registers can
// inline them; the state's versions follow. Every comparison goes through
// Ord, which gives the same answers as by_value wherever Ord holds.

// Places point i, of priority x, at slot k or above: it rises past parents
// of strictly smaller priority (a NaN on either side does not stop it).
template <class Ord = by_value, class S, class P>
__attribute__((always_inline)) inline void sift_up_in(S* s, P* inv, std::size_t k, P i, double x) {
    const typename Ord::key kx = Ord::of(x);
    while (k > 1) {
        const std::size_t up = k / 2;
        const typename Ord::key hp = key_at<Ord>(s[up - 1]);
        if (hp >= kx)
            break;
        const P p = s[up - 1].point;
        heap_place(s[k - 1], p, hp);
        inv[p] = P(k);
        k = up;
    }
    heap_place(s[k - 1], i, x);
    inv[i] = P(k);
}

// Point i of slot k, whose priority has risen to x: only the key changes
// where the parent's priority is not smaller (or k is the top), the common
// case, else it rises as sift_up_in places it.
template <class Ord = by_value, class S, class P>
__attribute__((always_inline)) inline void rekey_up_in(S* s, P* inv, std::size_t k, P i, double x) {
    if (k == 1 || key_at<Ord>(s[k / 2 - 1]) >= Ord::of(x))
        std::memcpy(&s[k - 1].key, &x, sizeof x);
    else
        sift_up_in<Ord>(s, inv, k, i, x);
}

// Places point i, of priority x, at slot k or below, among n slots: it
// sinks below the larger child (the right one only when strictly larger)
// while that child is strictly larger than x (a NaN on either side does not
// stop it). The choice of child is computed, not branched on: it is a coin
// toss to the processor's predictor, and mispredictions would dominate a
// short sift. Slots are addressed by byte offset o = (k - 1) * sizeof(S):
// the left child of slot k lies at 2o + sizeof(S), one instruction away,
// where slot numbers need a shift each way.
template <class Ord = by_value, class S, class P>
__attribute__((always_inline)) inline void sift_down_in(S* s, P* inv, std::size_t n, std::size_t k, P i,
                                                        double x) {
    constexpr std::size_t W = sizeof(S);
    char* const base = reinterpret_cast<char*>(s);
    auto at = [base](std::size_t off) -> S& { return *reinterpret_cast<S*>(base + off); };
    const typename Ord::key kx = Ord::of(x);
    const std::size_t end = n * W;
    std::size_t o = (k - 1) * W;
    // both children present
    while (2 * o + 3 * W <= end) {
        std::size_t c = 2 * o + W;
        // the grandchildren, next round's candidates, are fetched while
        // this round compares; past the last slot the fetch is harmless
        // (a prefetch never faults), and testing for it cost more than it
        // saved
        __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(base) + 4 * o + 3 * W));
        // both keys are loaded at once and the larger selected, so the
        // comparison with x does not wait for a load from the chosen slot
        const typename Ord::key hl = key_at<Ord>(at(c)), hr = key_at<Ord>(at(c + W));
        const bool right = hr > hl;
        c = right ? c + W : c;
        const typename Ord::key hc = right ? hr : hl;
        if (kx >= hc)
            break;
        const P p = at(c).point;
        heap_place(at(o), p, hc);
        inv[p] = P(o / W + 1);
        o = c;
    }
    // a last left child without a sibling
    if (2 * o + 2 * W == end && !(kx >= key_at<Ord>(s[n - 1]))) {
        const P p = s[n - 1].point;
        heap_place(at(o), p, key_at<Ord>(s[n - 1]));
        inv[p] = P(o / W + 1);
        o = end - W;
    }
    heap_place(at(o), i, x);
    inv[i] = P(o / W + 1);
}

// Point i of slot k among n, whose priority has fallen to x: only the key
// changes at a slot without children (in a heap about half the slots), else
// it sinks as sift_down_in places it.
template <class Ord = by_value, class S, class P>
__attribute__((always_inline)) inline void rekey_down_in(S* s, P* inv, std::size_t n, std::size_t k, P i,
                                                         double x) {
    if (2 * k > n)
        std::memcpy(&s[k - 1].key, &x, sizeof x);
    else
        sift_down_in<Ord>(s, inv, n, k, i, x);
}

// Removes the point at slot k of n and returns it; the last point takes
// its place and moves up or down as its priority asks. n becomes n - 1.
template <class Ord = by_value, class S, class P>
__attribute__((always_inline)) inline P delete_in(S* s, P* inv, std::size_t& n, std::size_t k) {
    const P i = s[k - 1].point;
    inv[i] = 0;
    const P last = s[n - 1].point;
    const double x = s[n - 1].key;
    n = n - 1;
    if (k == n + 1)
        return i;
    if (k > 1 && Ord::of(x) > key_at<Ord>(s[k / 2 - 1]))
        sift_up_in<Ord>(s, inv, k, last, x);
    else
        sift_down_in<Ord>(s, inv, n, k, last, x);
    return i;
}

// The two sifts on the heap of a state.
template <class I, class P>
void heap_sift_up(coarsen_state<I, P>& st, P slot, P i, double x) {
    sift_up_in(st.slots, st.heapinv, std::size_t(slot), i, x);
}

template <class I, class P>
void heap_sift_down(coarsen_state<I, P>& st, P slot, P i, double x) {
    sift_down_in(st.slots, st.heapinv, std::size_t(st.heap_n), std::size_t(slot), i, x);
}

// Removes the point at slot k and returns it; the last point takes its
// place and moves up or down as its priority asks.
template <class I, class P>
P heap_delete(coarsen_state<I, P>& st, P k) {
    std::size_t n = st.heap_n;
    const P i = delete_in(st.slots, st.heapinv, n, std::size_t(k));
    st.heap_n = P(n);
    return i;
}

// Admits point i, the next in point order, whose first measure is g: by
// insertion with priority 2g when g is above the threshold (or NaN);
// otherwise i does not wait.
template <class I, class P>
inline void heap_admit(coarsen_state<I, P>& st, P i, double g) {
    if (g <= cpoint_threshold) {
        st.heapinv[i] = 0;
    } else {
        st.heap_n = st.heap_n + 1;
        heap_sift_up(st, st.heap_n, i, stored_double<I>(g + g));
    }
}

// Admits, in point order, every point whose g is above the threshold (or
// NaN) by successive insertion, with priority 2g; heapinv is 0 for every
// other point.
template <class I, class P>
void heap_init(coarsen_state<I, P>& st) {
    st.heap_n = 0;
    for (P i = 0; i < P(st.n); ++i)
        heap_admit(st, i, st.gq[i].g);
}
