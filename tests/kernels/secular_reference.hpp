// A high-precision reference for the roots of the secular equation and the
// first components of their eigenvectors, in __float128: safeguarded Newton
// from a computed root, on the offset from the nearer end of its bracket, so
// that roots close to a pole keep their digits. Independent of the solver's
// own model steps and sums.
#pragma once

#include <cmath>

namespace secular_reference {

using Q = __float128;

inline Q qabs(Q x) { return x < 0 ? -x : x; }
inline Q qsqrt(Q x) {
    if (!(x > 0))
        return 0;
    Q y = std::sqrt(double(x));
    for (int k = 0; k < 3; ++k)
        y = (y + x / y) / 2;
    return y;
}

// The rational function of either problem at base + t, and its derivative.
// shift: true for lam - alpha + sum, false for 1 + rho sum.
struct rational {
    const double* d; // d[1..n]
    const double* v; // weights' roots v[1..n]
    long n;
    bool arrow;
    double alpha; // arrow: the corner
    double rho;   // not arrow: the scale of the weights
    Q eval(double base, Q t, Q* df) const {
        Q s = 0, ds = 0;
        for (long i = 1; i <= n; ++i) {
            const Q z = Q(v[i]) / ((Q(d[i]) - Q(base)) - t);
            s += Q(v[i]) * z;
            ds += z * z;
        }
        if (arrow) {
            *df = 1 + ds;
            return Q(base) + t - Q(alpha) + s;
        }
        *df = Q(rho) * ds;
        return 1 + Q(rho) * s;
    }
};

// The root in (lo, hi) near the computed root x: Newton on the offset from
// the nearer end, kept inside the bracket by bisection.
inline Q reference(const rational& f, double lo, double hi, double x, Q* w) {
    const bool from_lo = !(std::fabs(x - lo) > std::fabs(hi - x));
    const double base = from_lo ? lo : hi;
    Q a = from_lo ? Q(0) : Q(lo) - Q(hi), b = from_lo ? Q(hi) - Q(lo) : Q(0);
    Q t = Q(x) - Q(base), df = 1;
    if (!(t > a && t < b))
        t = (a + b) / 2;
    for (int k = 0; k < 200; ++k) {
        const Q g = f.eval(base, t, &df);
        if (g > 0)
            b = t;
        else
            a = t;
        Q tn = t - g / df;
        if (!(tn > a && tn < b))
            tn = (a + b) / 2;
        const Q step = qabs(tn - t);
        t = tn;
        if (step <= Q(1e-30) * qabs(t) || b - a <= Q(1e-30) * qabs(t))
            break;
    }
    f.eval(base, t, &df);
    *w = 1 / qsqrt(df);
    return Q(base) + t;
}


} // namespace secular_reference
