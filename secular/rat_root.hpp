// The root of a x^2 + b x - c = 0 whose sign is e (+1 or -1), computed
// without cancellation: the larger-magnitude root of the pair comes from
// (|b| + h) / 2, the other from c over it.
#pragma once

#include "common/build_traits.hpp"

#include <cmath>

// With a > 0 and c >= 0: the non-negative root for e = +1, the non-positive
// root for e = -1. h, t and u are stored (rounded to double).
template <class I>
inline double rat_root(double a, double b, double c, double e) {
    using E = typename build_traits<I>::eval_real;
    const double h = double(std::sqrt(E(a) * E(4) * E(c) + E(b) * E(b)));
    const double t = double((E(std::fabs(b)) + E(h)) * E(0.5));
    const double be = double(E(b) * E(e));
    const double u = (be > 0 || std::isnan(be)) ? double(E(c) / E(t)) : double(E(t) / E(a));
    return double(E(u) * E(e));
}
