// C = coarse_points(S, lift): the coarse points of a strength graph S chosen
// by the priority heap on S's strength fractions and, with gain lift, its
// two-link strength fractions, numbered from 1, in the order of their choice.
#include "coarsening/coarse_points.hpp"
#include "common/build_traits.hpp"
#include "common/load.hpp"

#include <cmath>

namespace {

// Runs the selection with positions of type P and stores the chosen points,
// from 1, in output slot 1.
template <class P>
void select_points(mxArray* plhs[], const csc_view<index_t>& S, double lift) {
    cpoints_state<index_t, P> st;
    if (!cpoints_setup(st, S, lift))
        return;
    coarse_points(st);
    coarsen_fallback(st.sel);
    mxArray* out = mxCreateDoubleMatrix(st.sel.C_n, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !out) {
        cpoints_release(st);
        return mexWarnMsgTxt("Out of memory.");
    }
    double* C = mxGetPr(out);
    for (P i = 0; i < st.sel.C_n; ++i)
        C[i] = static_cast<double>(st.sel.C[i]) + 1;
    plhs[0] = out;
    cpoints_release(st);
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (nlhs > 1)
        return mexWarnMsgTxt("One output expected.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse real double matrix.");
    if (!is_full_real(prhs[1]) || mxGetM(prhs[1]) != 1 || mxGetN(prhs[1]) != 1)
        return mexWarnMsgTxt("Second input not a double real scalar.");
    if (mxGetM(prhs[0]) != mxGetN(prhs[0]))
        return mexWarnMsgTxt("First input not a square matrix.");
    csc_view<index_t> S{};
    load_sp_mat(S, prhs[0]);
    // strengths are weights: a negative one, a NaN or an infinity has no
    // meaning as a share of a row's strength
    for (index_t e = 0; e < S.jc[S.n]; ++e)
        if (!(S.pr[e] >= 0) || std::isinf(S.pr[e]))
            return mexWarnMsgTxt("First input has a negative or non-finite entry.");
    const double lift = mxGetPr(prhs[1])[0];
    if (!(lift >= 0) || std::isinf(lift))
        return mexWarnMsgTxt("Second input not a finite non-negative number.");

    if (coarsen_narrow_positions(S.n))
        select_points<uint32_t>(plhs, S, lift);
    else
        select_points<index_t>(plhs, S, lift);
}
