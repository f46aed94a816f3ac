// T = local_inverse_sum(A, u, X_skel, T_skel): the sum of the weighted local
// inverses u(i)^2 A(J_i, J_i)^-1 on the pattern of T_skel.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "interpolation/interp_lmop.hpp"


extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    if (nrhs != 4)
        return mexWarnMsgTxt("Four inputs required.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse, double, real matrix.");
    if (!is_full_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a full, double, real array.");
    if (!mxIsSparse(prhs[2]))
        return mexWarnMsgTxt("Third input not a sparse matrix.");
    if (!mxIsSparse(prhs[3]))
        return mexWarnMsgTxt("Four input not a sparse matrix.");

    csc_view<index_t> A{}, X{}, S{};
    load_sp_mat(A, prhs[0]);
    const double* u = mxGetPr(prhs[1]);
    load_pattern(X, prhs[2]);
    load_pattern(S, prhs[3]);

    if (A.m != A.n)
        return mexWarnMsgTxt("A not square.");
    if (X.m != A.m)
        return mexWarnMsgTxt("rows(A) != rows(X_skel)");
    if (S.m != A.m || S.n != A.m)
        return mexWarnMsgTxt("A, T_skel must be the same shape.");
    if (mxGetM(prhs[1]) != static_cast<std::size_t>(X.n) || mxGetN(prhs[1]) != 1)
        return mexWarnMsgTxt("u not a column vector, or rows(u) != cols(X_skel)");
    // Every block J_i x J_i must have its entries in T_skel, or its
    // contributions would have nowhere to go.
    if (!lmop_covers(S, X, par_workers(lmop_covers_work(X), 1 << 16)))
        return mexWarnMsgTxt("T_skel does not hold the pattern of X_skel.");

    const index_t nnz = S.jc[S.n];
    mxArray* out = mxCreateSparse(A.m, A.m, nnz, mxREAL);
    if (build_traits<index_t>::tests_alloc && !out)
        return mexWarnMsgTxt("Out of memory.");
    plhs[0] = out;

    csc_out<index_t> T;
    T.m = A.m;
    T.n = A.m;
    T.ir = host_ir(out);
    T.jc = host_jc(out);
    T.pr = mxGetPr(out);
    // about one worker per 100,000 stored entries of T for the copy
    lmop_copy_pattern(T, S, par_workers(static_cast<std::size_t>(nnz), 100000));
    interp_lmop(T, A, u, X, par_workers(lmop_work(X), 1 << 18));
}
