// Three-term sum that adds two terms of equal sign first, so that the only
// cancellation left is in the last addition.
#pragma once

#include "common/build_traits.hpp"

// E is the evaluation type of the build: each expression is evaluated in E and
// the result rounded to double where it is stored.
template <class I>
inline double sum_3(double a, double b, double c) {
    using E = typename build_traits<I>::eval_real;
    if ((a >= 0 && b >= 0) || (a <= 0 && b <= 0))
        return double((E(a) + E(b)) + E(c));
    if ((a >= 0 && c >= 0) || (a <= 0 && c <= 0))
        return double((E(a) + E(c)) + E(b));
    return double((E(b) + E(c)) + E(a));
}
