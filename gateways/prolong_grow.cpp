// [P, w] = prolong_grow(A, B, D, u, tolerance): an interpolation pattern grown
// column by column by a greedy rule, and the interpolation so built applied
// to u.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "interpolation/interp_skel.hpp"

#include <cstring>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 5)
        return mexWarnMsgTxt("Five inputs required.");
    if (nlhs != 2)
        return mexWarnMsgTxt("Two outputs required.");
    if (!is_sparse_real(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse, double, real matrix.");
    if (!is_sparse_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a sparse, double, real matrix.");
    if (!is_full_real(prhs[2]))
        return mexWarnMsgTxt("Third input not a full, double, real array.");
    if (!is_full_real(prhs[3]))
        return mexWarnMsgTxt("Fourth input not a full, double, real array.");
    if (!is_full_real(prhs[4]) || mxGetM(prhs[4]) != 1 || mxGetN(prhs[4]) != 1)
        return mexWarnMsgTxt("Fifth input not a double real scalar.");

    csc_view<index_t> A{}, B{};
    load_sp_mat(A, prhs[0]);
    load_sp_mat(B, prhs[1]);
    const double* D = mxGetPr(prhs[2]);
    const double* u = mxGetPr(prhs[3]);
    const double tolerance = mxGetPr(prhs[4])[0];

    if (A.m != A.n)
        return mexWarnMsgTxt("A not square.");
    if (A.m != B.m)
        return mexWarnMsgTxt("rows(A) != rows(B)");
    if (mxGetM(prhs[2]) != static_cast<std::size_t>(A.m) || mxGetN(prhs[2]) != 1)
        return mexWarnMsgTxt("D not a column vector, or rows(D) != rows(A)");
    if (mxGetM(prhs[3]) != static_cast<std::size_t>(B.n) || mxGetN(prhs[3]) != 1)
        return mexWarnMsgTxt("u not a column vector, or rows(u) != cols(B)");
    // With a negative tolerance an empty candidate list would still pass the
    // stop test and a column would never end. NaN stays allowed: it chooses
    // nothing.
    if (tolerance < 0)
        return mexWarnMsgTxt("Fifth input not a non-negative scalar.");

    constexpr bool tests = build_traits<index_t>::tests_alloc;
    mxArray* w = mxCreateDoubleMatrix(B.m, 1, mxREAL);
    if (tests && !w)
        return mexWarnMsgTxt("Out of memory.");
    plhs[1] = w;

    csc_out<index_t> pat{};
    const std::size_t work = static_cast<std::size_t>(B.jc[B.n]) + static_cast<std::size_t>(B.n);
    if (!interp_skel(pat, mxGetPr(w), A, B, D, u, tolerance, par_workers(work, 256))) {
        // Scratch ran out (reported by the kernel): no half-built output.
        plhs[1] = nullptr;
        mxDestroyArray(w);
        return;
    }

    const index_t nnz = pat.jc[pat.n];
    mxArray* P = mxCreateSparseLogicalMatrix(pat.m, pat.n, nnz);
    if (tests && !P) {
        mem_free(pat.ir);
        mem_free(pat.jc);
        plhs[1] = nullptr;
        mxDestroyArray(w);
        return mexWarnMsgTxt("Out of memory.");
    }
    plhs[0] = P;
    std::memcpy(host_jc(P), pat.jc, (static_cast<std::size_t>(pat.n) + 1) * sizeof(index_t));
    if (nnz > 0)
        std::memcpy(host_ir(P), pat.ir, static_cast<std::size_t>(nnz) * sizeof(index_t));
    mxLogical* lg = mxGetLogicals(P);
    for (index_t e = 0; e < nnz; ++e)
        lg[e] = 1;
    mem_free(pat.ir);
    mem_free(pat.jc);
}
