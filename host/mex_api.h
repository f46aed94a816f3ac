/* Declarations of the host extension operations the plug-ins call, as the
 * stand-in host provides them.
 *
 * Two bindings exist, chosen by the index width of the build:
 *  - HOST_INDEX32 (the 32-bit build): indices are signed 32-bit and the
 *    index-typed operations bind the "_700" entry points;
 *  - otherwise (the 64-bit build): indices are unsigned 64-bit and the
 *    index-typed operations bind the plain names, which the host library
 *    exports under the symbol version "v7.3".
 * Operations without an index argument or result have one binding. */
#ifndef HOST_MEX_API_H
#define HOST_MEX_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;

#ifdef HOST_INDEX32
typedef int32_t mwIndex;
typedef int32_t mwSize;
#define HOST_BIND_700(name) __asm__(#name "_700")
#else
typedef uint64_t mwIndex;
typedef uint64_t mwSize;
#define HOST_BIND_700(name)
#endif

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef uint8_t mxLogical;

/* messages */
void mexWarnMsgTxt(const char* text);
int mexPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* allocator */
void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void* mxRealloc(void* block, size_t bytes);
void mxFree(void* block);

/* kind tests */
bool mxIsSparse(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsCell(const mxArray* a);
bool mxIsLogical(const mxArray* a);

/* shape and data */
size_t mxGetM(const mxArray* a);
size_t mxGetN(const mxArray* a);
double* mxGetPr(const mxArray* a);
mxLogical* mxGetLogicals(const mxArray* a);
mwIndex* mxGetIr(const mxArray* a) HOST_BIND_700(mxGetIr);
mwIndex* mxGetJc(const mxArray* a) HOST_BIND_700(mxGetJc);
mxArray* mxGetCell(const mxArray* a, mwIndex i) HOST_BIND_700(mxGetCell);
char* mxArrayToString(const mxArray* a);

/* creation */
mxArray* mxCreateDoubleMatrix(mwSize r, mwSize k, mxComplexity flag) HOST_BIND_700(mxCreateDoubleMatrix);
/* An r-by-k numeric array whose values are not set: 64-bit hosts only (the
 * 32-bit stand-in does not define it, and the 32-bit build never calls it).
 * The stand-in creates double arrays and fills them with a marker bit
 * pattern, so that a value nobody wrote shows in a test. */
typedef enum { mxDOUBLE_CLASS = 6 } mxClassID;
mxArray* mxCreateUninitNumericMatrix(mwSize r, mwSize k, mxClassID c, mxComplexity flag);
mxArray* mxCreateSparse(mwSize r, mwSize k, mwSize nzmax, mxComplexity flag) HOST_BIND_700(mxCreateSparse);
mxArray* mxCreateSparseLogicalMatrix(mwSize r, mwSize k, mwSize nzmax)
    HOST_BIND_700(mxCreateSparseLogicalMatrix);
mxArray* mxCreateDoubleScalar(double x);
void mxDestroyArray(mxArray* a);

#ifdef __cplusplus
}
#endif

#endif
