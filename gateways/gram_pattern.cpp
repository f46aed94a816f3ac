// P = gram_pattern(X): the sparsity pattern of X * X' as a logical sparse
// matrix, rows ascending in every column, on the workers of the parallel
// frame.
#include "common/load.hpp"
#include "interpolation/gram_pattern.hpp"

#include <limits>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 1)
        return mexWarnMsgTxt("One input required.");
    if (nlhs > 1)
        return mexWarnMsgTxt("One output expected.");
    if (!mxIsSparse(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse matrix.");
    csc_view<index_t> X{};
    load_pattern(X, prhs[0]);

    // about one worker per 100,000 steps of a pass
    gram_work<index_t> W;
    if (!gram_begin(X, par_workers(gram_work_units(X), 100000), W)) {
        plhs[0] = nullptr;
        return;
    }
    mxArray* out = W.total > static_cast<uint64_t>(std::numeric_limits<index_t>::max())
                       ? nullptr
                       : mxCreateSparseLogicalMatrix(X.m, X.m, static_cast<index_t>(W.total));
    if (!out) {   // no array, or more entries than the index type counts
        gram_end(W);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    gram_fill(W, X, host_ir(out), host_jc(out), mxGetLogicals(out));
    gram_end(W);
    plhs[0] = out;
}
