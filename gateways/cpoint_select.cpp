// C = cpoint_select(first, second): coarse points chosen by a priority heap
// from two sparse n-by-n connection matrices, numbered from 1, in the order
// of their choice.
#include "coarsening/coarsen.hpp"
#include "common/build_traits.hpp"
#include "common/load.hpp"

namespace {

// Runs the selection with positions of type P and stores the chosen points,
// from 1, in output slot 1.
template <class P>
void select_points(mxArray* plhs[], const csc_view<index_t>& first, const csc_view<index_t>& second) {
    coarsen_state<index_t, P> st;
    if (!coarsen_setup(st, first, second))
        return;
    coarsen(st);
    coarsen_fallback(st);
    mxArray* out = mxCreateDoubleMatrix(st.C_n, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !out) {
        coarsen_release(st);
        return mexWarnMsgTxt("Out of memory.");
    }
    double* C = mxGetPr(out);
    for (P i = 0; i < st.C_n; ++i)
        C[i] = static_cast<double>(st.C[i]) + 1;
    plhs[0] = out;
    coarsen_release(st);
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (!mxIsSparse(prhs[0]) || !mxIsSparse(prhs[1]))
        return mexWarnMsgTxt("Sparse inputs required.");
    const std::size_t n = mxGetM(prhs[0]);
    if (mxGetN(prhs[0]) != n)
        return mexWarnMsgTxt("Square inputs required.");
    if (mxGetM(prhs[1]) != n || mxGetN(prhs[1]) != n)
        return mexWarnMsgTxt("Same dimension inputs required.");
    if (!mxIsDouble(prhs[0]) || !mxIsDouble(prhs[1]))
        return mexWarnMsgTxt("Double precision inputs required.");

    // Complex inputs pass: only their real parts are read.
    csc_view<index_t> first{}, second{};
    load_pattern(first, prhs[0]);
    load_pattern(second, prhs[1]);
    first.pr = mxGetPr(prhs[0]);
    second.pr = mxGetPr(prhs[1]);

    if (coarsen_narrow_positions(first.m))
        select_points<uint32_t>(plhs, first, second);
    else
        select_points<index_t>(plhs, first, second);
}
