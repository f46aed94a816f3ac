// One root of the secular equation
//   f(lam) = lam - alpha + sum_i v(i)^2 / (d(i) - lam) = 0,   alpha = v(0),
// inside its bracket (D(j), D(j+1)), by steps to the root of a rational model
// of f: the poles on the far side of the current point are lumped into one
// pole at the near end, the rest replaced by their tangent line.
#pragma once

#include "common/build_traits.hpp"
#include "secular/rat_root.hpp"
#include "secular/sum_3.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

// The bracket sequence D(0..n+1): the lower bound, the poles d(1..n), the
// upper bound; mapped over d so that d is neither copied nor written.
struct brackets {
    const double* d; // d(1..n) are read; d(0) and d(n+1) never
    double lower;
    double upper;
};

inline double bracket_at(const brackets& D, std::size_t i, std::size_t n) {
    return i == 0 ? D.lower : i == n + 1 ? D.upper : D.d[i];
}

// Passes of one root's iteration. Finite data converge in a handful of
// passes; the bound only ends iterations that the arithmetic has thrown off
// (overflow, infinities, NaN in the data).
constexpr int sec_max_passes = 1000;

// Passes after the absolute test holds that refine the offset from the
// nearer end until it is settled to its last places. The root is known to
// the tolerance by then, but its offset from a close pole can still be far
// off in relative terms, and the first component comes from that offset.
// One or two passes suffice; the bound only ends a refinement that rounding
// keeps going back and forth.
constexpr int sec_refine_passes = 8;

// The rational model of f at the current point lam = lo + tau_lo = hi + tau_hi:
// f itself and the coefficients of the steps from either end.
struct sec_model {
    double f;           // f(lam)
    double df;          // f'(lam) = 1 + the sum of all z^2
    double a_lo, b_lo;  // step from lo: a_lo x + b_lo - C_lo / x = 0, x > 0
    double C_lo;
    double a_hi, b_hi;  // step from hi: a_hi x + b_hi - C_hi / x = 0, x < 0
    double C_hi;
};

// base + t - alpha: base - alpha as an exact sum s + e (the error of a
// rounded sum is itself a floating-point number), then the offset t. Where
// s is not finite, e is meaningless and left out.
template <class I>
double sec_linear(double base, double t, double alpha) {
    using E = typename build_traits<I>::eval_real;
    const E s = E(base) - E(alpha);
    if (!std::isfinite(s))
        return double(s + E(t));
    const E bb = s - E(base);
    const E e = (E(base) - (s - bb)) + (-E(alpha) - bb);
    return double((s + E(t)) + e);
}

// One sweep over the poles: the value of f split by sign, its slope on each
// side and the lumped-pole weights, all free of cancellation.
template <class I>
sec_model sec_evaluate(const brackets& D, const double* v, std::size_t j, std::size_t n, double lo, double hi,
                       double tau_lo, double tau_hi) {
    using E = typename build_traits<I>::eval_real;
    const double* d = D.d;
    const double alpha = v[0];
    double P_L = 0, P_R = 0, Q_L = 0, Q_R = 0, C_lo = 0, C_hi = 0;
    double B_lo_pos = 0, B_lo_neg = 0, B_hi_pos = 0, B_hi_neg = 0;

    // Poles at or below lo.
    const double two_tau_hi = double(E(-2) * E(tau_hi));
    for (std::size_t i = 1; i <= j; ++i) {
        const double dl = double(E(d[i]) - E(lo));
        const double z = double(E(v[i]) / (E(dl) - E(tau_lo)));
        const double s = sum_3<I>(d[i], -hi, two_tau_hi);
        const E z2 = E(z) * E(z);
        P_L = double(E(P_L) + E(v[i]) * E(z));
        Q_L = double(E(Q_L) + z2);
        if (s > 0)
            B_hi_pos = double(E(B_hi_pos) + E(s) * z2);
        else
            B_hi_neg = double(E(B_hi_neg) + E(s) * z2);
        B_lo_neg = double(E(B_lo_neg) + E(dl) * z2);
        C_lo = double(E(C_lo) + (E(tau_lo) * z2) * E(tau_lo));
    }
    // Poles at or above hi.
    const double two_tau_lo = double(E(-2) * E(tau_lo));
    for (std::size_t k = j + 1; k <= n; ++k) {
        const double dh = double(E(d[k]) - E(hi));
        const double z = double(E(v[k]) / (E(dh) - E(tau_hi)));
        const double s = sum_3<I>(d[k], -lo, two_tau_lo);
        const E z2 = E(z) * E(z);
        P_R = double(E(P_R) + E(v[k]) * E(z));
        Q_R = double(E(Q_R) + z2);
        if (s > 0)
            B_lo_pos = double(E(B_lo_pos) + E(s) * z2);
        else
            B_lo_neg = double(E(B_lo_neg) + E(s) * z2);
        B_hi_pos = double(E(B_hi_pos) + E(dh) * z2);
        C_hi = double(E(C_hi) + (E(tau_hi) * z2) * E(tau_hi));
    }

    // lam - alpha from the nearer end. Near a root close to alpha its value
    // is far smaller than lam itself, and lam rounded to double would lose the
    // offset's last places to that cancellation; (end - alpha) is formed
    // exactly, as a rounded sum and its error, before the offset is added.
    const bool near_lo = !(std::fabs(tau_lo) > std::fabs(tau_hi));
    const double lin = sec_linear<I>(near_lo ? lo : hi, near_lo ? tau_lo : tau_hi, alpha);
    if (lin > 0)
        P_R = double(E(P_R) + E(lin));
    else
        P_L = double(E(P_L) + E(lin));

    if (!(alpha < 0)) {
        B_lo_neg = double(E(B_lo_neg) - E(alpha));
        B_hi_neg = double(E(B_hi_neg) - E(alpha));
    } else {
        B_lo_pos = double(E(B_lo_pos) - E(alpha));
        B_hi_pos = double(E(B_hi_pos) - E(alpha));
    }
    sec_model mo;
    mo.f = double(E(P_R) + E(P_L));
    mo.df = double((E(Q_L) + E(Q_R)) + E(1));
    mo.a_lo = double(E(Q_R) + E(1));
    mo.b_lo = sum_3<I>(lo, B_lo_pos, B_lo_neg);
    mo.C_lo = C_lo;
    mo.a_hi = double(E(Q_L) + E(1));
    mo.b_hi = sum_3<I>(hi, B_hi_pos, B_hi_neg);
    mo.C_hi = C_hi;
    return mo;
}

// Root j (0 <= j <= n) and, through w, the first component of its unit
// eigenvector. A root whose iteration leaves its bracket, or whose bracket is
// empty, is the bracket end the iteration left by, with w = 0. A root whose
// iterate turns NaN, or that is still moving after sec_max_passes passes, is
// its last iterate when that is finite (with its w) and NaN otherwise (w = 0).
template <class I>
double sec_root(double* w, const brackets& D, const double* v, std::size_t j, std::size_t n) {
    using E = typename build_traits<I>::eval_real;
    const double* d = D.d;
    const double lo = bracket_at(D, j, n);
    const double hi = bracket_at(D, j + 1, n);

    // Offsets of the current point from both ends: lam = lo + tau_lo = hi + tau_hi.
    const double delta = double(E(hi) - E(lo));
    double tau_lo = double(E(0.5) * E(delta));
    double tau_hi = double(E(-0.5) * E(delta));

    const double m = std::fabs(lo) > delta ? std::fabs(lo) : delta;
    const double tol = double(E(0x1p-45) * E(std::fabs(hi) > m ? std::fabs(hi) : m));

    if (tau_lo <= 0) {
        *w = 0;
        return lo;
    }
    if (tau_hi >= 0) {
        *w = 0;
        return hi;
    }

    double lam_new = 0;
    bool converged = false;
    for (int pass = 0; pass < sec_max_passes; ++pass) {
        const double lam = std::fabs(tau_hi) > std::fabs(tau_lo) ? double(E(lo) + E(tau_lo))
                                                                 : double(E(hi) + E(tau_hi));
        const sec_model mo = sec_evaluate<I>(D, v, j, n, lo, hi, tau_lo, tau_hi);
        if (mo.f > 0) {
            // The root lies between lo and lam: step from lo.
            const double x = rat_root<I>(mo.a_lo, mo.b_lo, mo.C_lo, 1);
            lam_new = double(E(lo) + E(x));
            tau_lo = x;
            tau_hi = double(E(x) - E(delta));
        } else {
            const double x = rat_root<I>(mo.a_hi, mo.b_hi, mo.C_hi, -1);
            lam_new = double(E(hi) + E(x));
            tau_hi = x;
            tau_lo = double(E(delta) + E(x));
        }

        if (E(tol) > std::fabs(E(lam_new) - E(lam))) {
            converged = true;
            break;
        }
        if (tau_lo <= 0) {
            *w = 0;
            return lo;
        }
        if (tau_hi >= 0) {
            *w = 0;
            return hi;
        }
        // A NaN iterate stays NaN: every later test would fail.
        if (std::isnan(lam_new))
            break;
    }
    if (!std::isfinite(lam_new)) {
        *w = 0;
        return std::numeric_limits<double>::quiet_NaN();
    }

    // Refinement, once the absolute test holds, of the offset from the nearer
    // end: Newton steps on f, which is evaluated with its positive and
    // negative parts apart and so is accurate where the rational model's
    // coefficients are not (near a close pole their rounding moves the
    // model's root by many units of the offset's last place). Where Newton
    // would move the offset by more than an eighth, the point is still too
    // far for it, and the model's step from the nearer end (which computes
    // that offset directly) is taken instead. A Newton step that moves the
    // offset by less than 2^-30 of itself leaves an error below its rounding:
    // the refinement ends. No step may leave the bracket.
    for (int pass = 0; converged && pass < sec_refine_passes; ++pass) {
        const bool from_lo = !(std::fabs(tau_lo) > std::fabs(tau_hi));
        const sec_model mo = sec_evaluate<I>(D, v, j, n, lo, hi, tau_lo, tau_hi);
        const double old = from_lo ? tau_lo : tau_hi;
        double x = double(E(old) - E(mo.f) / E(mo.df));
        const bool newton = std::fabs(E(x) - E(old)) <= E(0.125) * std::fabs(E(old));
        if (!newton)
            x = from_lo ? rat_root<I>(mo.a_lo, mo.b_lo, mo.C_lo, 1) : rat_root<I>(mo.a_hi, mo.b_hi, mo.C_hi, -1);
        const double other = from_lo ? double(E(x) - E(delta)) : double(E(delta) + E(x));
        if (from_lo ? !(x > 0 && other < 0) : !(x < 0 && other > 0))
            break;
        if (from_lo) {
            tau_lo = x;
            tau_hi = other;
            lam_new = double(E(lo) + E(x));
        } else {
            tau_hi = x;
            tau_lo = other;
            lam_new = double(E(hi) + E(x));
        }
        const E moved = std::fabs(E(x) - E(old));
        if (!(moved > E(newton ? 0x1p-30 : 0x1p-50) * std::fabs(E(x))))
            break;
    }

    // First component of the unit eigenvector at the new offsets.
    double Y = 0;
    for (std::size_t i = 1; i <= j; ++i) {
        const double dl = double(E(d[i]) - E(lo));
        const double z = double(E(v[i]) / (E(dl) - E(tau_lo)));
        Y = double(E(Y) + E(z) * E(z));
    }
    for (std::size_t k = j + 1; k <= n; ++k) {
        const double dh = double(E(d[k]) - E(hi));
        const double z = double(E(v[k]) / (E(dh) - E(tau_hi)));
        Y = double(E(Y) + E(z) * E(z));
    }
    *w = double(E(1) / std::sqrt(E(Y) + E(1)));
    return lam_new;
}
