// The constraint multipliers in one call (T built and solved inside the
// kernel) against the same three kernels with T's pattern handed over as
// separate plug-ins hand it (the pattern into its own arrays, copied into
// T, then the values and the solve), on the 5- and 7-point Laplacians of
// 2D 512^2 and 3D 64^3 with the red-black pattern: column k holds coarse
// point k and its grid neighbours. Both give the same bits.
#include "scaling_table.hpp"
#include "common/views.hpp"
#include "interpolation/constraint_multipliers.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using I = uint64_t;

struct csc {
    std::vector<I> jc{0}, ir;
    std::vector<double> pr;
    I m = 0, n = 0;
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.empty() ? nullptr : pr.data()}; }
};

// The grid neighbours of point c of a g^d grid (d = 2 or 3), ascending,
// with c itself among them.
template <class F>
void neighbours(I g, int d, I c, F&& f) {
    const I gz = d == 3 ? g : 1, x = c % g, y = c / g % g, z = c / (g * g);
    if (z > 0) f(c - g * g);
    if (y > 0) f(c - g);
    if (x > 0) f(c - 1);
    f(c);
    if (x + 1 < g) f(c + 1);
    if (y + 1 < g) f(c + g);
    if (z + 1 < gz) f(c + g * g);
}

// The 2d+1-point Laplacian.
csc laplacian(I g, int d) {
    csc A;
    A.m = A.n = d == 3 ? g * g * g : g * g;
    for (I c = 0; c < A.n; ++c) {
        neighbours(g, d, c, [&](I r) {
            A.ir.push_back(r);
            A.pr.push_back(r == c ? 2.0 * d : -1.0);
        });
        A.jc.push_back(A.ir.size());
    }
    return A;
}

// The red points (x + y + z even) as columns.
csc red_black(I g, int d) {
    csc X;
    X.m = d == 3 ? g * g * g : g * g;
    for (I c = 0; c < X.m; ++c) {
        if ((c % g + c / g % g + c / (g * g)) % 2)
            continue;
        neighbours(g, d, c, [&](I r) { X.ir.push_back(r); });
        X.jc.push_back(X.ir.size());
    }
    X.n = X.jc.size() - 1;
    return X;
}

struct problem {
    csc A, X;
    std::vector<double> u;
    explicit problem(int d) : A(laplacian(d == 3 ? 64 : 512, d)), X(red_black(d == 3 ? 64 : 512, d)), u(X.n, 1.0) {}
};

const problem& get(int d) {
    static const problem p2(2), p3(3);
    return d == 3 ? p3 : p2;
}

constexpr double tol = 1e-8;
constexpr uint64_t maxit = 500;

void fused(const problem& p, unsigned workers, std::vector<double>& lambda) {
    cm_work<I> C;
    jcg_result r;
    lambda.resize(p.A.n);
    if (!cm_begin(p.A.view(), p.u.data(), p.X.view(), workers, workers, C))
        return;
    cm_solve(C, tol, maxit, workers, lambda.data(), r);
    cm_end(C);
}

void separate(const problem& p, unsigned workers, std::vector<double>& lambda) {
    gram_work<I> W;
    if (!gram_begin(p.X.view(), workers, W))
        return;
    csc S;
    S.m = S.n = p.A.n;
    S.jc.resize(p.A.n + 1);
    S.ir.resize(W.total);
    std::vector<unsigned char> lg(W.total);
    gram_fill(W, p.X.view(), S.ir.data(), S.jc.data(), lg.data());
    gram_end(W);
    std::vector<I> jc(S.jc.size()), ir(S.ir.size());
    std::vector<double> pr(S.ir.size());
    csc_out<I> T{S.m, S.n, 0, ir.data(), jc.data(), pr.data()};
    lmop_copy_pattern(T, S.view(), workers);
    interp_lmop(T, p.A.view(), p.u.data(), p.X.view(), workers);
    std::vector<double> b(p.A.n);
    for (I j = 0; j < p.A.n; ++j)
        b[j] = jc[j + 1] > jc[j] ? 1.0 : 0.0;
    lambda.resize(p.A.n);
    jcg_result r;
    jacobi_cg(csc_view<I>{T.m, T.n, T.ir, T.jc, T.pr}, b.data(), tol, maxit, workers, lambda.data(), r);
}

void BM_constraint_multipliers(benchmark::State& state) {
    const problem& p = get(static_cast<int>(state.range(0)));
    std::vector<double> lambda;
    for (auto _ : state) {
        fused(p, 1u, lambda);
        benchmark::DoNotOptimize(lambda.data());
    }
}

void BM_separate_kernels(benchmark::State& state) {
    const problem& p = get(static_cast<int>(state.range(0)));
    std::vector<double> lambda;
    for (auto _ : state) {
        separate(p, 1u, lambda);
        benchmark::DoNotOptimize(lambda.data());
    }
}

} // namespace

// 2D: 512 x 512 grid; 3D: 64 x 64 x 64.
BENCHMARK(BM_constraint_multipliers)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_separate_kernels)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int d : {2, 3}) {
        const problem& p = get(d);
        std::vector<double> a, b;
        fused(p, 1u, a);
        separate(p, 1u, b);
        if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) != 0)
            std::printf("the fused and the separate kernels differ on the %dD problem\n", d);
        char what[128];
        std::snprintf(what, sizeof what, "constraint_multipliers kernel by workers, %dD Poisson, red-black pattern", d);
        print_scaling(what, [&](unsigned w) { fused(p, w, a); }, 5);
    }
    return 0;
}
