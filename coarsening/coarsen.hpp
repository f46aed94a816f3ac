// Coarse-point selection by a priority heap. Every point has g, the sum of
// its column of the first matrix, and q, starting at 0; its priority is
// h = 2g + q. The waiting point of highest priority becomes a C-point; its
// neighbours in the first matrix lose the connecting weight from g (and stop
// waiting once g falls to the threshold), its neighbours in the second
// matrix gain it in q.
#pragma once

#include "coarsening/heap.hpp"
#include "coarsening/state.hpp"

// max_initial: the first point of largest positive g (0 when none is
// positive; a NaN is never taken).
template <class I>
void find_max_initial(coarsen_state<I>& st) {
    st.max_initial = 0;
    double most = 0.0;
    for (I i = 0; i < st.n; ++i)
        if (st.gq[i].g > most) {
            most = st.gq[i].g;
            st.max_initial = i;
        }
}

// g = column sums of the first matrix in stored order, q = 0, and the first
// point of largest positive g. The priority 2g is given to each point as
// the heap admits it.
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
    find_max_initial(st);
}

// Takes the waiting point of highest priority as the next C-point and
// returns it.
template <class I>
I coarsen_take(coarsen_state<I>& st) {
    const I c = heap_delete(st, I(1));
    st.C[st.C_n] = c;
    st.C_n = st.C_n + 1;
    return c;
}

// The first-matrix update of point b by the weight v that links it to the
// new C-point: g falls by v, and b stops waiting once g reaches the
// threshold. A changed point is re-sifted in the direction its priority
// moved, so a negative weight (which raises g) keeps the heap ordered; for
// a non-negative one it sinks. Points that do not wait are left alone.
template <class I>
inline void lower_g(coarsen_state<I>& st, I b, double v) {
    const I k = st.heapinv[b];
    if (k == 0)
        return;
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

// The second-matrix update of point b by the weight v: q rises by v and b
// rises (sinks for a negative weight). Points that do not wait are left
// alone.
template <class I>
inline void raise_q(coarsen_state<I>& st, I b, double v) {
    const I k = st.heapinv[b];
    if (k == 0)
        return;
    point_measures& m = st.gq[b];
    m.q = stored_double<I>(m.q + v);
    const double h = stored_double<I>(2 * m.g + m.q);
    if (v < 0)
        heap_sift_down(st, k, b, h);
    else
        heap_sift_up(st, k, b, h);
}

// Takes the waiting point of highest priority as the next C-point and
// updates its waiting neighbours: the whole first-matrix column, then the
// second.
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

    const I c = coarsen_take(st);
    for (I e = A.jc[c]; e < A.jc[c + 1]; ++e)
        lower_g(st, A.ir[e], A.pr[e]);
    for (I e = B.jc[c]; e < B.jc[c + 1]; ++e)
        raise_q(st, B.ir[e], B.pr[e]);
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

// When nothing was chosen among n > 0 points, the one point of largest
// positive initial g (point 0 when none is positive) is the choice.
template <class I>
void coarsen_fallback(coarsen_state<I>& st) {
    if (st.C_n == 0 && st.n > 0) {
        st.C[0] = st.max_initial;
        st.C_n = 1;
    }
}
