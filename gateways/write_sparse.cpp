// r = write_sparse(row_ids, col_ids, M, path): writes M in compressed-column
// form with its rows replaced by row ids to an exchange file; r is the
// largest column count.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "exchange/sparse_file.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    using traits = build_traits<index_t>;
    using pint = traits::print_int;
    if (nrhs != 4)
        return mexWarnMsgTxt("Four inputs required.");
    if (!is_full_real(prhs[0]))
        return mexWarnMsgTxt("First input not a full, double, real array.");
    if (!is_full_real(prhs[1]))
        return mexWarnMsgTxt("Second input not a full, double, real array.");
    if (!is_sparse_real(prhs[2]))
        return mexWarnMsgTxt("Third input not a sparse, double, real matrix.");
    if (!mxIsChar(prhs[3]) || mxGetM(prhs[3]) != 1)
        return mexWarnMsgTxt("Fourth input not a string.");
    csc_view<index_t> M{};
    load_sp_mat(M, prhs[2]);
    if (mxGetM(prhs[0]) != static_cast<std::size_t>(M.m) || mxGetN(prhs[0]) != 1)
        return mexWarnMsgTxt("First input wrongly sized.");
    if (mxGetM(prhs[1]) != static_cast<std::size_t>(M.n) || mxGetN(prhs[1]) != 1)
        return mexWarnMsgTxt("Second input wrongly sized.");

    // A path the host could not convert, or one that cannot be created, is
    // refused before anything is written or assigned.
    char* path = mxArrayToString(prhs[3]);
    std::FILE* f = exchange_open_or_warn(path, "w");
    if (!f) {
        mxFree(path);
        return;
    }
    index_t r = 0;
    const bool ok = writemat(r, f, path, M.n, M.ir, M.jc, M.pr, mxGetPr(prhs[0]));
    if (ok)
        mexPrintf(traits::sparse_summary_format, static_cast<pint>(M.m), static_cast<pint>(M.n), path,
                  static_cast<pint>(r));
    mxFree(path);
    if (!ok)
        return;
    mxArray* out = mxCreateDoubleScalar(static_cast<double>(r));
    if (traits::tests_alloc && !out)
        return mexWarnMsgTxt("Out of memory.");
    plhs[0] = out;
}
