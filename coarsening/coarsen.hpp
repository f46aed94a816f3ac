// Coarse-point selection by a priority heap. Every point has g, the sum of
// its column of the first matrix, and q, starting at 0; its priority is
// h = 2g + q. The waiting point of highest priority becomes a C-point; its
// neighbours in the first matrix lose the connecting weight from g (and stop
// waiting once g falls to the threshold), its neighbours in the second
// matrix gain it in q.
#pragma once

#include "coarsening/heap.hpp"
#include "coarsening/state.hpp"

// g = column sums of the first matrix in stored order, q = 0, and the first
// point of largest positive g (0 when none is positive). The priority 2g
// is given to each point as the heap admits it.
template <class I>
void init_metrics(coarsen_state<I>& st) {
    const csc_view<I>& A = st.S[0];
    for (I i = 0; i < st.n; ++i) {
        double g = 0.0;
        for (I e = A.jc[i]; e < A.jc[i + 1]; ++e)
            g = stored_double<I>(g + A.pr[e]);
        st.gq[i].g = g;
        st.gq[i].q = 0.0;
    }
    st.max_initial = 0;
    double most = 0.0;
    for (I i = 0; i < st.n; ++i)
        if (st.gq[i].g > most) {
            most = st.gq[i].g;
            st.max_initial = i;
        }
}

// Takes the waiting point of highest priority as the next C-point and
// updates its waiting neighbours: the whole first-matrix column, then the
// second. A changed point is re-sifted in the direction its priority moved,
// so a negative weight (which raises g or lowers q) keeps the heap ordered;
// for non-negative weights that is down after g falls and up after q rises.
template <class I>
void coarsen_step(coarsen_state<I>& st) {
    const csc_view<I>& A = st.S[0];
    const csc_view<I>& B = st.S[1];
    // The neighbours of the choice lie anywhere in memory: ask for their
    // slots and measures now, so the misses overlap with the removal below.
    const I top = st.heap[1];
    for (I e = A.jc[top]; e < A.jc[top + 1]; ++e) {
        __builtin_prefetch(&st.heapinv[A.ir[e]]);
        __builtin_prefetch(&st.gq[A.ir[e]]);
    }
    for (I e = B.jc[top]; e < B.jc[top + 1]; ++e)
        __builtin_prefetch(&st.heapinv[B.ir[e]]);

    const I c = heap_delete(st, I(1));
    st.C[st.C_n] = c;
    st.C_n = st.C_n + 1;

    for (I e = A.jc[c]; e < A.jc[c + 1]; ++e) {
        const I b = A.ir[e];
        const I k = st.heapinv[b];
        if (k == 0)
            continue;
        const double v = A.pr[e];
        point_measures& m = st.gq[b];
        m.g = stored_double<I>(m.g - v);
        const double h = stored_double<I>(2 * m.g + m.q);
        if (m.g <= cpoint_threshold)
            heap_delete(st, k);
        else if (v < 0)
            heap_sift_up(st, k, b, h);
        else
            heap_sift_down(st, k, b, h);
    }

    for (I e = B.jc[c]; e < B.jc[c + 1]; ++e) {
        const I b = B.ir[e];
        const I k = st.heapinv[b];
        if (k == 0)
            continue;
        const double v = B.pr[e];
        point_measures& m = st.gq[b];
        m.q = stored_double<I>(m.q + v);
        const double h = stored_double<I>(2 * m.g + m.q);
        if (v < 0)
            heap_sift_down(st, k, b, h);
        else
            heap_sift_up(st, k, b, h);
    }
}

// Fills C and C_n: every point that enters the heap is either chosen or
// removed, so at most n points are chosen.
template <class I>
void coarsen(coarsen_state<I>& st) {
    init_metrics(st);
    heap_init(st);
    st.C_n = 0;
    while (st.heap_n > 0)
        coarsen_step(st);
}
