// y = strong_peak(A, x): per row of A, the largest x(i) over its strong entries.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "reductions/strong_peak.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    // Inputs beyond the second are accepted and ignored.
    if (nrhs < 2)
        return mexWarnMsgTxt("Two inputs required.");
    csc_view<index_t> A{};
    if (!load_sp_mat(A, prhs[0]))
        return mexWarnMsgTxt("First input not a sparse, double, real matrix.");
    vec_view<index_t> x{};
    if (!load_vec(x, prhs[1]))
        return mexWarnMsgTxt("Second input not a full, double, real vector.");
    if (x.n != A.n)
        return mexWarnMsgTxt("Dimensions disagree.");

    mxArray* y = mxCreateDoubleMatrix(A.m, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !y)
        return mexWarnMsgTxt("Out of memory.");
    plhs[0] = y;
    const unsigned workers = par_workers(static_cast<std::size_t>(A.jc[A.n]), peak_grain);
    strong_peak(mxGetPr(y), A, x.pr, build_traits<index_t>::peak_threshold, workers);
}
