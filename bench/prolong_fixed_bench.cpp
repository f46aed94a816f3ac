// prolong_fixed's kernel on a 2D Poisson matrix of 10^6 unknowns against the
// same local systems solved one by one with LAPACK's Cholesky solver dposv.
// Pattern: one column per point of the regular coarsening (every second grid
// point in each direction), holding the grid points within graph distance 2.
#include "bench_poisson.hpp"
#include "scaling_table.hpp"
#include "interpolation/interp.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
                       const int* ldb, int* info);

namespace {

using I = uint64_t;
using bench::csc;
using bench::poisson2d;

// Columns: the coarse points (even x, even y); rows: points within distance 2.
csc pattern(I g) {
    csc S;
    S.m = g * g;
    S.jc.push_back(0);
    for (I cy = 0; cy < g; cy += 2)
        for (I cx = 0; cx < g; cx += 2) {
            for (long dy = -2; dy <= 2; ++dy)
                for (long dx = -2; dx <= 2; ++dx) {
                    long x = long(cx) + dx, y = long(cy) + dy;
                    if (std::labs(dx) + std::labs(dy) > 2 || x < 0 || y < 0 || x >= long(g) || y >= long(g))
                        continue;
                    S.ir.push_back(I(y) * g + I(x));
                }
            S.jc.push_back(S.ir.size());
            ++S.n;
        }
    // rows ascending within each column (dy outer, dx inner gives ascending order)
    return S;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same columns through dense Cholesky solves: gather A(J,J) and the
// right-hand side, dposv, scatter.
void by_lapack(std::vector<double>& out, const csc& A, const csc& B, const std::vector<double>& u,
               const std::vector<double>& lambda, const csc& S) {
    std::vector<double> M, rhs;
    for (I i = 0; i < S.n; ++i) {
        const I* J = S.ir.data() + S.jc[i];
        const int k = int(S.jc[i + 1] - S.jc[i]);
        M.assign(std::size_t(k) * k, 0.0);
        rhs.assign(k, 0.0);
        for (int b = 0; b < k; ++b) {
            const I c = J[b];
            int a = 0;
            for (I t = A.jc[c]; t < A.jc[c + 1] && a < k; ++t) {
                while (a < k && J[a] < A.ir[t])
                    ++a;
                if (a < k && J[a] == A.ir[t])
                    M[std::size_t(b) * k + a] = A.pr[t];
            }
            rhs[b] = u[i] * lambda[c];
        }
        for (I t = B.jc[i]; t < B.jc[i + 1]; ++t)
            for (int a = 0; a < k; ++a)
                if (J[a] == B.ir[t])
                    rhs[a] += B.pr[t];
        int one = 1, info = 0;
        dposv_("U", &k, &one, M.data(), &k, rhs.data(), &k, &info);
        std::copy(rhs.begin(), rhs.end(), out.begin() + long(S.jc[i]));
    }
}

// One copy of interp's inputs and output, for the machine's ceiling.
struct fixed_copy {
    csc A, B;
    std::vector<double> u, lambda;
    std::vector<I> xir, xjc;
    std::vector<double> xpr;
    // the one-worker call of the scaling table
    void run() {
        csc_out<I> X{A.m, B.n, 0, xir.data(), xjc.data(), xpr.data()};
        interp(X, A.view(), B.view(), u.data(), lambda.data(), 1u);
    }
};

} // namespace

int main() {
    const I g = 1000; // 10^6 unknowns
    csc A = poisson2d(g);
    csc S = pattern(g);
    csc B;
    B.m = A.m;
    B.n = S.n;
    B.jc.assign(S.n + 1, 0);
    std::vector<double> u(S.n, 1.0), lambda(A.m, 1.0);

    std::vector<I> xir = S.ir, xjc = S.jc;
    std::vector<double> xpr(S.ir.size()), ref(S.ir.size());
    csc_out<I> X{A.m, S.n, 0, xir.data(), xjc.data(), xpr.data()};

    // one worker against LAPACK, alternating, best and worst of five runs
    double t_ours = 1e300, t_lapack = 1e300, w_ours = 0, w_lapack = 0;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        interp(X, A.view(), B.view(), u.data(), lambda.data(), 1u);
        const double a = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        by_lapack(ref, A, B, u, lambda, S);
        const double b = seconds_since(t0);
        t_ours = std::min(t_ours, a);
        w_ours = std::max(w_ours, a);
        t_lapack = std::min(t_lapack, b);
        w_lapack = std::max(w_lapack, b);
    }
    double diff = 0;
    for (std::size_t t = 0; t < xpr.size(); ++t)
        diff = std::max(diff, std::fabs(xpr[t] - ref[t]) / (1 + std::fabs(ref[t])));
    std::printf("prolong_fixed kernel, 2D Poisson n = %lu, %lu pattern columns, %lu entries\n",
                (unsigned long)A.m, (unsigned long)S.n, (unsigned long)S.ir.size());
    std::printf("  interp, one worker  %8.3f s (worst %.3f)\n", t_ours, w_ours);
    std::printf("  per-column dposv    %8.3f s (worst %.3f)\n", t_lapack, w_lapack);
    std::printf("  ratio (dposv / interp) %.2f   largest relative difference %.2e\n", t_lapack / t_ours, diff);

    print_scaling("prolong_fixed kernel (interp) by workers, same problem",
                  [&](unsigned w) { interp(X, A.view(), B.view(), u.data(), lambda.data(), w); }, 5);
    // interp's one-worker call takes its scratch from the host's allocator,
    // so the calls at once run in processes
    print_ceiling_forked("ceiling: one-worker calls of interp at once, each in a process on its own inputs, same problem",
                         [&] { return fixed_copy{A, B, u, lambda, xir, xjc, std::vector<double>(xpr.size())}; },
                         [](fixed_copy& c) { c.run(); }, 5);
    return 0;
}
