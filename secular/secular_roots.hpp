// All n+1 eigenvalues of the symmetric arrowhead matrix
//   [ alpha  v(1) ... v(n) ]
//   [ v(1)   d(1)          ]
//   [  ...        ...      ]
//   [ v(n)             d(n)]
// (alpha = v(0), poles d(1..n) ascending), with the magnitude of the first
// component of each unit eigenvector. Root j lies between D(j) and D(j+1) of
// the sequence (Gershgorin lower bound, d(1), ..., d(n), upper bound).
#pragma once

#include "common/build_traits.hpp"
#include "common/parallel.hpp"
#include "secular/sec_root.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Roots a worker should have at least: each costs a few sweeps over the n
// poles, so even small orders are worth splitting.
constexpr std::size_t secular_grain = 16;

// roots and w: n+1 doubles each. d: n+2 doubles (d(0), d(n+1) unread);
// v: n+1 doubles. No memory is allocated. The roots are independent: the
// workers take chunks of them, and each root is computed as on one worker.
template <class I>
void secular_roots(double* roots, double* w, const double* d, const double* v, int32_t n, unsigned workers) {
    using E = typename build_traits<I>::eval_real;
    if (n < 0)
        return;
    const std::size_t N = static_cast<std::size_t>(n);
    const double alpha = v[0];
    double lower = alpha, upper = alpha, s = 0;
    for (std::size_t i = 1; i <= N; ++i) {
        const double a = std::fabs(v[i]);
        s = double(E(s) + E(a));
        const double left = double(E(d[i]) - E(a));
        if (left < lower)
            lower = left;
        const double right = double(E(d[i]) + E(a));
        if (right > upper)
            upper = right;
    }
    brackets D;
    D.d = d;
    const double below = double(E(alpha) - E(s));
    D.lower = below < lower ? below : lower;
    const double above = double(E(s) + E(alpha));
    D.upper = above > upper ? above : upper;

    par_chunks(workers, N + 1, secular_grain, [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j)
            roots[j] = sec_root<I>(&w[j], D, v, j, N);
    });
}

// The order n from the third argument: the integer part, toward zero, of
// x + 0.5 (evaluated in the build's precision); NaN or a value outside the
// 32-bit range gives INT32_MIN.
template <class I>
int32_t round_n(double x) {
    using E = typename build_traits<I>::eval_real;
    const E y = E(x) + E(0.5);
    if (!(y > E(-2147483649.0) && y < E(2147483648.0)))
        return INT32_MIN;
    return static_cast<int32_t>(y);
}
