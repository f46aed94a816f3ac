// coarse_points against the selection it replaces: the strength fractions
// F = diag(w) S and the two-link product G = (diag(lift w) S) F formed in
// full (a Gustavson product, rows sorted per column, as a host forms it),
// then the heap selection on them. Strength graphs of 2D and 3D grids with
// 5/9-point and 7/27-point neighbourhoods (the 9- and 27-point graphs are
// as dense as the coarser levels of a setup), weights perturbed so that
// few priorities tie. Both give the same points; the bench checks it.
#include "coarsening/coarse_points.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using I = uint64_t;

struct owned_csc {
    I n = 0;
    std::vector<I> jc, ir;
    std::vector<double> pr;
    csc_view<I> view() const { return {n, n, ir.data(), jc.data(), pr.data()}; }
};

// The graph of a k^d grid whose points link to every other point of their
// 3^d box (full) or to their 2d axis neighbours, symmetric weights in [1, 1.1).
owned_csc grid_graph(int d, long k, bool full) {
    const long n = d == 2 ? k * k : k * k * k;
    owned_csc S;
    S.n = I(n);
    S.jc.push_back(0);
    auto weight = [](long a, long b) {
        const long lo = std::min(a, b), hi = std::max(a, b);
        const double x = std::sin(double(lo) * 12.9898 + double(hi) * 78.233) * 43758.5453;
        return 1 + 0.1 * (x - std::floor(x));
    };
    for (long p = 0; p < n; ++p) {
        const long c[3] = {p % k, (p / k) % k, d == 3 ? p / (k * k) : 0};
        for (long dz = (d == 3 ? -1 : 0); dz <= (d == 3 ? 1 : 0); ++dz)
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx) {
                    const int away = (dx != 0) + (dy != 0) + (dz != 0);
                    if (away == 0 || (!full && away > 1))
                        continue;
                    const long x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
                    if (x < 0 || y < 0 || z < 0 || x >= k || y >= k || z >= k)
                        continue;
                    const long q = x + k * (y + k * z);
                    S.ir.push_back(I(q));
                    S.pr.push_back(weight(p, q));
                }
        S.jc.push_back(I(S.ir.size()));
    }
    return S;
}

// diag(d) * M, zero results dropped.
owned_csc row_scaled(const std::vector<double>& d, const owned_csc& M) {
    owned_csc R;
    R.n = M.n;
    R.jc.push_back(0);
    R.ir.reserve(M.ir.size());
    R.pr.reserve(M.pr.size());
    for (I j = 0; j < M.n; ++j) {
        for (I e = M.jc[j]; e < M.jc[j + 1]; ++e) {
            const double v = d[M.ir[e]] * M.pr[e];
            if (v != 0) {
                R.ir.push_back(M.ir[e]);
                R.pr.push_back(v);
            }
        }
        R.jc.push_back(I(R.ir.size()));
    }
    return R;
}

// L * F column by column into a dense accumulator; rows sorted per column.
owned_csc product(const owned_csc& L, const owned_csc& F) {
    owned_csc G;
    G.n = F.n;
    G.jc.push_back(0);
    std::vector<double> acc(F.n);
    std::vector<I> seen(F.n, ~I(0)), rows;
    for (I c = 0; c < F.n; ++c) {
        rows.clear();
        for (I e = F.jc[c]; e < F.jc[c + 1]; ++e) {
            const I j = F.ir[e];
            for (I f = L.jc[j]; f < L.jc[j + 1]; ++f) {
                const I i = L.ir[f];
                const double v = L.pr[f] * F.pr[e];
                if (seen[i] != c) {
                    seen[i] = c;
                    acc[i] = v;
                    rows.push_back(i);
                } else {
                    acc[i] += v;
                }
            }
        }
        std::sort(rows.begin(), rows.end());
        for (I i : rows)
            if (acc[i] != 0) {
                G.ir.push_back(i);
                G.pr.push_back(acc[i]);
            }
        G.jc.push_back(I(G.ir.size()));
    }
    return G;
}

const double lift = 3;

// The selection on the formed matrices: the points, and G's size.
std::vector<I> formed(const owned_csc& S, std::size_t* g_entries) {
    std::vector<double> rs(S.n, 0.0), w(S.n), lw(S.n);
    for (I j = 0; j < S.n; ++j)
        for (I e = S.jc[j]; e < S.jc[j + 1]; ++e)
            rs[S.ir[e]] += S.pr[e];
    for (I i = 0; i < S.n; ++i) {
        w[i] = rs[i] > 0 ? 1.0 / std::max(rs[i], DBL_MIN) : 0.0;
        lw[i] = lift * w[i];
    }
    const owned_csc F = row_scaled(w, S);
    const owned_csc G = product(row_scaled(lw, S), F);
    *g_entries = G.ir.size();
    coarsen_state<I, uint32_t> st;
    coarsen_setup(st, F.view(), G.view());
    coarsen(st);
    coarsen_fallback(st);
    std::vector<I> C(st.C, st.C + st.C_n);
    coarsen_release(st);
    return C;
}

std::vector<I> on_the_fly(const owned_csc& S) {
    cpoints_state<I, uint32_t> st;
    cpoints_setup(st, S.view(), lift);
    coarse_points(st);
    coarsen_fallback(st.sel);
    std::vector<I> C(st.sel.C, st.sel.C + st.sel.C_n);
    cpoints_release(st);
    return C;
}

struct shape {
    int d;
    long k;
    bool full;
};

const shape shapes[] = {{2, 512, false}, {2, 512, true}, {3, 64, false}, {3, 40, true}};

const owned_csc& graph(int s) {
    static std::map<int, std::unique_ptr<owned_csc>> cache;
    auto& p = cache[s];
    if (!p)
        p = std::make_unique<owned_csc>(grid_graph(shapes[s].d, shapes[s].k, shapes[s].full));
    return *p;
}

void label(benchmark::State& state, int s) {
    char text[64];
    std::snprintf(text, sizeof text, "%dD %ld^%d %s", shapes[s].d, shapes[s].k, shapes[s].d,
                  shapes[s].full ? "box" : "axes");
    state.SetLabel(text);
}

void BM_formed_products(benchmark::State& state) {
    const int s = int(state.range(0));
    const owned_csc& S = graph(s);
    std::size_t g_entries = 0, chosen = 0;
    for (auto _ : state) {
        std::vector<I> C = formed(S, &g_entries);
        chosen = C.size();
        benchmark::DoNotOptimize(C.data());
    }
    label(state, s);
    state.counters["G_entries"] = double(g_entries);
    state.counters["chosen"] = double(chosen);
}

// The heap selection alone on matrices formed before the timing: the part
// of the work neither way can avoid.
void BM_selection_on_formed(benchmark::State& state) {
    const int s = int(state.range(0));
    const owned_csc& S = graph(s);
    std::vector<double> rs(S.n, 0.0), w(S.n), lw(S.n);
    for (I j = 0; j < S.n; ++j)
        for (I e = S.jc[j]; e < S.jc[j + 1]; ++e)
            rs[S.ir[e]] += S.pr[e];
    for (I i = 0; i < S.n; ++i) {
        w[i] = rs[i] > 0 ? 1.0 / std::max(rs[i], DBL_MIN) : 0.0;
        lw[i] = lift * w[i];
    }
    const owned_csc F = row_scaled(w, S);
    const owned_csc G = product(row_scaled(lw, S), F);
    for (auto _ : state) {
        coarsen_state<I, uint32_t> st;
        coarsen_setup(st, F.view(), G.view());
        coarsen(st);
        benchmark::DoNotOptimize(st.C);
        coarsen_release(st);
    }
    label(state, s);
}

void BM_coarse_points(benchmark::State& state) {
    const int s = int(state.range(0));
    const owned_csc& S = graph(s);
    std::size_t g_entries = 0;
    if (on_the_fly(S) != formed(S, &g_entries)) {
        state.SkipWithError("the points differ from those of the formed products");
        return;
    }
    std::size_t chosen = 0;
    for (auto _ : state) {
        std::vector<I> C = on_the_fly(S);
        chosen = C.size();
        benchmark::DoNotOptimize(C.data());
    }
    label(state, s);
    state.counters["chosen"] = double(chosen);
}

BENCHMARK(BM_formed_products)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_selection_on_formed)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_coarse_points)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
