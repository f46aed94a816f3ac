// out = col_dots(A, B): the dot products of corresponding columns of two
// sparse matrices with equal row counts, for the columns present in both.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "reductions/col_dots.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (nlhs > 1)
        return mexWarnMsgTxt("One output expected.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("Sparse real double inputs required.");
    if (!is_sparse_real(prhs[1]))
        return mexWarnMsgTxt("Sparse real double inputs required.");
    csc_view<index_t> A{}, B{};
    load_sp_mat(A, prhs[0]);
    load_sp_mat(B, prhs[1]);
    if (A.m != B.m)
        return mexWarnMsgTxt("Inputs must have equal column lengths.");
    // Columns of the wider matrix beyond the narrower one are not read.
    const index_t n = A.n < B.n ? A.n : B.n;

    mxArray* out = mxCreateDoubleMatrix(n, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !out)
        return mexWarnMsgTxt("Out of memory.");
    plhs[0] = out;
    const unsigned workers = par_workers(static_cast<std::size_t>(A.jc[n]) + static_cast<std::size_t>(B.jc[n]), dots_grain);
    col_dots(mxGetPr(out), n, A, B, workers);
}
