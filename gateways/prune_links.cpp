// B = prune_links(A, threshold): the pattern of the links of A's strictly upper
// triangle that survive the weakest-first drop under the threshold.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "transforms/prune_links.hpp"

// Drops weak links from a square sparse matrix and returns the survivors as a new sparse matrix of
// the same order. The work has two stages because the output's size is known only after the first:
// prune_links gathers the surviving links in a record array and counts them, then a sparse array
// with room for that count is created and prune_emit fills it from the records.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (nlhs > 1)
        return mexWarnMsgTxt("One output expected.");
    if (!mxIsSparse(prhs[0]) || mxIsComplex(prhs[0]) || !mxIsDouble(prhs[0]))
        return mexWarnMsgTxt("First input not a sparse real double matrix.");
    if (mxIsSparse(prhs[1]) || !mxIsDouble(prhs[1]) || mxIsComplex(prhs[1]) || mxGetM(prhs[1]) != 1 ||
        mxGetN(prhs[1]) != 1)
        return mexWarnMsgTxt("Second input not a double real scalar.");
    if (mxGetN(prhs[0]) != mxGetM(prhs[0]))
        return mexWarnMsgTxt("First input not a square matrix.");

    const double threshold = mxGetPr(prhs[1])[0];
    csc_view<index_t> A{};
    load_sp_mat(A, prhs[0]);

    link_record* links = nullptr;
    uint64_t kept = 0;
    const unsigned workers = par_workers(static_cast<std::size_t>(A.jc[A.n]), prune_grain);
    if (!prune_links(A, threshold, &links, &kept, workers)) {
        plhs[0] = nullptr;
        return;
    }
    mxArray* out = mxCreateSparse(A.n, A.n, static_cast<index_t>(kept), mxREAL);
    if (build_traits<index_t>::tests_alloc && !out) {
        mem_free(links);
        plhs[0] = nullptr;
        return mexWarnMsgTxt("Out of memory.");
    }
    csc_out<index_t> B;
    B.m = A.n;
    B.n = A.n;
    B.nzmax = static_cast<index_t>(kept);
    B.ir = host_ir(out);
    B.jc = host_jc(out);
    B.pr = mxGetPr(out);
    // The records are the only source of B's entries, so they are freed after this call, not
    // before; the failed allocation above frees them on its own path.
    prune_emit(B, links, kept);
    mem_free(links);
    plhs[0] = out;
}
