// m = diagonal_fit(A): m(i) = A(i,i) / sum_k A(k,i)^2 for the square sparse A.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "transforms/diagonal_fit.hpp"

// Refuses anything but one square, sparse, real double matrix and exactly one requested output,
// then has diagonal_fit write straight into the data of a new n-by-1 column. Each refusal warns
// and returns before an output exists.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 1)
        return mexWarnMsgTxt("One input required.");
    if (nlhs != 1)
        return mexWarnMsgTxt("One output required.");
    if (!mxIsSparse(prhs[0]) || mxIsComplex(prhs[0]) || !mxIsDouble(prhs[0]))
        return mexWarnMsgTxt("Sparse real dboule input required.");
    if (mxGetN(prhs[0]) != mxGetM(prhs[0]))
        return mexWarnMsgTxt("Square input required.");

    csc_view<index_t> A{};
    load_sp_mat(A, prhs[0]);
    mxArray* out = mxCreateDoubleMatrix(A.n, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !out)
        return mexWarnMsgTxt("Out of memory.");
    plhs[0] = out;
    // The last column start is the count of stored entries, so the work is measured by nonzeros,
    // not by the order.
    const unsigned workers = par_workers(static_cast<std::size_t>(A.jc[A.n]), fit_grain);
    diagonal_fit(mxGetPr(out), A.n, A.jc, A.ir, A.pr, workers);
}
