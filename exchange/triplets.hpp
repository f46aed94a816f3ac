// The triplet dump: three exchange files of parallel value lists (i, j, p)
// in the current directory, each opened by the magic value and possibly
// written on a host of the other byte order.
#pragma once

#include "exchange/file_conventions.hpp"

#include <cstring>
#include <limits>

struct dump_file {
    const char* name;
    const char* progress;
};

// The files in the order they are read, one per output column.
constexpr dump_file dump_files[3] = {
    {"amgdmp_i.dat", "loading i\n"},
    {"amgdmp_j.dat", "loading j\n"},
    {"amgdmp_p.dat", "loading p\n"},
};

// Reads the three dump files in turn through buf (room for k values, k >= 1,
// k the value count of the i file) and copies values 2 to k of each into its
// column out[t] of k - 1 doubles. A file with fewer than k values fills the
// rest of its column with NaN and warns, so no column ever shows values of
// the file read before it. Returns false, after a warning naming the file,
// when a file cannot be opened; the columns are then incomplete.
template <class I>
bool read_dump(double* const out[3], file_count<I> k, double* buf) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int t = 0; t < 3; ++t) {
        mexPrintf("%s", dump_files[t].progress);
        const file_count<I> got = readfile<I>(buf, k, dump_files[t].name);
        if (got < 0) {
            warn_path("Could not open for reading", dump_files[t].name);
            return false;
        }
        const file_count<I> kept = got > 1 ? got - 1 : 0; // values behind the magic
        if (kept > 0)
            std::memcpy(out[t], buf + 1, static_cast<std::size_t>(kept) * sizeof(double));
        for (file_count<I> q = kept; q < k - 1; ++q)
            out[t][q] = nan;
        if (got < k)
            warn_path("file shorter than expected", dump_files[t].name);
    }
    return true;
}
