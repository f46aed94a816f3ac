// counts = write_levels(levels, ids, matrices, path): writes the columns of
// one sparse matrix per level, in the order of the level sequence, as
// (row id, value) pairs to an exchange file; counts(k) is the number of pairs
// written for levels(k).
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "exchange/level_stream.hpp"

namespace {

// What the gateway obtained from the host allocator, released on every exit.
struct held {
    char* path = nullptr;
    vec_view<index_t>* ids = nullptr;
    csc_view<index_t>* mats = nullptr;
    ~held() {
        if (mats)
            mxFree(mats);
        if (ids)
            mxFree(ids);
        if (path)
            mxFree(path);
    }
};

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    using traits = build_traits<index_t>;
    using pint = traits::print_int;
    if (nrhs != 4)
        return mexWarnMsgTxt("Four inputs required.");
    vec_view<index_t> levels{};
    if (!load_vec(levels, prhs[0]))
        return mexWarnMsgTxt("First input not a full, double, real vector.");
    if (!mxIsCell(prhs[1]))
        return mexWarnMsgTxt("Second input not a cell array.");
    if (!mxIsCell(prhs[2]))
        return mexWarnMsgTxt("Third input not a cell array.");
    held h;
    h.path = load_string(prhs[3]);
    if (!h.path)
        return mexWarnMsgTxt("Fourth input not a string.");
    const index_t C = static_cast<index_t>(mxGetN(prhs[2]));
    if (mxGetN(prhs[1]) != mxGetN(prhs[2]))
        return mexWarnMsgTxt("Second and third inputs disagree on length.");
    mexPrintf(traits::levels_called_format, static_cast<pint>(C));

    const std::size_t id_bytes = mem_bytes(static_cast<uint64_t>(C), sizeof(vec_view<index_t>));
    const std::size_t mat_bytes = mem_bytes(static_cast<uint64_t>(C), sizeof(csc_view<index_t>));
    h.ids = static_cast<vec_view<index_t>*>(mem_alloc(id_bytes));
    if (traits::tests_alloc && id_bytes && !h.ids)
        return mem_report_failure(id_bytes);
    h.mats = static_cast<csc_view<index_t>*>(mem_alloc(mat_bytes));
    if (traits::tests_alloc && mat_bytes && !h.mats)
        return mem_report_failure(mat_bytes);

    for (index_t i = 0; i < C; ++i) {
        if (!load_vec(h.ids[i], mxGetCell(prhs[1], static_cast<mwIndex>(i))))
            return mexWarnMsgTxt("Second input cell contents not a full, double, real vector.");
        if (!load_sp_mat(h.mats[i], mxGetCell(prhs[2], static_cast<mwIndex>(i))))
            return mexWarnMsgTxt("Third input cell contents not a sparse, double, real matrix.");
        if (h.mats[i].m != h.ids[i].n) {
            mexPrintf(traits::levels_mismatch_format, static_cast<pint>(i), static_cast<pint>(h.mats[i].m),
                      static_cast<pint>(h.mats[i].n), static_cast<pint>(h.ids[i].n));
            return mexWarnMsgTxt("Mismatch of matrix rows and id length");
        }
    }

    // The file is opened before the output exists, so a path that cannot be
    // written is refused with nothing assigned.
    std::FILE* f = exchange_open_or_warn(h.path, "w");
    if (!f)
        return;
    mxArray* out = mxCreateDoubleMatrix(levels.n, 1, mxREAL);
    if (traits::tests_alloc && !out) {
        std::fclose(f);
        return mexWarnMsgTxt("Out of memory.");
    }
    if (write_levels(mxGetPr(out), levels, C, h.ids, h.mats, f, h.path))
        plhs[0] = out;
    else
        mxDestroyArray(out);
}
