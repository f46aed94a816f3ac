// Argument loaders of the gateways: the kind tests and the views they fill.
// Only gateways include this; kernels take the views.
#pragma once

#include "host.hpp"
#include "views.hpp"

// A sparse, double, real matrix: fills the view and returns 1; else 0 and the
// view is left untouched.
inline int load_sp_mat(csc_view<index_t>& view, const mxArray* a) {
    if (!mxIsSparse(a) || !mxIsDouble(a) || mxIsComplex(a))
        return 0;
    view.m = static_cast<index_t>(mxGetM(a));
    view.n = static_cast<index_t>(mxGetN(a));
    view.ir = host_ir(a);
    view.jc = host_jc(a);
    view.pr = mxGetPr(a);
    return 1;
}

// A full, double, real array with one dimension equal to 1: length r + k - 1.
inline int load_vec(vec_view<index_t>& view, const mxArray* a) {
    if (mxIsSparse(a) || !mxIsDouble(a) || mxIsComplex(a))
        return 0;
    std::size_t r = mxGetM(a), k = mxGetN(a);
    if (r != 1 && k != 1)
        return 0;
    view.n = static_cast<index_t>(r + k - 1);
    view.pr = mxGetPr(a);
    return 1;
}

// A character array of one row: a new zero-terminated copy from the host
// allocator (free it with mxFree), or null.
inline char* load_string(const mxArray* a) {
    if (!mxIsChar(a) || mxGetM(a) != 1)
        return nullptr;
    return mxArrayToString(a);
}

// The pattern of any sparse array (values left unset).
inline void load_pattern(csc_view<index_t>& view, const mxArray* a) {
    view.m = static_cast<index_t>(mxGetM(a));
    view.n = static_cast<index_t>(mxGetN(a));
    view.ir = host_ir(a);
    view.jc = host_jc(a);
    view.pr = nullptr;
}

// The full, double, real array test (no shape).
inline bool is_full_real(const mxArray* a) {
    return !mxIsSparse(a) && mxIsDouble(a) && !mxIsComplex(a);
}

// The sparse, double, real matrix test.
inline bool is_sparse_real(const mxArray* a) {
    return mxIsSparse(a) && mxIsDouble(a) && !mxIsComplex(a);
}
