// S = strength_graph(A, theta): the normalised strengths of the links of a
// symmetric A that survive the weakest-first drop under theta, mirrored into
// an exactly symmetric matrix, on the workers of the parallel frame.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "transforms/strength_graph.hpp"

#include <limits>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (nlhs > 1)
        return mexWarnMsgTxt("One output expected.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse real double matrix.");
    if (!is_full_real(prhs[1]) || mxGetM(prhs[1]) != 1 || mxGetN(prhs[1]) != 1)
        return mexWarnMsgTxt("Second input not a double real scalar.");
    if (mxGetN(prhs[0]) != mxGetM(prhs[0]))
        return mexWarnMsgTxt("First input not a square matrix.");

    const double theta = mxGetPr(prhs[1])[0];
    csc_view<index_t> A{};
    load_sp_mat(A, prhs[0]);
    const unsigned workers = par_workers(static_cast<std::size_t>(A.jc[A.n]), strength_grain);
    if (!strength_diagonal_positive(A, workers))
        return mexWarnMsgTxt("First input has a diagonal entry that is not positive.");

    strength_plan<index_t> p;
    if (!strength_select(A, theta, workers, p)) {
        plhs[0] = nullptr;
        return;
    }
    const uint64_t nnz = strength_nnz(p);
    mxArray* out = nnz > uint64_t(std::numeric_limits<index_t>::max())
                       ? nullptr
                       : mxCreateSparse(A.n, A.n, static_cast<index_t>(nnz), mxREAL);
    if (!out) { // no block, or more entries than the index type counts
        strength_release(p);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    csc_out<index_t> S;
    S.m = A.n;
    S.n = A.n;
    S.nzmax = static_cast<index_t>(nnz);
    S.ir = host_ir(out);
    S.jc = host_jc(out);
    S.pr = mxGetPr(out);
    strength_emit(p, S);
    strength_release(p);
    plhs[0] = out;
}
