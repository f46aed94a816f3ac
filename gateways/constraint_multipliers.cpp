// [lambda, steps, relres] = constraint_multipliers(A, u, X, tol, maxit): the
// solution of T lambda = b by Jacobi-preconditioned conjugate gradients,
// T = sum_i u(i)^2 A(J_i, J_i)^-1 on the pattern of X X', b = 1 on the rows
// that lie in some column of X and 0 elsewhere. T lives only inside the call.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "interpolation/constraint_multipliers.hpp"

#include <cmath>

namespace {

bool is_real_scalar(const mxArray* a) {
    return is_full_real(a) && mxGetM(a) == 1 && mxGetN(a) == 1 && !std::isnan(mxGetPr(a)[0]);
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 5)
        return mexWarnMsgTxt("Five inputs required.");
    if (nlhs > 3)
        return mexWarnMsgTxt("At most three outputs.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse, double, real matrix.");
    if (!is_full_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a full, double, real array.");
    if (!mxIsSparse(prhs[2]))
        return mexWarnMsgTxt("Third input not a sparse matrix.");
    if (!is_real_scalar(prhs[3]) || !(mxGetPr(prhs[3])[0] >= 0))
        return mexWarnMsgTxt("Fourth input not a non-negative real scalar.");
    const double limit = is_real_scalar(prhs[4]) ? mxGetPr(prhs[4])[0] : -1.0;
    if (!(limit >= 0) || !std::isfinite(limit) || limit != std::floor(limit))
        return mexWarnMsgTxt("Fifth input not a non-negative whole number.");

    csc_view<index_t> A{}, X{};
    load_sp_mat(A, prhs[0]);
    const double* u = mxGetPr(prhs[1]);
    load_pattern(X, prhs[2]);
    if (A.m != A.n)
        return mexWarnMsgTxt("A not square.");
    if (X.m != A.m)
        return mexWarnMsgTxt("rows(A) != rows(X)");
    if (mxGetM(prhs[1]) != static_cast<std::size_t>(X.n) || mxGetN(prhs[1]) != 1)
        return mexWarnMsgTxt("u not a column vector, or rows(u) != cols(X)");
    const double tol = mxGetPr(prhs[3])[0];
    const uint64_t maxit = limit >= 1.8e19 ? UINT64_MAX : uint64_t(limit);

    mxArray* made[3] = {mxCreateDoubleMatrix(A.n, 1, mxREAL), nullptr, nullptr};
    bool failed = !made[0];
    if (nlhs >= 2 && !failed)
        failed = !(made[1] = mxCreateDoubleScalar(0.0));
    if (nlhs >= 3 && !failed)
        failed = !(made[2] = mxCreateDoubleScalar(0.0));
    if (build_traits<index_t>::tests_alloc && failed) {
        for (mxArray* a : made)
            if (a)
                mxDestroyArray(a);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }

    // the workers of each step as the plug-ins of that step choose them:
    // about one per 100,000 steps of the pattern, per 2^18 of the values'
    // bound and per 50,000 stored entries of T in the solve
    cm_work<index_t> C;
    jcg_result res{0, 0.0};
    bool done = cm_begin(A, u, X, par_workers(gram_work_units(X), 100000), par_workers(lmop_work(X), 1 << 18), C);
    if (done) {
        const unsigned workers = par_workers(std::size_t(C.T.jc[C.T.n]), 50000);
        done = cm_solve(C, tol, maxit, workers, mxGetPr(made[0]), res);
        cm_end(C);
    }
    if (!done) {
        for (mxArray* a : made)
            if (a)
                mxDestroyArray(a);
        plhs[0] = nullptr;
        return;
    }
    if (made[1])
        mxGetPr(made[1])[0] = double(res.iterations);
    if (made[2])
        mxGetPr(made[2])[0] = res.relres;
    for (int k = 0; k < 3 && k < (nlhs < 1 ? 1 : nlhs); ++k)
        plhs[k] = made[k];
}
