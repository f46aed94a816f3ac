// The index type of the build: dimensions, row indices, column starts and the
// counts derived from them. Signed 32-bit in the 32-bit build, unsigned 64-bit
// in the 64-bit builds (x64 and the real-host build).
#pragma once

#include <cstdint>

#ifdef HOST_INDEX32
using index_t = int32_t;
#else
using index_t = uint64_t;
#endif
