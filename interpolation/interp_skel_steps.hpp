// The column steps of the greedy-pattern interpolation, shared by the
// one-worker loop and the loop on several workers.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/views.hpp"
#include "interpolation/heap_sort.hpp"
#include "interpolation/resid_update.hpp"
#include "interpolation/sp_mv.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The blocks interp_skel holds; the ones not yet obtained are null.
template <class I>
struct skel_blocks {
    double* dbl = nullptr;
    I* idx = nullptr;
    unsigned char* touched = nullptr;
    double* factor = nullptr;
};

template <class I>
void skel_release(csc_out<I>& P, skel_blocks<I>& b) {
    mem_free(b.factor);
    mem_free(b.touched);
    mem_free(b.idx);
    mem_free(b.dbl);
    mem_free(P.ir);
    mem_free(P.jc);
    P.ir = nullptr;
    P.jc = nullptr;
}

// A block of `bytes` bytes, or null after the failure report when the build
// tests its allocations (a request of 0 bytes may be answered by null).
template <class I>
bool skel_failed(const void* block, std::size_t bytes) {
    if (!build_traits<I>::tests_alloc || block || bytes == 0)
        return false;
    mem_report_failure(bytes);
    return true;
}

// One candidate scan: the best row b (its signed ratio beta) and the sum s of
// |v / pivot| over the list, with pivot D(r) - acc[r]. The first candidate
// starts as the best; only a strictly greater magnitude replaces it, so ties
// (and NaN) keep the earlier row.
template <class I>
double skel_scan(I c, const I* idx, const double* val, const double* D, const double* acc, I& b, double& beta) {
    double s = 0;
    for (I k = 0; k < c; ++k) {
        const I r = idx[k];
        const double piv = D[r] - acc[r];
        const double ratio = val[k] / std::sqrt(piv);
        s += std::fabs(val[k] / piv);
        if (k == 0 || std::fabs(ratio) > std::fabs(beta)) {
            b = r;
            beta = ratio;
        }
    }
    return s;
}

// The per-row arrays of one worker, cut from its blocks of 4n doubles, 4n
// indices and n bytes.
template <class I>
struct skel_scratch {
    double* acc;
    double* res_val;
    double* new_val;
    double* work;
    I* res_idx;
    I* new_idx;
    I* old_idx;
    std::make_signed_t<I>* pos;
    unsigned char* touched;
};

template <class I>
skel_scratch<I> skel_cut(double* dbl, I* idx, unsigned char* touched, I n) {
    skel_scratch<I> s;
    s.acc = dbl;
    s.res_val = s.acc + n;
    s.new_val = s.res_val + n;
    s.work = s.new_val + n;
    s.res_idx = idx;
    s.new_idx = s.res_idx + n;
    s.old_idx = s.new_idx + n;
    s.pos = reinterpret_cast<std::make_signed_t<I>*>(s.old_idx + n);
    s.touched = touched;
    return s;
}

// The steps below are compiled once, not inlined, and hand back decisions
// and stored doubles only: the 32-bit build evaluates in the x87's extended
// precision, and this way one worker and several run the very same
// instructions on every value.

// Starts column j: its candidates from B and the first scan. Returns whether
// selection begins (the sum of the scan above half); sets the candidate
// count c, the best row b and its ratio beta.
template <class I>
__attribute__((noinline)) bool skel_start(const csc_view<I>& B, const double* D, I j, skel_scratch<I>& s, I& c,
                                          I& b, double& beta, double half) {
    c = B.jc[j + 1] - B.jc[j];
    if (c <= 0)
        return false;
    std::memcpy(s.res_idx, B.ir + B.jc[j], static_cast<std::size_t>(c) * sizeof(I));
    std::memcpy(s.res_val, B.pr + B.jc[j], static_cast<std::size_t>(c) * sizeof(double));
    for (I k = 0; k < c; ++k)
        s.acc[s.res_idx[k]] = 0;
    b = 0;
    beta = 0;
    const double sum = skel_scan(c, static_cast<const I*>(s.res_idx), static_cast<const double*>(s.res_val), D,
                                 static_cast<const double*>(s.acc), b, beta);
    return sum > half;
}

// One selection step after b was appended as S[l] (pos[b] = l): gamma =
// beta u(j) with the ratio of b, the factor column col of b (at its place in
// factor), then the sparse product with A, the merge into the candidate list
// and the rescan. Returns whether the column goes on (the new sum above
// half); updates c, b and beta.
template <class I>
__attribute__((noinline)) bool skel_step(const csc_view<I>& A, const double* D, I l, const I* S, double* factor,
                                         double* col, skel_scratch<I>& s, I& c, I& b, double& beta, double uj,
                                         double half, double& gamma) {
    using S_t = std::make_signed_t<I>;
    gamma = beta * uj;
    // The factor column of b: A(S, b) gathered (its diagonal lands in
    // col[l], which the step overwrites), the pivot from the part of D(b)
    // the earlier rows have used.
    sp_restrict_unsorted(col, l, static_cast<const S_t*>(s.pos), A.jc[b + 1] - A.jc[b], A.ir + A.jc[b],
                         A.pr + A.jc[b]);
    invchol_append(factor, l, static_cast<const double*>(col), s.work, pivot_given(D[b] - s.acc[b]));
    // without touched bytes (the workers' scratch) the marks go in pos
    const I J = s.touched ? sp_mv(s.new_idx, s.new_val, A, l + 1, S, static_cast<const double*>(col), s.work,
                                  s.touched, static_cast<const S_t*>(s.pos))
                          : sp_mv_pos(s.new_idx, s.new_val, A, l + 1, S, static_cast<const double*>(col), s.work,
                                      s.pos);
    std::memcpy(s.old_idx, s.res_idx, static_cast<std::size_t>(c) * sizeof(I));
    std::memcpy(s.work, s.res_val, static_cast<std::size_t>(c) * sizeof(double));
    c = resid_update(s.res_idx, s.res_val, s.acc, c, static_cast<const I*>(s.old_idx),
                     static_cast<const double*>(s.work), beta, J, static_cast<const I*>(s.new_idx),
                     static_cast<const double*>(s.new_val), static_cast<const S_t*>(s.pos));
    const double sum = c > 0 ? skel_scan(c, static_cast<const I*>(s.res_idx), static_cast<const double*>(s.res_val),
                                         D, static_cast<const double*>(s.acc), b, beta)
                             : 0.0;
    return sum > half;
}

// w(S[k]) = w(S[k]) + col[k] gamma for k = 0..l: the second output's share
// of factor column l; the _range form only for the rows r0 <= S[k] < r1.
template <class I>
__attribute__((noinline)) void skel_add_w_range(double* w, const I* S, const double* col, I l, double gamma, I r0,
                                                I r1) {
    for (I k = 0; k <= l; ++k)
        if (S[k] >= r0 && S[k] < r1)
            w[S[k]] = w[S[k]] + col[k] * gamma;
}

template <class I>
__attribute__((noinline)) void skel_add_w(double* w, const I* S, const double* col, I l, double gamma) {
    for (I k = 0; k <= l; ++k)
        w[S[k]] = w[S[k]] + col[k] * gamma;
}

