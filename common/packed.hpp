// The packed inverse-Cholesky factor and the gathers that pull one sparse
// column onto a point list. A packed upper factor of order k stores column c
// (rows 0..c) at offset c(c+1)/2, k(k+1)/2 doubles in all.
#pragma once

#include <cmath>
#include <type_traits>

// y = U' * x for the packed upper factor U of order k; U read front to back.
template <class I>
void mv_utt(double* y, I k, const double* U, const double* x) {
    for (I i = 0; i < k; ++i) {
        double sum = 0;
        for (I j = 0; j <= i; ++j)
            sum += *U++ * x[j];
        y[i] = sum;
    }
}

// y = U * x; y[i] is cleared at the start of column i, after the earlier
// columns have added their terms to y[0..i-1].
template <class I>
void mv_ut(double* y, I k, const double* U, const double* x) {
    for (I i = 0; i < k; ++i) {
        y[i] = 0;
        for (I j = 0; j <= i; ++j)
            y[j] += *U++ * x[i];
    }
}

// dst[t] = the column's value at row J[t] (0 where it has none), t < k, by one
// merge of the ascending list J with the ascending rows of the column. Stops
// as soon as all k slots are written.
template <class I>
void sp_restrict_sorted(double* dst, I k, const I* J, I cnt, const I* rows, const double* vals) {
    if (k == 0)
        return;
    I t = 0;
    for (I e = 0; e < cnt; ++e) {
        const I r = rows[e];
        while (J[t] < r) {
            dst[t] = 0;
            if (++t == k)
                return;
        }
        if (J[t] == r) {
            dst[t] = vals[e];
            if (++t == k)
                return;
        }
    }
    for (; t < k; ++t)
        dst[t] = 0;
}

// dst[pos[r]] = value at row r for each entry whose row has pos[r] >= 0;
// every other slot of dst[0..k-1] is 0.
template <class I>
void sp_restrict_unsorted(double* dst, I k, const std::make_signed_t<I>* pos, I cnt, const I* rows,
                          const double* vals) {
    for (I t = 0; t < k; ++t)
        dst[t] = 0;
    for (I e = 0; e < cnt; ++e) {
        const std::make_signed_t<I> p = pos[rows[e]];
        if (p >= 0)
            dst[p] = vals[e];
    }
}

// How the column step gets its pivot: the Schur complement
// a[j] - sum_q a[q] w[q], or a value the caller computed from its own
// running quantities.
struct pivot_rule {
    bool schur;
    double value;
};
inline pivot_rule pivot_schur() { return {true, 0.0}; }
inline pivot_rule pivot_given(double p) { return {false, p}; }

// Appends point j to the packed inverse factor U (order j -> j+1): with
// a = A(J[0..j], J[j]) gathered (a[j] the diagonal) and t a scratch vector of
// j doubles, writes column j at U + j(j+1)/2 as (-w, 1)/sqrt(p) where
// w = A_j^-1 a[0..j-1]. The pivot is not tested: 0 gives infinities, a
// negative one NaN.
template <class I>
void invchol_append(double* U, I j, const double* a, double* t, pivot_rule rule) {
    double* col = U + (static_cast<std::size_t>(j) * (static_cast<std::size_t>(j) + 1)) / 2;
    mv_utt(t, j, U, a);
    mv_ut(col, j, U, t);
    double p = rule.value;
    if (rule.schur) {
        p = a[j];
        for (I q = 0; q < j; ++q)
            p -= a[q] * col[q];
    }
    const double e = std::sqrt(p);
    const double f = -1 / e;
    for (I q = 0; q < j; ++q)
        col[q] = f * col[q];
    col[j] = -f;
}
