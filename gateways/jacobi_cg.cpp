// [x, iterations, relres] = jacobi_cg(T, b, tol, maxit): conjugate gradients
// with the Jacobi preconditioner for T x = b, on the workers of the parallel
// frame.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "krylov/jacobi_cg.hpp"

#include <cmath>

namespace {

bool is_real_scalar(const mxArray* a) {
    return is_full_real(a) && mxGetM(a) == 1 && mxGetN(a) == 1 && !std::isnan(mxGetPr(a)[0]);
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 4)
        return mexWarnMsgTxt("Four inputs required.");
    if (nlhs > 3)
        return mexWarnMsgTxt("At most three outputs.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse real double matrix.");
    if (mxGetM(prhs[0]) != mxGetN(prhs[0]))
        return mexWarnMsgTxt("First input not a square matrix.");
    if (!is_full_real(prhs[1]) || mxGetN(prhs[1]) != 1 || mxGetM(prhs[1]) != mxGetM(prhs[0]))
        return mexWarnMsgTxt("Second input not a real double column of the order of the first.");
    if (!is_real_scalar(prhs[2]) || !(mxGetPr(prhs[2])[0] >= 0))
        return mexWarnMsgTxt("Third input not a non-negative real scalar.");
    const double limit = is_real_scalar(prhs[3]) ? mxGetPr(prhs[3])[0] : -1.0;
    if (!(limit >= 0) || !std::isfinite(limit) || limit != std::floor(limit))
        return mexWarnMsgTxt("Fourth input not a non-negative whole number.");

    csc_view<index_t> T{};
    load_sp_mat(T, prhs[0]);
    const double* b = mxGetPr(prhs[1]);
    const double tol = mxGetPr(prhs[2])[0];
    const uint64_t maxit = limit >= 1.8e19 ? UINT64_MAX : uint64_t(limit);

    mxArray* x = mxCreateDoubleMatrix(T.n, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !x) {
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    // about one worker per 50,000 stored entries of T
    const unsigned workers = par_workers(std::size_t(T.jc[T.n]), 50000);
    jcg_result res;
    if (!jacobi_cg(T, b, tol, maxit, workers, mxGetPr(x), res)) {
        mxDestroyArray(x);
        plhs[0] = nullptr;
        return;
    }
    mxArray* iterations = nlhs >= 2 ? mxCreateDoubleScalar(double(res.iterations)) : nullptr;
    mxArray* relres = nlhs >= 3 ? mxCreateDoubleScalar(res.relres) : nullptr;
    if (build_traits<index_t>::tests_alloc && ((nlhs >= 2 && !iterations) || (nlhs >= 3 && !relres))) {
        mxDestroyArray(x);
        if (iterations)
            mxDestroyArray(iterations);
        if (relres)
            mxDestroyArray(relres);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    plhs[0] = x;
    if (nlhs >= 2)
        plhs[1] = iterations;
    if (nlhs >= 3)
        plhs[2] = relres;
}
