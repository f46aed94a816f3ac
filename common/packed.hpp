// The packed inverse-Cholesky factor and the gathers that pull one sparse
// column onto a point list. A packed upper factor of order k stores column c
// (rows 0..c) at offset c(c+1)/2, k(k+1)/2 doubles in all.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#if defined(__SSE2_MATH__)
#include <emmintrin.h>
#endif

// y = U' * x for the packed upper factor U of order k; U read front to back.
// y[i] = sum over j <= i of U(j,i) x[j], added in order of increasing j from
// 0. Where double arithmetic is done in SSE2 registers, four columns are
// summed side by side, each in its own lane with the same additions in the
// same order, so the bits are those of one column at a time.
template <class I>
void mv_utt(double* y, I k, const double* U, const double* x) {
    I i = 0;
#if defined(__SSE2_MATH__)
    for (; i + 4 <= k; i += 4) {
        const double* c0 = U + (static_cast<std::size_t>(i) * (static_cast<std::size_t>(i) + 1)) / 2;
        const double* c1 = c0 + i + 1;
        const double* c2 = c1 + i + 2;
        const double* c3 = c2 + i + 3;
        __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
        for (I j = 0; j <= i; ++j) {
            const __m128d xj = _mm_set1_pd(x[j]);
            s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_set_pd(c1[j], c0[j]), xj));
            s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_set_pd(c3[j], c2[j]), xj));
        }
        const __m128d x1 = _mm_set1_pd(x[i + 1]);
        s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_set_pd(c3[i + 1], c2[i + 1]), x1));
        y[i] = _mm_cvtsd_f64(s01);
        y[i + 1] = _mm_cvtsd_f64(_mm_unpackhi_pd(s01, s01)) + c1[i + 1] * x[i + 1];
        double s2 = _mm_cvtsd_f64(s23), s3 = _mm_cvtsd_f64(_mm_unpackhi_pd(s23, s23));
        s2 += c2[i + 2] * x[i + 2];
        s3 += c3[i + 2] * x[i + 2];
        s3 += c3[i + 3] * x[i + 3];
        y[i + 2] = s2;
        y[i + 3] = s3;
    }
#endif
    U += (static_cast<std::size_t>(i) * (static_cast<std::size_t>(i) + 1)) / 2;
    for (; i < k; ++i) {
        double sum = 0;
        for (I j = 0; j <= i; ++j)
            sum += *U++ * x[j];
        y[i] = sum;
    }
}

// y = U * x; y[i] is cleared at the start of column i, after the earlier
// columns have added their terms to y[0..i-1], so y[j] is the sum from 0 of
// U(j,i) x[i] over i >= j, added in order of increasing i. With SSE2
// arithmetic two rows are summed side by side in the two lanes of a
// register, each lane adding the terms of its own row in that order.
template <class I>
void mv_ut(double* y, I k, const double* U, const double* x) {
#if defined(__SSE2_MATH__)
    I j = 0;
    for (; j + 2 <= k; j += 2) {
        // columns j and j+1 start the two rows; from j+2 on both rows take
        // every column, U(j..j+1, i) side by side in column i
        const std::size_t oj = (static_cast<std::size_t>(j) * (static_cast<std::size_t>(j) + 1)) / 2;
        double lo = 0;
        lo += U[oj + j] * x[j];
        const std::size_t o1 = oj + j + 1;
        lo += U[o1 + j] * x[j + 1];
        double hi = 0;
        hi += U[o1 + j + 1] * x[j + 1];
        __m128d acc = _mm_set_pd(hi, lo);
        std::size_t oi = o1 + j + 2;
        for (I i = j + 2; i < k; ++i) {
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(U + oi + j), _mm_set1_pd(x[i])));
            oi += static_cast<std::size_t>(i) + 1;
        }
        _mm_storeu_pd(y + j, acc);
    }
    if (j < k) {
        // the last row alone: its only column is k-1
        const std::size_t oj = (static_cast<std::size_t>(j) * (static_cast<std::size_t>(j) + 1)) / 2;
        double v = 0;
        v += U[oj + j] * x[j];
        y[j] = v;
    }
#else
    for (I i = 0; i < k; ++i) {
        y[i] = 0;
        for (I j = 0; j <= i; ++j)
            y[j] += *U++ * x[i];
    }
#endif
}

// dst[t] = the column's value at row J[t] (0 where it has none), t < k, by one
// merge of the ascending list J with the ascending rows of the column. Stops
// as soon as all k slots are written. With a Stride of 2 the slots are
// dst[2t], one lane of two interleaved vectors, the other left as it is.
template <class I, std::size_t Stride = 1>
void sp_restrict_sorted(double* dst, I k, const I* J, I cnt, const I* rows, const double* vals) {
    if (k == 0)
        return;
    I t = 0;
    for (I e = 0; e < cnt; ++e) {
        const I r = rows[e];
        while (J[t] < r) {
            dst[Stride * t] = 0;
            if (++t == k)
                return;
        }
        if (J[t] == r) {
            dst[Stride * t] = vals[e];
            if (++t == k)
                return;
        }
    }
    for (; t < k; ++t)
        dst[Stride * t] = 0;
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
