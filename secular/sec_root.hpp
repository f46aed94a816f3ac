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

// Root j (0 <= j <= n) and, through w, the first component of its unit
// eigenvector. A root whose iteration leaves its bracket, or whose bracket is
// empty, is the bracket end the iteration left by, with w = 0. A root whose
// iterate turns NaN, or that is still moving after sec_max_passes passes, is
// its last iterate when that is finite (with its w) and NaN otherwise (w = 0).
template <class I>
double sec_root(double* w, const brackets& D, const double* v, std::size_t j, std::size_t n) {
    using E = typename build_traits<I>::eval_real;
    const double* d = D.d;
    const double alpha = v[0];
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
    for (int pass = 0; pass < sec_max_passes; ++pass) {
        const double lam = std::fabs(tau_hi) > std::fabs(tau_lo) ? double(E(lo) + E(tau_lo))
                                                                 : double(E(hi) + E(tau_hi));
        // The value of f split by sign, its slope on each side and the
        // lumped-pole weights, all free of cancellation.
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

        if (lam > 0)
            P_R = double(E(P_R) + E(lam));
        else
            P_L = double(E(P_L) + E(lam));
        if (!(alpha < 0)) {
            P_L = double(E(P_L) - E(alpha));
            B_lo_neg = double(E(B_lo_neg) - E(alpha));
            B_hi_neg = double(E(B_hi_neg) - E(alpha));
        } else {
            P_R = double(E(P_R) - E(alpha));
            B_lo_pos = double(E(B_lo_pos) - E(alpha));
            B_hi_pos = double(E(B_hi_pos) - E(alpha));
        }
        const double f = double(E(P_R) + E(P_L));

        if (f > 0) {
            // The root lies between lo and lam: step from lo.
            const double x = rat_root<I>(double(E(Q_R) + E(1)), sum_3<I>(lo, B_lo_pos, B_lo_neg), C_lo, 1);
            lam_new = double(E(lo) + E(x));
            tau_lo = x;
            tau_hi = double(E(x) - E(delta));
        } else {
            const double x = rat_root<I>(double(E(Q_L) + E(1)), sum_3<I>(hi, B_hi_pos, B_hi_neg), C_hi, -1);
            lam_new = double(E(hi) + E(x));
            tau_hi = x;
            tau_lo = double(E(delta) + E(x));
        }

        if (E(tol) > std::fabs(E(lam_new) - E(lam)))
            break;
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
