// Two packed inverse-Cholesky factors of the same order side by side, one in
// each lane of an SSE2 register: every double of the packed layout becomes a
// pair (lane 0, lane 1), so entry c(c+1)/2 + r of the packed factor sits at
// doubles 2(c(c+1)/2 + r) and 2(c(c+1)/2 + r) + 1. Each lane runs the very
// operations of the one-factor kernels in packed.hpp, in the same order, so
// its bits are those of its factor computed alone; the two lanes overlap
// their long chains of dependent additions, square roots and divisions.
// Only where double arithmetic is done in SSE2 registers.
#pragma once

#if defined(__SSE2_MATH__)

#include <cstddef>
#include <emmintrin.h>

inline std::size_t pair_off(std::size_t c) { return c * (c + 1); }

// y = U' x for both lanes (y, x: k pairs). y[i] = 0 + U(0,i) x[0] + ... +
// U(i,i) x[i], added in that order; four columns are summed at once.
template <class I>
void mv_utt_pair(double* y, I k, const double* U, const double* x) {
    I i = 0;
    for (; i + 4 <= k; i += 4) {
        const double* c0 = U + pair_off(static_cast<std::size_t>(i));
        const double* c1 = c0 + 2 * (static_cast<std::size_t>(i) + 1);
        const double* c2 = c1 + 2 * (static_cast<std::size_t>(i) + 2);
        const double* c3 = c2 + 2 * (static_cast<std::size_t>(i) + 3);
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (I j = 0; j <= i; ++j) {
            const __m128d xj = _mm_loadu_pd(x + 2 * j);
            s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(c0 + 2 * j), xj));
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(c1 + 2 * j), xj));
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(c2 + 2 * j), xj));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(c3 + 2 * j), xj));
        }
        const __m128d x1 = _mm_loadu_pd(x + 2 * (i + 1));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(c1 + 2 * (i + 1)), x1));
        s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(c2 + 2 * (i + 1)), x1));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(c3 + 2 * (i + 1)), x1));
        const __m128d x2 = _mm_loadu_pd(x + 2 * (i + 2));
        s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(c2 + 2 * (i + 2)), x2));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(c3 + 2 * (i + 2)), x2));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(c3 + 2 * (i + 3)), _mm_loadu_pd(x + 2 * (i + 3))));
        _mm_storeu_pd(y + 2 * i, s0);
        _mm_storeu_pd(y + 2 * (i + 1), s1);
        _mm_storeu_pd(y + 2 * (i + 2), s2);
        _mm_storeu_pd(y + 2 * (i + 3), s3);
    }
    for (; i < k; ++i) {
        const double* c = U + pair_off(static_cast<std::size_t>(i));
        __m128d s = _mm_setzero_pd();
        for (I j = 0; j <= i; ++j)
            s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(c + 2 * j), _mm_loadu_pd(x + 2 * j)));
        _mm_storeu_pd(y + 2 * i, s);
    }
}

// y = U x for both lanes. y[r] = 0 + U(r,r) x[r] + U(r,r+1) x[r+1] + ...,
// added in order of increasing column; four rows are summed at once, rows
// r..r+3 of a column being four consecutive pairs.
template <class I>
void mv_ut_pair(double* y, I k, const double* U, const double* x) {
    I r = 0;
    for (; r + 4 <= k; r += 4) {
        const std::size_t o0 = pair_off(static_cast<std::size_t>(r));
        const std::size_t o1 = o0 + 2 * (static_cast<std::size_t>(r) + 1);
        const std::size_t o2 = o1 + 2 * (static_cast<std::size_t>(r) + 2);
        const std::size_t o3 = o2 + 2 * (static_cast<std::size_t>(r) + 3);
        const double* u0 = U + 2 * static_cast<std::size_t>(r);
        const __m128d zero = _mm_setzero_pd();
        const __m128d x0 = _mm_loadu_pd(x + 2 * r);
        __m128d a0 = _mm_add_pd(zero, _mm_mul_pd(_mm_loadu_pd(u0 + o0), x0));
        const __m128d x1 = _mm_loadu_pd(x + 2 * (r + 1));
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(u0 + o1), x1));
        __m128d a1 = _mm_add_pd(zero, _mm_mul_pd(_mm_loadu_pd(u0 + o1 + 2), x1));
        const __m128d x2 = _mm_loadu_pd(x + 2 * (r + 2));
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(u0 + o2), x2));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(u0 + o2 + 2), x2));
        __m128d a2 = _mm_add_pd(zero, _mm_mul_pd(_mm_loadu_pd(u0 + o2 + 4), x2));
        const __m128d x3 = _mm_loadu_pd(x + 2 * (r + 3));
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(u0 + o3), x3));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(u0 + o3 + 2), x3));
        a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(u0 + o3 + 4), x3));
        __m128d a3 = _mm_add_pd(zero, _mm_mul_pd(_mm_loadu_pd(u0 + o3 + 6), x3));
        std::size_t oi = o3 + 2 * (static_cast<std::size_t>(r) + 4);
        for (I i = r + 4; i < k; ++i) {
            const __m128d xi = _mm_loadu_pd(x + 2 * i);
            const double* ui = u0 + oi;
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(ui), xi));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(ui + 2), xi));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(ui + 4), xi));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(ui + 6), xi));
            oi += 2 * (static_cast<std::size_t>(i) + 1);
        }
        _mm_storeu_pd(y + 2 * r, a0);
        _mm_storeu_pd(y + 2 * (r + 1), a1);
        _mm_storeu_pd(y + 2 * (r + 2), a2);
        _mm_storeu_pd(y + 2 * (r + 3), a3);
    }
    for (; r < k; ++r) {
        const double* ur = U + 2 * static_cast<std::size_t>(r);
        std::size_t oi = pair_off(static_cast<std::size_t>(r));
        __m128d a = _mm_setzero_pd();
        for (I i = r; i < k; ++i) {
            a = _mm_add_pd(a, _mm_mul_pd(_mm_loadu_pd(ur + oi), _mm_loadu_pd(x + 2 * i)));
            oi += 2 * (static_cast<std::size_t>(i) + 1);
        }
        _mm_storeu_pd(y + 2 * r, a);
    }
}

// invchol_append with the Schur-complement pivot for both lanes: a holds
// j+1 pairs (a[j] the diagonal), t j pairs of scratch; writes column j of
// both factors at pair j(j+1)/2.
template <class I>
void invchol_append_pair(double* U, I j, const double* a, double* t) {
    double* col = U + pair_off(static_cast<std::size_t>(j));
    mv_utt_pair(t, j, U, a);
    mv_ut_pair(col, j, U, t);
    __m128d p = _mm_loadu_pd(a + 2 * j);
    for (I q = 0; q < j; ++q)
        p = _mm_sub_pd(p, _mm_mul_pd(_mm_loadu_pd(a + 2 * q), _mm_loadu_pd(col + 2 * q)));
    const __m128d e = _mm_sqrt_pd(p);
    const __m128d f = _mm_div_pd(_mm_set1_pd(-1.0), e);
    for (I q = 0; q < j; ++q)
        _mm_storeu_pd(col + 2 * q, _mm_mul_pd(f, _mm_loadu_pd(col + 2 * q)));
    // -f: the sign flipped, as the negation of the one-factor step
    _mm_storeu_pd(col + 2 * j, _mm_xor_pd(f, _mm_set1_pd(-0.0)));
}

#endif
