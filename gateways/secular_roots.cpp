// [roots, w] = secular_roots(d, v, n): the eigenvalues of the arrowhead matrix
// with corner v(0), couplings v(1..n) and poles d(1..n), and the first
// components of their unit eigenvectors.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "secular/secular_roots.hpp"

#include <cstddef>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 3)
        return mexWarnMsgTxt("Three inputs required.");
    if (nlhs != 2)
        return mexWarnMsgTxt("Two outputs required.");
    if (!is_full_real(prhs[0]))
        return mexWarnMsgTxt("First input not a full, double, real array.");
    if (!is_full_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a full, double, real array.");
    if (!is_full_real(prhs[2]) || mxGetM(prhs[2]) != 1 || mxGetN(prhs[2]) != 1)
        return mexWarnMsgTxt("Third input not a double real scalar.");

    const int32_t n = round_n<index_t>(*mxGetPr(prhs[2]));
    if (n < 1)
        return mexWarnMsgTxt("n < 1");
    // n is at most INT32_MAX, so n + 2 fits the unsigned row count of either build.
    const std::size_t rows = static_cast<std::size_t>(n) + 1;
    // The row count decides; an array of enough rows but no column holds no
    // values at all and is as short as an empty one.
    if (mxGetM(prhs[0]) < rows + 1 || mxGetN(prhs[0]) == 0)
        return mexWarnMsgTxt("length(d) < n+2");
    if (mxGetM(prhs[1]) < rows || mxGetN(prhs[1]) == 0)
        return mexWarnMsgTxt("length(v) < n+1");

    mxArray* roots = mxCreateDoubleMatrix(static_cast<mwSize>(rows), 1, mxREAL);
    mxArray* w = mxCreateDoubleMatrix(static_cast<mwSize>(rows), 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && (!roots || !w)) {
        if (roots)
            mxDestroyArray(roots);
        if (w)
            mxDestroyArray(w);
        return mexWarnMsgTxt("Out of memory.");
    }
    plhs[0] = roots;
    plhs[1] = w;
    const unsigned workers = par_workers(static_cast<std::size_t>(n) + 1, secular_grain);
    secular_roots<index_t>(mxGetPr(roots), mxGetPr(w), mxGetPr(prhs[0]), mxGetPr(prhs[1]), n, workers);
}
