// Coarse points of a strength graph S (n by n, non-negative): the heap
// selection of coarsen.hpp run on the first matrix F = diag(w) * S, where w
// holds the reciprocal row sums of S (0 for a row whose sum is not
// positive), and on the second matrix G = (diag(lift * w) * S) * F, the
// two-link strength fractions. Neither F nor G is formed: the selection
// reads column c of each only for the points c it chooses, and column c of
// G is computed then, for the rows still waiting. Every value is rounded
// and summed as the sparse operations of the host round and sum them, so
// the choices are those of the selection on the formed F and G:
//   - the row sums add row i's entries in column order;
//   - F(b, c) = w_b * S(b, c), and L(i, j) = (lift * w_i) * S(i, j);
//   - G(:, c) adds, for each stored j of F(:, c) in ascending order with
//     B = F(j, c), L(i, j) * B into row i for each stored i of L(:, j);
//   - an entry of F, L or G that comes out exactly 0 is not stored, so it
//     updates no point.
#pragma once

#include "coarsening/coarsen.hpp"

#include <algorithm>
#include <cfloat>

// What the gain of one point needs, side by side, so that a visit of a row
// touches one cache line.
template <class I>
struct point_gain {
    double w;   // reciprocal row sum of S, 0 for a row without a positive sum
    double lw;  // lift * w, the row scale of the two-link product
    double acc; // G(i, c) of the column c being applied
    I mark;     // number of the choice whose column of G touched the row last
};

template <class I, class P = I>
struct cpoints_state {
    coarsen_state<I, P> sel; // the heap selection; its two matrices are S
    double lift;          // the two-link gain factor
    point_gain<I>* pg;    // w, lift * w and the accumulator of every point
    I* touched;           // rows of the column of G being applied, waiting when touched
};

// Bytes of the scratch beyond the selection's: the gains, then touched.
template <class I>
std::size_t cpoints_scratch_bytes(I n) {
    return mem_bytes(static_cast<uint64_t>(n), sizeof(point_gain<I>) + sizeof(I));
}

// A fresh state over S. Where the build tests its allocations, a block
// that cannot be had is reported, anything obtained is freed, and the
// result is false.
template <class I, class P>
bool cpoints_setup(cpoints_state<I, P>& st, const csc_view<I>& S, double lift) {
    st = cpoints_state<I, P>{};
    if (!coarsen_setup(st.sel, S, S))
        return false;
    st.lift = lift;
    const I n = S.n;
    const std::size_t bytes = cpoints_scratch_bytes(n);
    void* block = mem_alloc(bytes);
    if (build_traits<I>::tests_alloc && !block && bytes != 0) {
        mem_report_failure(bytes);
        coarsen_release(st.sel);
        return false;
    }
    st.pg = static_cast<point_gain<I>*>(block);
    st.touched = reinterpret_cast<I*>(st.pg + n);
    return true;
}

// Gives back the scratch, then the selection's blocks.
template <class I, class P>
void cpoints_release(cpoints_state<I, P>& st) {
    mem_free(st.pg);
    st.pg = nullptr;
    st.touched = nullptr;
    coarsen_release(st.sel);
}

// w from the row sums of S (each row's entries added in column order), and
// the selection's measures: g = column sums of F in stored order, q = 0.
template <class I, class P>
void cpoints_init(cpoints_state<I, P>& st) {
    const csc_view<I>& S = st.sel.S[0];
    const I n = S.n;
    point_gain<I>* pg = st.pg;
    for (I i = 0; i < n; ++i)
        pg[i] = point_gain<I>{0.0, 0.0, 0.0, 0};
    for (I j = 0; j < n; ++j)
        for (I e = S.jc[j]; e < S.jc[j + 1]; ++e)
            pg[S.ir[e]].w = stored_double<I>(pg[S.ir[e]].w + S.pr[e]);
    for (I i = 0; i < n; ++i) {
        const double rs = pg[i].w;
        pg[i].w = rs > 0 ? stored_double<I>(1.0 / (rs < DBL_MIN ? DBL_MIN : rs)) : 0.0;
        pg[i].lw = stored_double<I>(st.lift * pg[i].w);
    }
    for (I c = 0; c < n; ++c) {
        double g = 0.0;
        for (I e = S.jc[c]; e < S.jc[c + 1]; ++e) {
            // adding an unstored 0 leaves g as it is
            g = stored_double<I>(g + stored_double<I>(pg[S.ir[e]].w * S.pr[e]));
        }
        st.sel.gq[c].g = g;
        st.sel.gq[c].q = 0.0;
    }
    find_max_initial(st.sel);
}

// Column c of G over the rows that still wait, into the accumulators;
// returns the number of rows in touched, ascending. The waiting rows cannot
// change while the column is applied (its updates only raise q), so the
// rows skipped here are those the selection would skip.
template <class I, class P>
I cpoints_gain_column(cpoints_state<I, P>& st, I c) {
    const csc_view<I>& S = st.sel.S[0];
    const P* inv = st.sel.heapinv;
    point_gain<I>* pg = st.pg;
    I* touched = st.touched;
    const I stamp = I(st.sel.C_n); // at least 1 once c is taken
    I nt = 0;
    for (I e = S.jc[c]; e < S.jc[c + 1]; ++e) {
        const I j = S.ir[e];
        const double B = stored_double<I>(pg[j].w * S.pr[e]);
        if (B == 0)
            continue;
        for (I f = S.jc[j]; f < S.jc[j + 1]; ++f) {
            const I i = S.ir[f];
            if (inv[i] == 0)
                continue;
            point_gain<I>& p = pg[i];
            const double L = stored_double<I>(p.lw * S.pr[f]);
            if (L == 0)
                continue;
            const double v = stored_double<I>(L * B);
            if (p.mark != stamp) {
                p.mark = stamp;
                p.acc = v;
                touched[nt++] = i;
            } else {
                p.acc = stored_double<I>(p.acc + v);
            }
        }
    }
    // a handful of rows: sorting them costs less than visiting them (a bit
    // map read from the first row to the last measured no faster)
    std::sort(touched, touched + nt);
    return nt;
}

// One choice: the waiting point of highest priority becomes a C-point, its
// column of F lowers g of its waiting neighbours, then its column of G
// raises q.
template <class I, class P>
void cpoints_step(cpoints_state<I, P>& st) {
    coarsen_state<I, P>& sel = st.sel;
    const csc_view<I>& S = sel.S[0];
    const P top = slot_at(sel, P(1)).point;
    for (I e = S.jc[top]; e < S.jc[top + 1]; ++e) {
        __builtin_prefetch(&sel.heapinv[S.ir[e]]);
        __builtin_prefetch(&sel.gq[S.ir[e]]);
    }
    const I c = I(coarsen_take(sel));
    coarsen_look_ahead(sel, S, S);
    for (I e = S.jc[c]; e < S.jc[c + 1]; ++e) {
        const double v = stored_double<I>(st.pg[S.ir[e]].w * S.pr[e]);
        if (v != 0)
            lower_g(sel, P(S.ir[e]), v);
    }
    const I nt = cpoints_gain_column(st, c);
    for (I t = 0; t < nt; ++t) {
        const I i = st.touched[t];
        if (st.pg[i].acc != 0)
            raise_q(sel, P(i), st.pg[i].acc);
    }
}

// Fills sel.C and sel.C_n, the points in the order of their choice. With
// nothing chosen, the caller decides on the fallback sel.max_initial.
template <class I, class P>
void coarse_points(cpoints_state<I, P>& st) {
    cpoints_init(st);
    heap_init(st.sel);
    st.sel.C_n = 0;
    while (st.sel.heap_n > 0)
        cpoints_step(st);
}
