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

// Puts point i of priority x into a slot.
template <class S, class P>
inline void heap_place(S& s, P i, double x) {
    s.key = x;
    s.point = i;
}

// The sifts below work on the slots s and the inverse map inv alone, so
// that a loop holding them (and the number of slots) in registers can
// inline them; the state's versions follow.

// Places point i, of priority x, at slot k or above: it rises past parents
// of strictly smaller priority (a NaN on either side does not stop it).
template <class S, class P>
__attribute__((always_inline)) inline void sift_up_in(S* s, P* inv, std::size_t k, P i, double x) {
    while (k > 1) {
        const std::size_t up = k / 2;
        const double hp = s[up - 1].key;
        if (hp >= x)
            break;
        const P p = s[up - 1].point;
        heap_place(s[k - 1], p, hp);
        inv[p] = P(k);
        k = up;
    }
    heap_place(s[k - 1], i, x);
    inv[i] = P(k);
}

// Places point i, of priority x, at slot k or below, among n slots: it
// sinks below the larger child (the right one only when strictly larger)
// while that child is strictly larger than x (a NaN on either side does not
// stop it). The choice of child is computed, not branched on: it is a coin
// toss to the processor's predictor, and mispredictions would dominate a
// short sift.
template <class S, class P>
__attribute__((always_inline)) inline void sift_down_in(S* s, P* inv, std::size_t n, std::size_t k, P i,
                                                        double x) {
    // both children present
    while (2 * k < n) {
        std::size_t c = 2 * k;
        // the grandchildren, next round's candidates, are fetched while
        // this round compares
        if (4 * k <= n)
            __builtin_prefetch(&s[4 * k - 1]);
        // both keys are loaded at once and the larger selected, so the
        // comparison with x does not wait for a load from the chosen slot
        const double hl = s[c - 1].key, hr = s[c].key;
        const bool right = hr > hl;
        c = c + std::size_t(right);
        const double hc = right ? hr : hl;
        if (x >= hc)
            break;
        const P p = s[c - 1].point;
        heap_place(s[k - 1], p, hc);
        inv[p] = P(k);
        k = c;
    }
    // a last left child without a sibling
    if (2 * k == n && !(x >= s[n - 1].key)) {
        const P p = s[n - 1].point;
        heap_place(s[k - 1], p, s[n - 1].key);
        inv[p] = P(k);
        k = n;
    }
    heap_place(s[k - 1], i, x);
    inv[i] = P(k);
}

// Removes the point at slot k of n and returns it; the last point takes
// its place and moves up or down as its priority asks. n becomes n - 1.
template <class S, class P>
__attribute__((always_inline)) inline P delete_in(S* s, P* inv, std::size_t& n, std::size_t k) {
    const P i = s[k - 1].point;
    inv[i] = 0;
    const P last = s[n - 1].point;
    const double x = s[n - 1].key;
    n = n - 1;
    if (k == n + 1)
        return i;
    if (k > 1 && x > s[k / 2 - 1].key)
        sift_up_in(s, inv, k, last, x);
    else
        sift_down_in(s, inv, n, k, last, x);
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
