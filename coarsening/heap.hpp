// The max-heap of waiting points on their priority h, numbered from 1: the
// parent of slot k is k/2, its children 2k and 2k+1. Moves are decided by
// strict comparisons, so among equal priorities the point already higher
// stays higher, and a left child wins a tie with its right sibling. Each
// slot carries its point's priority in key, moved together with the point.
#pragma once

#include "coarsening/state.hpp"

// Places point i, of priority x, at slot k or above: it rises past parents
// of strictly smaller priority (a NaN on either side does not stop it).
template <class I>
void heap_sift_up(coarsen_state<I>& st, I k, I i, double x) {
    I* heap = st.heap;
    I* inv = st.heapinv;
    double* key = st.key;
    while (k > 1) {
        const I up = k / 2;
        const double hp = key[up];
        if (hp >= x)
            break;
        const I p = heap[up];
        heap[k] = p;
        key[k] = hp;
        inv[p] = k;
        k = up;
    }
    heap[k] = i;
    key[k] = x;
    inv[i] = k;
}

// Places point i, of priority x, at slot k or below: it sinks below the
// larger child (the right one only when strictly larger) while that child
// is strictly larger than x (a NaN on either side does not stop it). The
// choice of child is computed, not branched on: it is a coin toss to the
// processor's predictor, and mispredictions would dominate a short sift.
template <class I>
void heap_sift_down(coarsen_state<I>& st, I k, I i, double x) {
    I* heap = st.heap;
    I* inv = st.heapinv;
    double* key = st.key;
    const I n = st.heap_n;
    // both children present
    while (2 * k < n) {
        I c = 2 * k;
        // the grandchildren's slots, next round's candidates, are fetched
        // while this round compares
        if (4 * k <= n) {
            __builtin_prefetch(&key[4 * k]);
            __builtin_prefetch(&heap[4 * k]);
        }
        c = c + I(key[c + 1] > key[c]);
        const double hc = key[c];
        if (x >= hc)
            break;
        const I p = heap[c];
        heap[k] = p;
        key[k] = hc;
        inv[p] = k;
        k = c;
    }
    // a last left child without a sibling
    if (2 * k == n && !(x >= key[n])) {
        const I p = heap[n];
        heap[k] = p;
        key[k] = key[n];
        inv[p] = k;
        k = n;
    }
    heap[k] = i;
    key[k] = x;
    inv[i] = k;
}

// Removes the point at slot k and returns it; the last point takes its
// place and moves up or down as its priority asks.
template <class I>
I heap_delete(coarsen_state<I>& st, I k) {
    const I i = st.heap[k];
    st.heapinv[i] = 0;
    const I last = st.heap[st.heap_n];
    const double x = st.key[st.heap_n];
    st.heap_n = st.heap_n - 1;
    if (k == st.heap_n + 1)
        return i;
    if (k > 1 && x > st.key[k / 2])
        heap_sift_up(st, k, last, x);
    else
        heap_sift_down(st, k, last, x);
    return i;
}

// Admits, in point order, every point whose g is above the threshold (or
// NaN) by successive insertion, with priority 2g; heapinv is 0 for every
// other point.
template <class I>
void heap_init(coarsen_state<I>& st) {
    st.heap_n = 0;
    for (I i = 0; i < st.n; ++i) {
        const double g = st.gq[i].g;
        if (g <= cpoint_threshold) {
            st.heapinv[i] = 0;
        } else {
            st.heap_n = st.heap_n + 1;
            heap_sift_up(st, st.heap_n, i, stored_double<I>(g + g));
        }
    }
}
