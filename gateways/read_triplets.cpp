// [i, j, p] = read_triplets(): the three dump files of the current directory
// as three columns of equal length, the magic value of each dropped and a
// foreign byte order undone file by file. Outputs are handed over only when
// all three files were read.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "common/mem.hpp"
#include "exchange/triplets.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nrhs;
    (void)prhs;
    if (nlhs != 3)
        return mexWarnMsgTxt("Three outputs required.");

    const char* iname = dump_files[0].name;
    const file_count<index_t> k = filesize<index_t>(iname);
    if (k < 0)
        return warn_path("Could not open for reading", iname);
    if (k == 0)
        return warn_path("No whole value in file", iname);

    const std::size_t bytes = mem_bytes(static_cast<uint64_t>(k), sizeof(double));
    double* buf = static_cast<double*>(mem_alloc(bytes));
    if (build_traits<index_t>::tests_alloc && !buf)
        return mem_report_failure(bytes);

    mxArray* col[3] = {nullptr, nullptr, nullptr};
    double* out[3] = {nullptr, nullptr, nullptr};
    bool ok = true;
    for (int t = 0; t < 3 && ok; ++t) {
        col[t] = mxCreateDoubleMatrix(static_cast<mwSize>(k - 1), 1, mxREAL);
        if (build_traits<index_t>::tests_alloc && !col[t]) {
            mexWarnMsgTxt("Out of memory.");
            ok = false;
        } else
            out[t] = mxGetPr(col[t]);
    }
    if (ok)
        ok = read_dump<index_t>(out, k, buf);
    mem_free(buf);
    for (int t = 0; t < 3; ++t) {
        if (ok)
            plhs[t] = col[t];
        else if (col[t])
            mxDestroyArray(col[t]);
    }
}
