// A plug-in file built to break every rule of the check of delivered files:
// it is linked with a run path and without the host libraries, exports more
// than its entry points and outside the version MEX, needs the C++ run time,
// imports a glibc function newer than the baseline, an operation the host
// does not offer, and index operations in the binding of the other width.
#include <sys/stat.h>

#include <cstddef>
#include <string>

extern "C" {
typedef struct mxArray_tag mxArray;
void* mxGetIr(const mxArray* a);
void* mxGetJc_700(const mxArray* a);
mxArray* mxCreateString(const char* text);

int helper_export(int fd) {
    struct stat st;
    return fstat(fd, &st);
}

void mexFunction(int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs) {
    std::string text = "bad plug-in";
    text += std::to_string(nlhs);
    if (nrhs > 0 && mxGetIr(prhs[0]) && mxGetJc_700(prhs[0]))
        plhs[0] = mxCreateString(text.c_str());
}
}
