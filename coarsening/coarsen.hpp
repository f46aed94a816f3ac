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
template <class I, class P>
void find_max_initial(coarsen_state<I, P>& st) {
    st.max_initial = 0;
    double most = 0.0;
    for (P i = 0; i < P(st.n); ++i)
        if (st.gq[i].g > most) {
            most = st.gq[i].g;
            st.max_initial = i;
        }
}

// g = column sums of the first matrix in stored order, q = 0, and the first
// point of largest positive g. The priority 2g is given to each point as
// the heap admits it.
template <class I, class P>
void init_metrics(coarsen_state<I, P>& st) {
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
template <class I, class P>
P coarsen_take(coarsen_state<I, P>& st) {
    const P c = heap_delete(st, P(1));
    st.C[st.C_n] = c;
    st.C_n = st.C_n + 1;
    return c;
}

// The first-matrix update of point b by the weight v that links it to the
// new C-point: g falls by v, and b stops waiting once g reaches the
// threshold. A changed point is re-sifted in the direction its priority
// moved, so a negative weight (which raises g) keeps the heap ordered; for
// a non-negative one it sinks. Points that do not wait are left alone. On
// the slots, inverse map, measures and heap size given, so that the loop of
// choices can keep them in locals. Returns false, having changed nothing,
// when the new priority lies outside what Ord compares rightly.
template <class Ord, class I, class S, class P>
__attribute__((always_inline)) inline bool coarsen_lower(S* s, P* inv, point_measures* gq, std::size_t& hn, P b,
                                                         double v) {
    const std::size_t k = inv[b];
    if (k == 0)
        return true;
    point_measures& m = gq[b];
    const double g = stored_double<I>(m.g - v);
    if (g <= cpoint_threshold) {
        m.g = g;
        delete_in<Ord>(s, inv, hn, k);
        return true;
    }
    const double h = stored_double<I>(2 * g + m.q);
    if (!Ord::holds(h))
        return false;
    m.g = g;
    if (v < 0)
        rekey_up_in<Ord>(s, inv, k, b, h);
    else
        rekey_down_in<Ord>(s, inv, hn, k, b, h);
    return true;
}

// The second-matrix update of point b by the weight v: q rises by v and b
// rises (sinks for a negative weight). Points that do not wait are left
// alone. False, with nothing changed, as above.
template <class Ord, class I, class S, class P>
__attribute__((always_inline)) inline bool coarsen_raise(S* s, P* inv, point_measures* gq, std::size_t hn, P b,
                                                         double v) {
    const std::size_t k = inv[b];
    if (k == 0)
        return true;
    point_measures& m = gq[b];
    const double q = stored_double<I>(m.q + v);
    const double h = stored_double<I>(2 * m.g + q);
    if (!Ord::holds(h))
        return false;
    m.q = q;
    if (v < 0)
        rekey_down_in<Ord>(s, inv, hn, k, b, h);
    else
        rekey_up_in<Ord>(s, inv, k, b, h);
    return true;
}

// The two updates on the state, comparing priorities by value.
template <class I, class P>
inline void lower_g(coarsen_state<I, P>& st, P b, double v) {
    std::size_t hn = st.heap_n;
    coarsen_lower<by_value, I>(st.slots, st.heapinv, st.gq, hn, b, v);
    st.heap_n = P(hn);
}

template <class I, class P>
inline void raise_q(coarsen_state<I, P>& st, P b, double v) {
    coarsen_raise<by_value, I>(st.slots, st.heapinv, st.gq, std::size_t(st.heap_n), b, v);
}

// The three fetch helpers below are always inlined: as functions of their
// own they would be found free of effects (a prefetch changes nothing) and
// their calls dropped.

// Asks for what the first updates of a choice read: the slot and measures
// of each neighbour of point c in A. The neighbours lie anywhere in memory,
// so the misses overlap with the removal of c from the heap. (Those in B
// are read after A's updates, by which time they have mostly arrived or
// are A's own.)
template <class I, class P>
__attribute__((always_inline)) inline void coarsen_fetch_rows(const coarsen_state<I, P>& st, const csc_view<I>& A,
                                                              P c) {
    for (I e = A.jc[c]; e < A.jc[c + 1]; ++e) {
        __builtin_prefetch(&st.heapinv[A.ir[e]]);
        __builtin_prefetch(&st.gq[A.ir[e]]);
    }
}

// The entries of column c of M: their first and last cache lines. Not
// tested for an empty column, whose requests (at the entries before and
// at the start) are harmless: a prefetch never faults, and a test would
// cost a branch per request in the loop of choices.
template <class I>
__attribute__((always_inline)) inline void coarsen_fetch_column(const csc_view<I>& M, I c) {
    const uintptr_t first = uintptr_t(M.jc[c]), last = uintptr_t(M.jc[c + 1]) - 1;
    const uintptr_t ir = reinterpret_cast<uintptr_t>(M.ir), pr = reinterpret_cast<uintptr_t>(M.pr);
    __builtin_prefetch(reinterpret_cast<const void*>(ir + first * sizeof(I)));
    __builtin_prefetch(reinterpret_cast<const void*>(ir + last * sizeof(I)));
    __builtin_prefetch(reinterpret_cast<const void*>(pr + first * sizeof(double)));
    __builtin_prefetch(reinterpret_cast<const void*>(pr + last * sizeof(double)));
}

// Asks, once a choice has left the heap, for the columns of the next ones.
// The point now on top is nearly always the next choice (the updates
// between seldom lift another past it): its columns in A and B. The choice
// after it is often a child of the top or the last point, which moves to
// the top when the next is taken: where their columns begin. The columns
// of successive choices lie far apart, and each is needed only when the
// previous choice is done, so a step that waited for them would wait for
// memory three times over (column start, rows, then the rows' slots).
template <class I, class P>
__attribute__((always_inline)) inline void coarsen_look_ahead(const coarsen_state<I, P>& st, const csc_view<I>& A,
                                                              const csc_view<I>& B) {
    if (st.heap_n == 0)
        return;
    if (st.heap_n >= 3) {
        const P after[3] = {slot_at(st, P(2)).point, slot_at(st, P(3)).point, slot_at(st, st.heap_n).point};
        for (P a : after) {
            __builtin_prefetch(&A.jc[a]);
            __builtin_prefetch(&B.jc[a]);
        }
    }
    const I next = I(slot_at(st, P(1)).point);
    coarsen_fetch_column(A, next);
    coarsen_fetch_column(B, next);
}

// Takes the waiting point of highest priority as the next C-point and
// updates its waiting neighbours: the whole first-matrix column, then the
// second.
template <class I, class P>
void coarsen_step(coarsen_state<I, P>& st) {
    const csc_view<I>& A = st.S[0];
    const csc_view<I>& B = st.S[1];
    coarsen_fetch_rows(st, A, slot_at(st, P(1)).point);
    const P c = coarsen_take(st);
    coarsen_look_ahead(st, A, B);
    for (I e = A.jc[c]; e < A.jc[c + 1]; ++e)
        lower_g(st, P(A.ir[e]), A.pr[e]);
    for (I e = B.jc[c]; e < B.jc[c + 1]; ++e)
        raise_q(st, P(B.ir[e]), B.pr[e]);
}

// init_metrics and heap_init in one pass over the points: each point is
// admitted, in point order as before, as soon as its g is summed. Returns
// whether every priority admitted lies where by_bits holds.
template <class I, class P>
bool coarsen_init(coarsen_state<I, P>& st) {
    const csc_view<I> A = st.S[0];
    auto* const s = st.slots;
    P* const inv = st.heapinv;
    point_measures* const gq = st.gq;
    const P n = P(st.n);
    P best = 0;
    std::size_t hn = 0;
    double most = 0.0;
    bool bits_hold = true;
    for (P i = 0; i < n; ++i) {
        double g = 0.0;
        const I end = A.jc[i + 1];
        for (I e = A.jc[i]; e < end; ++e)
            g = stored_double<I>(g + A.pr[e]);
        gq[i].g = g;
        gq[i].q = 0.0;
        if (g > most) {
            most = g;
            best = i;
        }
        // heap_admit
        if (g <= cpoint_threshold) {
            inv[i] = 0;
            continue;
        }
        hn = hn + 1;
        const double h = stored_double<I>(g + g);
        if (hn > 1 && s[hn / 2 - 1].key >= h) {
            // the insertion stops where it starts, below a parent of no
            // smaller priority (so among equal priorities, most of them);
            // h, not a NaN, is 2g >= 1.8, where by_bits holds
            heap_place(s[hn - 1], i, h);
            inv[i] = P(hn);
        } else {
            bits_hold &= by_bits::holds(h);
            sift_up_in(s, inv, hn, i, h);
        }
    }
    st.max_initial = best;
    st.heap_n = P(hn);
    return bits_hold;
}

// Where a run of choices stopped: inside the choice of point c, at entry e
// of its column of the first matrix (pass 1) or of the second (pass 2).
template <class I>
struct coarsen_resume {
    I c = 0;
    int pass = 0; // 0: between choices
    I e = 0;
};

// Asks for what the choice after next reads, while the next one is made.
// The next choice is nearly always the point now on top, whose columns
// coarsen_choices has asked for; the one after it is the point that rises to
// the top when the next leaves the heap: the larger child of the top, or the
// last point if its priority is not lower (on ties the last point stays on
// top), where the last is the point now in one of the last three slots,
// depending on how many points the next choice's updates remove. Their
// columns, and where the columns of the candidates one choice later begin:
// the top's grandchildren and the slots before the last three. Only for hn
// of at least 16.
template <class Ord, class I, class S>
__attribute__((always_inline)) inline void coarsen_look_further(const S* s, std::size_t hn, const csc_view<I>& A,
                                                                const csc_view<I>& B) {
    const std::size_t m = key_at<Ord>(s[2]) > key_at<Ord>(s[1]) ? 2 : 1;
    const typename Ord::key km = key_at<Ord>(s[m]);
    coarsen_fetch_column(A, I(s[m].point));
    coarsen_fetch_column(B, I(s[m].point));
    // written out slot by slot: a list of the slots would be built on the
    // stack and walked at every choice
    auto last_slot = [&](std::size_t k) __attribute__((always_inline)) {
        if (key_at<Ord>(s[k]) >= km) {
            coarsen_fetch_column(A, I(s[k].point));
            coarsen_fetch_column(B, I(s[k].point));
        }
    };
    last_slot(hn - 1);
    last_slot(hn - 2);
    last_slot(hn - 3);
    auto column_starts = [&](std::size_t k) __attribute__((always_inline)) {
        __builtin_prefetch(&A.jc[s[k].point]);
        __builtin_prefetch(&B.jc[s[k].point]);
    };
    column_starts(3);
    column_starts(4);
    column_starts(5);
    column_starts(6);
    column_starts(hn - 4);
    column_starts(hn - 5);
    column_starts(hn - 6);
}

// Whether the choices look two choices ahead (coarsen_look_further): when
// the matrices and the state outgrow what the caches hold of them. Below,
// the further requests cost more than they save (measured 8-20% slower on
// Poisson graphs of 10^4 points, about 2 MB); above, they hide memory
// latency that the choices otherwise wait on (10^5 points, 19-25 MB: in 3D
// 15-30% faster, in 2D up to 10%, most under load from other cores).
template <class I>
bool coarsen_looks_further(const csc_view<I>& A, const csc_view<I>& B) {
    const double n = double(A.n);
    const double entries = double(A.jc[A.n]) + double(B.jc[B.n]);
    const double bytes = 16 * (n + 1) + (sizeof(I) + 8) * entries + 48 * n;
    return bytes > 8.0 * (1 << 20);
}

// Runs choices until the heap is empty, comparing priorities by Ord, and
// returns true. Under by_bits it stops instead, and returns false with the
// place in r, before a priority outside [+0, +inf] is stored; the run under
// by_value then goes on from r, so the choices are those of by_value
// throughout. The steps of coarsen_step (take, look ahead, lower g, raise
// q) are written out in one loop, with the slots, the inverse map and the
// counts in locals: the step functions read them from the state after every
// store through the inverse map, which the compiler must assume may change
// them.
template <class Ord, bool Further, class I, class P>
bool coarsen_choices(coarsen_state<I, P>& st, coarsen_resume<I>& r) {
    const csc_view<I> A = st.S[0];
    const csc_view<I> B = st.S[1];
    auto* const s = st.slots;
    P* const inv = st.heapinv;
    point_measures* const gq = st.gq;
    P* const C = st.C;
    std::size_t hn = st.heap_n;
    std::size_t cn = st.C_n;
    auto stop = [&](I c, int pass, I e) {
        r = coarsen_resume<I>{c, pass, e};
        st.heap_n = P(hn);
        st.C_n = P(cn);
        return false;
    };
    if constexpr (!std::is_same<Ord, by_bits>::value) {
        // the rest of a choice that a run under by_bits left
        if (r.pass == 1)
            for (I e = r.e; e < A.jc[r.c + 1]; ++e)
                coarsen_lower<Ord, I>(s, inv, gq, hn, P(A.ir[e]), A.pr[e]);
        if (r.pass != 0)
            for (I e = r.pass == 2 ? r.e : B.jc[r.c]; e < B.jc[r.c + 1]; ++e)
                coarsen_raise<Ord, I>(s, inv, gq, hn, P(B.ir[e]), B.pr[e]);
        r = coarsen_resume<I>{};
    }
    while (hn > 0) {
        // No requests for the next choice's neighbours, nor for where the
        // columns of the choices after it begin, unless looking further: on
        // inputs the caches hold those cost more than they save (measured
        // 2.5-5% slower on Poisson graphs of 4000 to 40000 points).
        const P c = delete_in<Ord>(s, inv, hn, 1);
        C[cn] = c;
        cn = cn + 1;
        if (hn > 0) {
            coarsen_fetch_column(A, I(s[0].point));
            coarsen_fetch_column(B, I(s[0].point));
        }
        if (Further && hn >= 16) {
            coarsen_look_further<Ord>(s, hn, A, B);
            // the next choice's neighbours in A, a whole choice ahead: their
            // slot numbers and measures (the top's column, asked for a choice
            // ago, has mostly arrived by now)
            const P next = s[0].point;
            for (I e = A.jc[next]; e < A.jc[next + 1]; ++e) {
                __builtin_prefetch(&inv[A.ir[e]]);
                __builtin_prefetch(&gq[A.ir[e]]);
            }
        }
        const I a_end = A.jc[c + 1];
        for (I e = A.jc[c]; e < a_end; ++e)
            if (!coarsen_lower<Ord, I>(s, inv, gq, hn, P(A.ir[e]), A.pr[e]))
                return stop(I(c), 1, e);
        const I b_end = B.jc[c + 1];
        for (I e = B.jc[c]; e < b_end; ++e)
            if (!coarsen_raise<Ord, I>(s, inv, gq, hn, P(B.ir[e]), B.pr[e]))
                return stop(I(c), 2, e);
    }
    st.heap_n = P(hn);
    st.C_n = P(cn);
    return true;
}

// The choices after coarsen_init: by bits while the priorities allow, then
// by value from where the run by bits stopped.
template <class I, class P, bool Further>
void coarsen_run(coarsen_state<I, P>& st, bool bits_hold) {
    coarsen_resume<I> r;
    if constexpr (sizeof(std::size_t) == 8)
        if (bits_hold && coarsen_choices<by_bits, Further>(st, r))
            return;
    coarsen_choices<by_value, Further>(st, r);
}

// Fills C and C_n: every point that enters the heap is either chosen or
// removed, so at most n points are chosen. Priorities are compared by their
// bits while every one lies in [+0, +inf] (always so for finite
// non-negative weights), by value from the first that does not. The 32-bit
// build compares by value: its integer registers hold half a key. Inputs
// larger than the caches look two choices ahead.
template <class I, class P>
void coarsen(coarsen_state<I, P>& st) {
    const bool bits_hold = coarsen_init(st);
    st.C_n = 0;
    if (coarsen_looks_further(st.S[0], st.S[1]))
        coarsen_run<I, P, true>(st, bits_hold);
    else
        coarsen_run<I, P, false>(st, bits_hold);
}

// When nothing was chosen among n > 0 points, the one point of largest
// positive initial g (point 0 when none is positive) is the choice.
template <class I, class P>
void coarsen_fallback(coarsen_state<I, P>& st) {
    if (st.C_n == 0 && st.n > 0) {
        st.C[0] = st.max_initial;
        st.C_n = 1;
    }
}
