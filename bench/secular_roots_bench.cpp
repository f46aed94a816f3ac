// secular_roots' kernel, on one worker and on all, against LAPACK's secular-equation solver dlaed4,
// called once per root, on rational problems with the same poles d and
// weights v(i)^2:
//   ours:   lam - alpha + sum v(i)^2 / (d(i) - lam) = 0   (n+1 roots, with w)
//   dlaed4: 1 + rho sum z(i)^2 / (d(i) - lam) = 0,  z = v / |v|, rho = |v|^2
// Time of all roots, and the largest error of each against a reference in
// __float128 (safeguarded Newton from the computed root, on the offset from
// the nearer pole so that roots close to a pole keep their digits), over
// about 500 roots of each problem. "x87" is the 32-bit build's arithmetic
// (extended precision, stored values rounded to double).
#include "scaling_table.hpp"
#include "secular/secular_roots.hpp"
#include "tests/kernels/secular_reference.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

extern "C" void dlaed4_(const int* n, const int* i, const double* d, const double* z, double* delta,
                        const double* rho, double* dlam, int* info);

namespace {

using namespace secular_reference;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct problem {
    std::vector<double> d, v; // d[0..n+1], v[0..n]
};

// Kinds 0-2: normal poles and couplings, poles clustered within 1e-8 of 1,
// couplings of 1e-4. Kinds 3-6: poles 0.05 to 1 apart, couplings of 1, 1e-2,
// 1e-4 and 1e-6 (alpha normal in all).
constexpr int kinds = 7;

problem make(int n, int kind, unsigned seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> N;
    std::uniform_real_distribution<double> gap(0.05, 1.0);
    problem p;
    p.d.assign(n + 2, 0);
    p.v.assign(n + 1, 0);
    for (int i = 1; i <= n; ++i)
        p.d[i] = kind == 1 ? 1 + 1e-8 * N(g) : kind >= 3 ? (i == 1 ? -0.25 * n : p.d[i - 1]) + gap(g) : N(g);
    std::sort(p.d.begin() + 1, p.d.begin() + n + 1);
    const double scale[kinds] = {1, 1, 1e-4, 1, 1e-2, 1e-4, 1e-6};
    for (int i = 0; i <= n; ++i)
        p.v[i] = i > 0 ? scale[kind] * N(g) : N(g);
    return p;
}

const char* kind_name(int kind) {
    const char* names[kinds] = {"normal", "clustered", "small v", "gaps v=1", "gaps 1e-2", "gaps 1e-4", "gaps 1e-6"};
    return names[kind];
}

template <class I>
double time_ours(const problem& p, int n, std::vector<double>& r, std::vector<double>& w, int reps,
                 unsigned workers) {
    double best = 1e300;
    for (int k = 0; k < reps; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        secular_roots<I>(r.data(), w.data(), p.d.data(), p.v.data(), n, workers);
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

} // namespace

int main() {
    std::printf("ratio: time over dlaed4's (serial, one call a root); all: every CPU of the affinity mask (%u)\n",
                par_cpus());
    std::printf("%-9s %5s | %10s %10s %10s %6s %6s | %9s %9s %9s | %9s %9s %9s %9s\n", "poles", "n", "ours s",
                "ours all", "dlaed4 s", "ratio", "all", "ours err", "x87 err", "dlaed4", "ours w", "x87 w", "ours w", "x87 w");
    std::printf("%-9s %5s | %10s %10s %10s %6s %6s | %9s %9s %9s | %9s %9s %9s %9s\n", "", "", "", "", "", "", "", "eps*nrm",
                "eps*nrm", "eps*nrm", "eps", "eps", "relative", "relative");
    for (int kind = 0; kind < kinds; ++kind)
        for (int n : {100, 1000, 5000}) {
            const problem p = make(n, kind, 1234 + n);
            const int reps = n <= 1000 ? 5 : 2;
            std::vector<double> r(n + 1), w(n + 1), r87(n + 1), w87(n + 1);
            const double t_ours = time_ours<uint64_t>(p, n, r, w, reps, 1);
            const double t_all = time_ours<uint64_t>(p, n, r87, w87, reps, par_cpus());
            time_ours<int32_t>(p, n, r87, w87, 1, 1);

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
            double e_ours = 0, e_87 = 0, ew_ours = 0, ew_87 = 0, rw_ours = 0, rw_87 = 0;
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
                if (wq > 0) {
                    rw_ours = std::max(rw_ours, double(qabs(Q(w[j]) - wq) / wq));
                    rw_87 = std::max(rw_87, double(qabs(Q(w87[j]) - wq) / wq));
                }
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
            std::printf("%-9s %5d | %10.4g %10.4g %10.4g %6.2f %6.2f | %9.3g %9.3g %9.3g | %9.3g %9.3g %9.2g %9.2g%s\n",
                        kind_name(kind), n, t_ours, t_all, t_lapack, t_ours / t_lapack, t_all / t_lapack, e_ours, e_87, e_lapack, ew_ours, ew_87,
                        rw_ours, rw_87,
                        bad ? "  (dlaed4 info != 0 on some roots)" : "");
        }
    for (int n : {1000, 5000}) {
        const problem p = make(n, 0, 1234 + n);
        std::vector<double> r(n + 1), w(n + 1);
        char what[64];
        std::snprintf(what, sizeof what, "secular_roots, normal poles, n = %d", n);
        print_scaling(what, [&](unsigned workers) {
            secular_roots<uint64_t>(r.data(), w.data(), p.d.data(), p.v.data(), n, workers);
        });
    }
    return 0;
}
