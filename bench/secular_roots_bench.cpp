// secular_roots' kernel against LAPACK's secular-equation solver dlaed4,
// called once per root, on rational problems with the same poles d and
// weights v(i)^2:
//   ours:   lam - alpha + sum v(i)^2 / (d(i) - lam) = 0   (n+1 roots, with w)
//   dlaed4: 1 + rho sum z(i)^2 / (d(i) - lam) = 0,  z = v / |v|, rho = |v|^2
// Time of all roots, and the largest error of each against a reference in
// __float128 (safeguarded Newton from the computed root, on the offset from
// the nearer pole so that roots close to a pole keep their digits), over
// about 500 roots of each problem. "x87" is the 32-bit build's arithmetic
// (extended precision, stored values rounded to double).
#include "secular/secular_roots.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

extern "C" void dlaed4_(const int* n, const int* i, const double* d, const double* z, double* delta,
                        const double* rho, double* dlam, int* info);

namespace {

using Q = __float128;

Q qabs(Q x) { return x < 0 ? -x : x; }
Q qsqrt(Q x) {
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
Q reference(const rational& f, double lo, double hi, double x, Q* w) {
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct problem {
    std::vector<double> d, v; // d[0..n+1], v[0..n]
};

problem make(int n, int kind, unsigned seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> N;
    problem p;
    p.d.assign(n + 2, 0);
    p.v.assign(n + 1, 0);
    for (int i = 1; i <= n; ++i)
        p.d[i] = kind == 1 ? 1 + 1e-8 * N(g) : N(g);
    std::sort(p.d.begin() + 1, p.d.begin() + n + 1);
    for (int i = 0; i <= n; ++i)
        p.v[i] = kind == 2 && i > 0 ? 1e-4 * N(g) : N(g);
    return p;
}

const char* kind_name(int kind) { return kind == 0 ? "normal" : kind == 1 ? "clustered" : "small v"; }

template <class I>
double time_ours(const problem& p, int n, std::vector<double>& r, std::vector<double>& w, int reps) {
    double best = 1e300;
    for (int k = 0; k < reps; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        secular_roots<I>(r.data(), w.data(), p.d.data(), p.v.data(), n);
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

} // namespace

int main() {
    std::printf("%-9s %5s | %10s %10s %6s | %9s %9s %9s | %9s %9s\n", "poles", "n", "ours s", "dlaed4 s",
                "ratio", "ours err", "x87 err", "dlaed4", "ours w", "x87 w");
    std::printf("%-9s %5s | %10s %10s %6s | %9s %9s %9s | %9s %9s\n", "", "", "", "", "", "eps*nrm", "eps*nrm",
                "eps*nrm", "eps", "eps");
    for (int kind = 0; kind < 3; ++kind)
        for (int n : {100, 1000, 5000}) {
            const problem p = make(n, kind, 1234 + n);
            const int reps = n <= 1000 ? 5 : 2;
            std::vector<double> r(n + 1), w(n + 1), r87(n + 1), w87(n + 1);
            const double t_ours = time_ours<uint64_t>(p, n, r, w, reps);
            time_ours<int32_t>(p, n, r87, w87, 1);

            // dlaed4: poles d[1..n], z = v / |v|, rho = |v|^2.
            double rho = 0;
            for (int i = 1; i <= n; ++i)
                rho += p.v[i] * p.v[i];
            std::vector<double> z(n), dl(n), delta(n), lam(n);
            const double nv = std::sqrt(rho);
            for (int i = 0; i < n; ++i) {
                z[i] = p.v[i + 1] / nv;
                dl[i] = p.d[i + 1];
            }
            double t_lapack = 1e300;
            int bad = 0;
            for (int k = 0; k < reps; ++k) {
                auto t0 = std::chrono::steady_clock::now();
                for (int i = 1; i <= n; ++i) {
                    int info = 0;
                    dlaed4_(&n, &i, dl.data(), z.data(), delta.data(), &rho, &lam[i - 1], &info);
                    bad += info != 0;
                }
                t_lapack = std::min(t_lapack, seconds_since(t0));
            }

            // Errors against the __float128 references.
            double alpha = p.v[0], s = 0, lower = alpha, upper = alpha;
            for (int i = 1; i <= n; ++i) {
                s += std::fabs(p.v[i]);
                lower = std::min(lower, p.d[i] - std::fabs(p.v[i]));
                upper = std::max(upper, p.d[i] + std::fabs(p.v[i]));
            }
            lower = std::min(lower, alpha - s);
            upper = std::max(upper, alpha + s);
            const double eps = 0x1p-52;
            const double nrm_ours = std::max(std::fabs(lower), std::fabs(upper));
            const rational fo{p.d.data(), p.v.data(), n, true, alpha, 0};
            // About 500 roots of each problem, both ends included.
            const int stride = std::max(1, n / 500);
            auto checked = [&](int j, int last) { return j % stride == 0 || j == last; };
            double e_ours = 0, e_87 = 0, ew_ours = 0, ew_87 = 0;
            for (int j = 0; j <= n; ++j) {
                if (!checked(j, n))
                    continue;
                const double lo = j == 0 ? lower : p.d[j], hi = j == n ? upper : p.d[j + 1];
                Q wq;
                const Q x = reference(fo, lo, hi, r[j], &wq);
                e_ours = std::max(e_ours, double(qabs(Q(r[j]) - x)) / (eps * nrm_ours));
                e_87 = std::max(e_87, double(qabs(Q(r87[j]) - x)) / (eps * nrm_ours));
                ew_ours = std::max(ew_ours, double(qabs(Q(w[j]) - wq)) / eps);
                ew_87 = std::max(ew_87, double(qabs(Q(w87[j]) - wq)) / eps);
            }
            const double nrm_lapack = std::max(std::fabs(p.d[1]), std::fabs(p.d[n] + rho));
            const rational fl{p.d.data(), p.v.data(), n, false, 0, 1.0};
            double e_lapack = 0;
            for (int i = 1; i <= n; ++i) {
                if (!checked(i - 1, n - 1))
                    continue;
                const double lo = p.d[i], hi = i == n ? p.d[n] + rho : p.d[i + 1];
                Q wq;
                const Q x = reference(fl, lo, hi, lam[i - 1], &wq);
                e_lapack = std::max(e_lapack, double(qabs(Q(lam[i - 1]) - x)) / (eps * nrm_lapack));
            }
            std::printf("%-9s %5d | %10.4g %10.4g %6.2f | %9.3g %9.3g %9.3g | %9.3g %9.3g%s\n", kind_name(kind), n,
                        t_ours, t_lapack, t_ours / t_lapack, e_ours, e_87, e_lapack, ew_ours, ew_87,
                        bad ? "  (dlaed4 info != 0 on some roots)" : "");
        }
    return 0;
}
