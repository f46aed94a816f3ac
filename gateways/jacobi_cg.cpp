// [x, iterations, relres, coefficients] = jacobi_cg(T, b, tol, maxit, m):
// conjugate gradients with a diagonal preconditioner (1 / diag(T), or m) for
// T x = b, on the workers of the parallel frame.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "krylov/jacobi_cg.hpp"

#include <cmath>

namespace {

// Solves a square sparse system by conjugate gradients and hands back up to four results. Types
// and shapes are checked before anything is allocated; then come the solution array and, if
// wanted, the coefficient buffers, and jacobi_cg writes its solution into that array. The smaller
// outputs are built last and held in made. Output slots receive arrays only once all of them
// exist, so a failure frees what it holds and leaves no partial result. The scalar test admits a
// full real 1-by-1 value and rejects NaN.
bool is_real_scalar(const mxArray* a) {
    return is_full_real(a) && mxGetM(a) == 1 && mxGetN(a) == 1 && !std::isnan(mxGetPr(a)[0]);
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 4 && nrhs != 5)
        return mexWarnMsgTxt("Four or five inputs required.");
    if (nlhs > 4)
        return mexWarnMsgTxt("At most four outputs.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse real double matrix.");
    if (mxGetM(prhs[0]) != mxGetN(prhs[0]))
        return mexWarnMsgTxt("First input not a square matrix.");
    if (!is_full_real(prhs[1]) || mxGetN(prhs[1]) != 1 || mxGetM(prhs[1]) != mxGetM(prhs[0]))
        return mexWarnMsgTxt("Second input not a real double column of the order of the first.");
    if (!is_real_scalar(prhs[2]) || !(mxGetPr(prhs[2])[0] >= 0))
        return mexWarnMsgTxt("Third input not a non-negative real scalar.");
    // A fourth input that is no real scalar becomes -1, which the next test refuses, so its data
    // is read only once its type and shape are known.
    const double limit = is_real_scalar(prhs[3]) ? mxGetPr(prhs[3])[0] : -1.0;
    if (!(limit >= 0) || !std::isfinite(limit) || limit != std::floor(limit))
        return mexWarnMsgTxt("Fourth input not a non-negative whole number.");
    if (nrhs == 5 &&
        (!is_full_real(prhs[4]) || mxGetN(prhs[4]) != 1 || mxGetM(prhs[4]) != mxGetM(prhs[0])))
        return mexWarnMsgTxt("Fifth input not a real double column of the order of the first.");

    csc_view<index_t> T{};
    load_sp_mat(T, prhs[0]);
    const double* b = mxGetPr(prhs[1]);
    const double tol = mxGetPr(prhs[2])[0];
    // Converting a double beyond the range of uint64_t, about 1.8447e19, is undefined, so a whole
    // and finite limit such as 1e300 saturates here instead; 20 stays 20.
    const uint64_t maxit = limit >= 1.8e19 ? UINT64_MAX : uint64_t(limit);
    const double* precond = nrhs == 5 ? mxGetPr(prhs[4]) : nullptr;

    mxArray* x = mxCreateDoubleMatrix(T.n, 1, mxREAL);
    if (build_traits<index_t>::tests_alloc && !x) {
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    // the coefficients of every step, when asked for: room for the first
    // steps, grown as the iteration goes on
    jcg_coeffs coeffs{nullptr, nullptr, 0};
    const bool want = nlhs >= 4 && maxit > 0;
    // A limit of 50 asks for room for 50 steps at first, a limit of 5000 for 1024.
    if (want && !jcg_coeffs_room<index_t>(coeffs, maxit < 1024 ? maxit : 1024, maxit)) {
        mem_free(coeffs.alpha);
        mem_free(coeffs.beta);
        mxDestroyArray(x);
        plhs[0] = nullptr;
        return;
    }
    // about one worker per 50,000 stored entries of T
    const unsigned workers = par_workers(std::size_t(T.jc[T.n]), 50000);
    jcg_result res;
    if (!jacobi_cg(T, b, tol, maxit, workers, mxGetPr(x), res, precond, want ? &coeffs : nullptr)) {
        mem_free(coeffs.alpha);
        mem_free(coeffs.beta);
        mxDestroyArray(x);
        plhs[0] = nullptr;
        return;
    }
    mxArray* made[3] = {nullptr, nullptr, nullptr};
    bool failed = false;
    if (nlhs >= 2)
        failed = failed || !(made[0] = mxCreateDoubleScalar(double(res.iterations)));
    if (nlhs >= 3 && !failed)
        failed = !(made[1] = mxCreateDoubleScalar(res.relres));
    if (nlhs >= 4 && !failed) {
        made[2] = mxCreateDoubleMatrix(index_t(res.iterations), 2, mxREAL);
        failed = !made[2];
        if (made[2]) {
            double* out = mxGetPr(made[2]);
            for (uint64_t k = 0; k < res.iterations; ++k) {
                out[k] = coeffs.alpha[k];
                // Storage is by columns, so beta forms the second one: after 3 iterations alpha
                // fills out[0] to out[2] and beta out[3] to out[5].
                out[res.iterations + k] = coeffs.beta[k];
            }
        }
    }
    mem_free(coeffs.alpha);
    mem_free(coeffs.beta);
    if (build_traits<index_t>::tests_alloc && failed) {
        for (mxArray* a : made)
            if (a)
                mxDestroyArray(a);
        mxDestroyArray(x);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    plhs[0] = x;
    // Slot 0 holds x, so made is shifted by one. With nlhs 0 the loop does nothing and x is still
    // returned as the default answer.
    for (int k = 1; k < nlhs; ++k)
        plhs[k] = made[k - 1];
}
