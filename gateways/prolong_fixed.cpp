// X = prolong_fixed(A, B, u, lambda, X_skel): interpolation on a fixed pattern.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "interpolation/interp.hpp"

#include <cstring>

// Computes interpolation values on the nonzero pattern of the fifth input. The shapes must agree
// first: A square, B and the pattern with A's row count and a common column count, u with one
// value per column and lambda with one per row. The pattern is then copied into a new sparse
// output, and interp works through a view of that same output, so no result has to be copied back.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    if (nrhs != 5)
        return mexWarnMsgTxt("Five inputs required.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse, double, real matrix.");
    if (!is_sparse_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a sparse, double, real matrix.");
    if (!is_full_real(prhs[2]))
        return mexWarnMsgTxt("Third input not a full, double, real array.");
    if (!is_full_real(prhs[3]))
        return mexWarnMsgTxt("Fourth input not a full, double, real array.");
    if (!mxIsSparse(prhs[4]))
        return mexWarnMsgTxt("Fifth input not a sparse matrix.");

    csc_view<index_t> A{}, B{}, S{};
    load_sp_mat(A, prhs[0]);
    load_sp_mat(B, prhs[1]);
    load_pattern(S, prhs[4]);
    const double* u = mxGetPr(prhs[2]);
    const double* lambda = mxGetPr(prhs[3]);

    if (A.m != A.n)
        return mexWarnMsgTxt("A not square.");
    if (A.m != B.m)
        return mexWarnMsgTxt("rows(A) != rows(B)");
    if (S.m != A.m)
        return mexWarnMsgTxt("rows(A) != rows(X_skel)");
    if (S.n != B.n)
        return mexWarnMsgTxt("cols(B) != cols(X_skel)");
    if (mxGetM(prhs[2]) != static_cast<std::size_t>(B.n) || mxGetN(prhs[2]) != 1)
        return mexWarnMsgTxt("u not a column vector, or rows(u) != cols(B)");
    if (mxGetM(prhs[3]) != static_cast<std::size_t>(A.m) || mxGetN(prhs[3]) != 1)
        return mexWarnMsgTxt("lambda not a column vector, or rows(lambda) != rows(A)");

    const index_t nnz = S.jc[S.n];
    mxArray* out = mxCreateSparse(A.m, B.n, nnz, mxREAL);
    if (build_traits<index_t>::tests_alloc && !out)
        return mexWarnMsgTxt("Out of memory.");
    plhs[0] = out;

    csc_out<index_t> X;
    X.m = A.m;
    X.n = B.n;
    X.ir = host_ir(out);
    X.jc = host_jc(out);
    X.pr = mxGetPr(out);
    // An empty pattern has no row indices to copy, and the guard keeps memcpy away from pointers
    // that may then be null.
    if (nnz > 0)
        std::memcpy(X.ir, S.ir, static_cast<std::size_t>(nnz) * sizeof(index_t));
    // There is one more column start than columns, needed even with no entries. They must be in
    // place before interp_work and interp, which see the pattern only through X.
    std::memcpy(X.jc, S.jc, (static_cast<std::size_t>(B.n) + 1) * sizeof(index_t));
    interp(X, A, B, u, lambda, par_workers(interp_work(X), 1 << 15));
}
