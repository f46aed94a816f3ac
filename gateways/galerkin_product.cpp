// Ac = galerkin_product(A, P): the coarse operator P' A P of a symmetric A,
// exactly symmetric, on the workers of the parallel frame.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "galerkin/galerkin_product.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (nlhs > 1)
        return mexWarnMsgTxt("One output expected.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse real double matrix.");
    if (!is_sparse_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a sparse real double matrix.");
    if (mxGetM(prhs[0]) != mxGetN(prhs[0]))
        return mexWarnMsgTxt("First input not a square matrix.");
    if (mxGetM(prhs[1]) != mxGetN(prhs[0]))
        return mexWarnMsgTxt("Second input rows differ from the order of the first.");
    csc_view<index_t> A{}, P{};
    load_sp_mat(A, prhs[0]);
    load_sp_mat(P, prhs[1]);

    // about one worker per 50,000 stored entries of A and P
    const unsigned workers = par_workers(std::size_t(A.jc[A.n]) + std::size_t(P.jc[P.n]), 50000);
    galerkin_upper<index_t> U;
    if (!galerkin_upper_build(A, P, workers, U)) {
        plhs[0] = nullptr;
        return;
    }
    const uint64_t nnz = galerkin_nnz(U);
    mxArray* out = nnz > uint64_t(std::numeric_limits<index_t>::max())
                       ? nullptr
                       : mxCreateSparse(P.n, P.n, static_cast<index_t>(nnz), mxREAL);
    if (!out) {   // no block, or more entries than the index type counts
        mem_free(U.block);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    csc_out<index_t> Ac;
    Ac.m = P.n;
    Ac.n = P.n;
    Ac.nzmax = static_cast<index_t>(nnz);
    Ac.ir = host_ir(out);
    Ac.jc = host_jc(out);
    Ac.pr = mxGetPr(out);
    galerkin_emit(U, Ac);
    mem_free(U.block);
    plhs[0] = out;
}
