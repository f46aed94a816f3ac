// write_dense(v, path): writes a column vector to an exchange file behind the
// vector header. The file is opened before anything is printed, so a path
// that cannot be opened is refused with one warning and no file is written.
#include "common/load.hpp"
#include "exchange/dense_file.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    (void)plhs;
    if (nrhs != 2)
        return mexWarnMsgTxt("Two inputs required.");
    if (!is_full_real(prhs[0]))
        return mexWarnMsgTxt("First input not a full, double, real array.");
    if (!mxIsChar(prhs[1]) || mxGetM(prhs[1]) != 1)
        return mexWarnMsgTxt("Second input not a string.");
    const std::size_t m = mxGetM(prhs[0]);
    if (mxGetN(prhs[0]) != 1)
        return mexWarnMsgTxt("First input wrongly sized.");

    char* path = mxArrayToString(prhs[1]);
    std::FILE* f = exchange_open_or_warn(path, "w");
    if (!f) {
        mxFree(path);
        return;
    }
    mexPrintf("Writing %llu vector to %s\n", static_cast<unsigned long long>(m), path);
    writevec<index_t>(f, path, m, mxGetPr(prhs[0]));
    mxFree(path);
}
