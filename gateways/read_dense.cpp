// x = read_dense(path): every whole value of an exchange file as a column,
// header included, in host byte order, without any test of the values.
#include "common/build_traits.hpp"
#include "common/load.hpp"
#include "exchange/dense_file.hpp"

// The output column of k values. The read sets every value, so where the host
// can create an array without setting its values it does; the 32-bit hosts
// cannot, and get zeros first. An untouched column is advised to be mapped
// in large pages before the read fills it.
static mxArray* create_column(std::size_t k) {
    if constexpr (build_traits<index_t>::uninit_arrays) {
        mxArray* x = mxCreateUninitNumericMatrix(static_cast<mwSize>(k), 1, mxDOUBLE_CLASS, mxREAL);
        if (x && k > 0)
            advise_large_pages(mxGetPr(x), k * sizeof(double));
        return x;
    } else
        return mxCreateDoubleMatrix(static_cast<mwSize>(k), 1, mxREAL);
}

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nlhs != 1)
        return mexWarnMsgTxt("One output required.");
    if (nrhs != 1)
        return mexWarnMsgTxt("One input required.");
    if (!mxIsChar(prhs[0]) || mxGetM(prhs[0]) != 1)
        return mexWarnMsgTxt("Input not a string.");

    char* path = mxArrayToString(prhs[0]);
    std::FILE* f = exchange_open_or_warn(path, "r");
    if (!f) {
        mxFree(path);
        return;
    }
    const file_count<index_t> k = open_file_count<index_t>(f);
    mxArray* x = create_column(static_cast<std::size_t>(k));
    if (build_traits<index_t>::tests_alloc && !x) {
        std::fclose(f);
        mxFree(path);
        return mexWarnMsgTxt("Out of memory.");
    }
    // A read that delivers fewer values than the file holds would hand back
    // unread memory as data: the column is then dropped.
    const bool ok = readvec(f, static_cast<std::size_t>(k), mxGetPr(x));
    std::fclose(f);
    if (ok)
        plhs[0] = x;
    else {
        mxDestroyArray(x);
        warn_path("Could not read", path);
    }
    mxFree(path);
}
