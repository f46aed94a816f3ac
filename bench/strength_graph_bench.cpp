// The strength graph on two matrices of 10^6 points: 2D Poisson (all
// strengths 1/4, above the solver's theta 0.05: nothing to sort), and a
// matrix of 10^7 upper links with 16 strength values and theta 24/16 (most
// links below it: the sort and the drop do the work). strength_graph on 1
// and on 4 workers against the way a host forms it: the strengths
// |(ds_i a_ij) ds_j| of the upper triangle, the prune_links kernel on them,
// and U + U', single-threaded. Then the scaling tables.
#include "bench_poisson.hpp"
#include "transforms/prune_links.hpp"
#include "transforms/strength_graph.hpp"

#include "scaling_table.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using bench::I;
using bench::csc;

// Diagonal 1, column j >= 10 linked to rows j-10..j-1 and mirrored below;
// the values -k/16, k = 1..16.
csc banded() {
    const I n = 1000010, band = 10;
    std::mt19937 gen(2);
    std::vector<std::vector<std::pair<I, double>>> cols(n);
    for (I j = band; j < n; ++j)
        for (I k = band; k > 0; --k) {
            const double v = -double(1 + gen() % 16) / 16;
            cols[j].push_back({j - k, v});
            cols[j - k].push_back({j, v});
        }
    csc A;
    A.m = A.n = n;
    A.jc.push_back(0);
    for (I j = 0; j < n; ++j) {
        std::vector<std::pair<I, double>>& c = cols[j];
        c.push_back({j, 1.0});
        std::sort(c.begin(), c.end());
        for (const auto& e : c) {
            A.ir.push_back(e.first);
            A.pr.push_back(e.second);
        }
        A.jc.push_back(A.ir.size());
        std::vector<std::pair<I, double>>().swap(c);
    }
    return A;
}

struct problem {
    const char* name;
    csc A;
    double theta;
};

const problem& the_problem(int k) {
    static const problem p[2] = {{"2D Poisson 1000^2, theta 0.05", bench::poisson2d(1000), 0.05},
                                 {"10^7 upper links, 16 values, theta 24/16", banded(), 24.0 / 16}};
    return p[k];
}

// strength_graph's kernel into owned arrays.
void ours(const csc& A, double theta, unsigned workers, csc& S) {
    strength_plan<I> p;
    if (!strength_select(A.view(), theta, workers, p))
        return;
    const I nnz = strength_nnz(p);
    S.m = S.n = A.n;
    S.jc.resize(A.n + 1);
    S.ir.resize(nnz);
    S.pr.resize(nnz);
    csc_out<I> out{A.n, A.n, nnz, S.ir.data(), S.jc.data(), S.pr.data()};
    strength_emit(p, out);
    strength_release(p);
}

// The host's way: W = abs(Ds * triu(A, 1) * Ds), K = prune_links(W, theta),
// U = W .* K, S = U + U' (the kept links of U, then their transpose merged in).
void reference(const csc& A, double theta, csc& S) {
    const I n = A.n;
    std::vector<double> ds(n, 0.0);
    for (I j = 0; j < n; ++j)
        for (I q = A.jc[j]; q < A.jc[j + 1]; ++q)
            if (A.ir[q] == j)
                ds[j] = 1.0 / std::sqrt(A.pr[q]);
    csc W;
    W.m = W.n = n;
    W.jc.push_back(0);
    for (I j = 0; j < n; ++j) {
        for (I q = A.jc[j]; q < A.jc[j + 1] && A.ir[q] < j; ++q) {
            W.ir.push_back(A.ir[q]);
            W.pr.push_back(std::fabs((ds[A.ir[q]] * A.pr[q]) * ds[j]));
        }
        W.jc.push_back(W.ir.size());
    }
    link_record* links = nullptr;
    uint64_t kept = 0;
    if (!prune_links(W.view(), theta, &links, &kept, 1))
        return;
    // U in compressed columns: the kept links are in position order; their
    // strengths looked up in W's column
    csc U;
    U.m = U.n = n;
    U.jc.assign(n + 1, 0);
    for (uint64_t k = 0; k < kept; ++k) {
        const I j = links[k].col, i = links[k].row;
        I q = W.jc[j];
        while (W.ir[q] != i)
            ++q;
        U.ir.push_back(i);
        U.pr.push_back(W.pr[q]);
        ++U.jc[j + 1];
    }
    mem_free(links);
    for (I j = 0; j < n; ++j)
        U.jc[j + 1] += U.jc[j];
    // S = U + U': column j is U's column j followed by row j of U
    std::vector<I> lower(n + 1, 0);
    for (I i : U.ir)
        ++lower[i + 1];
    S.m = S.n = n;
    S.jc.assign(n + 1, 0);
    for (I j = 0; j < n; ++j)
        S.jc[j + 1] = S.jc[j] + (U.jc[j + 1] - U.jc[j]) + lower[j + 1];
    S.ir.resize(S.jc[n]);
    S.pr.resize(S.jc[n]);
    std::vector<I> next(n);
    for (I j = 0; j < n; ++j) {
        I at = S.jc[j];
        for (I q = U.jc[j]; q < U.jc[j + 1]; ++q, ++at) {
            S.ir[at] = U.ir[q];
            S.pr[at] = U.pr[q];
        }
        next[j] = at;
    }
    for (I j = 0; j < n; ++j)
        for (I q = U.jc[j]; q < U.jc[j + 1]; ++q) {
            const I at = next[U.ir[q]]++;
            S.ir[at] = j;
            S.pr[at] = U.pr[q];
        }
}

void BM_StrengthGraph(benchmark::State& state) {
    const problem& p = the_problem(int(state.range(0)));
    const unsigned workers = unsigned(state.range(1));
    csc S;
    for (auto _ : state) {
        ours(p.A, p.theta, workers, S);
        benchmark::DoNotOptimize(S.pr.data());
    }
    state.SetLabel(p.name);
    state.counters["nnz(S)"] = double(S.ir.size());
}
BENCHMARK(BM_StrengthGraph)->Args({0, 1})->Args({0, 4})->Args({1, 1})->Args({1, 4})->Unit(benchmark::kMillisecond);

void BM_HostWay(benchmark::State& state) {
    const problem& p = the_problem(int(state.range(0)));
    csc S;
    for (auto _ : state) {
        reference(p.A, p.theta, S);
        benchmark::DoNotOptimize(S.pr.data());
    }
    state.SetLabel(p.name);
    state.counters["nnz(S)"] = double(S.ir.size());
}
BENCHMARK(BM_HostWay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // the two ways agree where no two strengths below theta are equal; here
    // on Poisson, where none is below theta
    {
        csc a, b;
        ours(the_problem(0).A, the_problem(0).theta, 4, a);
        reference(the_problem(0).A, the_problem(0).theta, b);
        if (a.jc != b.jc || a.ir != b.ir || a.pr != b.pr) {
            std::fprintf(stderr, "strength_graph differs from the host's way on Poisson\n");
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    for (int k = 0; k < 2; ++k) {
        const problem& p = the_problem(k);
        char what[128];
        std::snprintf(what, sizeof what, "strength_graph kernel, %s", p.name);
        csc S;
        print_scaling(what, [&](unsigned workers) { ours(p.A, p.theta, workers, S); });
    }
    return 0;
}
