// The max-heap of waiting points on their priority h, numbered from 1: the
// parent of slot k is k/2, its children 2k and 2k+1. Moves are decided by
// strict comparisons, so among equal priorities the point already higher
// stays higher, and a left child wins a tie with its right sibling.
#pragma once

#include "coarsening/state.hpp"

// Places point i, of priority x, at slot k or above: it rises past parents
// of strictly smaller priority (a NaN on either side does not stop it).
template <class I>
void heap_sift_up(coarsen_state<I>& st, I k, I i, double x) {
    while (k > 1) {
        const I p = st.heap[k / 2];
        if (st.h[p] >= x)
            break;
        st.heap[k] = p;
        st.heapinv[p] = k;
        k = k / 2;
    }
    st.heap[k] = i;
    st.heapinv[i] = k;
}

// Places point i, of priority x, at slot k or below: it sinks below the
// larger child (the right one only when strictly larger) while that child
// is strictly larger than x (a NaN on either side does not stop it).
template <class I>
void heap_sift_down(coarsen_state<I>& st, I k, I i, double x) {
    while (k <= st.heap_n / 2) {
        I c = 2 * k;
        if (c < st.heap_n && st.h[st.heap[c + 1]] > st.h[st.heap[c]])
            c = c + 1;
        const I p = st.heap[c];
        if (x >= st.h[p])
            break;
        st.heap[k] = p;
        st.heapinv[p] = k;
        k = c;
    }
    st.heap[k] = i;
    st.heapinv[i] = k;
}

// Removes the point at slot k and returns it; the last point takes its
// place and moves up or down as its priority asks.
template <class I>
I heap_delete(coarsen_state<I>& st, I k) {
    const I i = st.heap[k];
    st.heapinv[i] = 0;
    const I last = st.heap[st.heap_n];
    st.heap_n = st.heap_n - 1;
    if (k == st.heap_n + 1)
        return i;
    if (k > 1 && st.h[last] > st.h[st.heap[k / 2]])
        heap_sift_up(st, k, last, st.h[last]);
    else
        heap_sift_down(st, k, last, st.h[last]);
    return i;
}

// Admits, in point order, every point whose g is above the threshold (or
// NaN) by successive insertion; heapinv is 0 for every other point.
template <class I>
void heap_init(coarsen_state<I>& st) {
    st.heap_n = 0;
    for (I i = 0; i < st.n; ++i) {
        if (st.g[i] <= cpoint_threshold) {
            st.heapinv[i] = 0;
        } else {
            st.heap_n = st.heap_n + 1;
            heap_sift_up(st, st.heap_n, i, st.h[i]);
        }
    }
}
