// The host adapter: the one header through which gateways and kernels reach
// the host operations. Built against a real host (HOST_REAL_MEX: Octave's or
// MATLAB's own mex.h) or against the stand-in host's declarations.
#pragma once

#include "index.hpp"

#ifdef HOST_REAL_MEX
#include "mex.h"
#else
#include "../host/mex_api.h"
#endif

static_assert(sizeof(mwIndex) == sizeof(index_t), "host index width differs from the build's");

// The row indices and column starts of a sparse host array in the build's
// index type (a real 64-bit host may declare its index type signed).
inline index_t* host_ir(const mxArray* a) { return reinterpret_cast<index_t*>(mxGetIr(a)); }
inline index_t* host_jc(const mxArray* a) { return reinterpret_cast<index_t*>(mxGetJc(a)); }
