// Matrices the benchmarks share: an owned compressed-sparse-column record and
// the five-point Laplacian on a square grid.
#pragma once

#include "common/views.hpp"

#include <cstdint>
#include <vector>

namespace bench {

using I = uint64_t;

struct csc {
    std::vector<I> jc, ir;
    std::vector<double> pr;
    I m = 0, n = 0;
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.empty() ? nullptr : pr.data()}; }
};

// The five-point Laplacian on a g-by-g grid, n = g^2, rows ascending.
inline csc poisson2d(I g) {
    csc A;
    A.m = A.n = g * g;
    A.jc.push_back(0);
    for (I y = 0; y < g; ++y)
        for (I x = 0; x < g; ++x) {
            const I c = y * g + x;
            if (y > 0) { A.ir.push_back(c - g); A.pr.push_back(-1); }
            if (x > 0) { A.ir.push_back(c - 1); A.pr.push_back(-1); }
            A.ir.push_back(c); A.pr.push_back(4);
            if (x + 1 < g) { A.ir.push_back(c + 1); A.pr.push_back(-1); }
            if (y + 1 < g) { A.ir.push_back(c + g); A.pr.push_back(-1); }
            A.jc.push_back(A.ir.size());
        }
    return A;
}

} // namespace bench
