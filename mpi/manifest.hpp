// The manifest of an exported hierarchy: levels counted from 1 (finest)
// to L (coarsest), the file of every level's matrix, the shapes of the
// interpolation operators, the stream and count files that hold them, the
// smoother of every level but the coarsest, and the right-hand side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct manifest_level {
    std::uint64_t rows = 0, nonzeros = 0;
    std::string file;
};

struct manifest_prolong {
    std::uint64_t rows = 0, cols = 0, nonzeros = 0;
};

// Chebyshev polynomial of the given degree in diag(m) A, smallest on
// [lo, hi]; given = false when the manifest has no line for the level.
struct manifest_smoother {
    bool given = false;
    int degree = 0;
    double lo = 0, hi = 0;
};

struct manifest {
    std::vector<manifest_level> levels;       // L entries
    std::vector<manifest_prolong> prolong;    // L - 1 entries, P_k maps level k+1 to level k
    std::string stream, counts;               // empty when L = 1
    std::vector<manifest_smoother> smoothers; // L - 1 entries
    std::string rhs;                          // empty when absent
};

// Parses the manifest text; on failure returns false with a message that
// names the line.
bool manifest_parse(const std::string& text, manifest& m, std::string& err);
