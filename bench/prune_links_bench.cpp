// prune_links on 10^7 links: the whole kernel on one worker against the
// kernel as first written (two heap sorts), its sorts against std::sort of
// the same records (a speed reference; std::sort orders equal weights
// otherwise), and the scaling table of the kernel and the position sort.
#include "transforms/prune_links.hpp"

#include "scaling_table.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr std::size_t cols = 1000000, per_col = 10; // 10^7 strictly upper links

// Column j >= 10 links to rows j-10..j-1 (ascending); weights from a small
// set, so equal weights are common as in graph Laplacians.
struct matrix {
    std::vector<uint64_t> jc, ir;
    std::vector<double> pr;
    matrix() {
        std::mt19937 gen(2);
        jc.push_back(0);
        for (std::size_t j = 0; j < cols + per_col; ++j) {
            for (std::size_t k = per_col; j >= per_col && k > 0; --k) {
                ir.push_back(j - k);
                pr.push_back(-double(1 + gen() % 16) / 16);
            }
            jc.push_back(ir.size());
        }
    }
    csc_view<uint64_t> view() const {
        const uint64_t n = jc.size() - 1;
        return {n, n, ir.data(), jc.data(), pr.data()};
    }
};

const matrix& the_matrix() {
    static const matrix m;
    return m;
}

// The collected records, column-major, as the kernel sorts them.
const std::vector<link_record>& collected() {
    static const std::vector<link_record> r = [] {
        const matrix& A = the_matrix();
        std::vector<link_record> v;
        v.reserve(A.ir.size());
        for (std::size_t j = 0; j + 1 < A.jc.size(); ++j)
            for (uint64_t e = A.jc[j]; e < A.jc[j + 1]; ++e)
                v.push_back({A.ir[e], j, A.pr[e]});
        return v;
    }();
    return r;
}

void BM_prune_links_kernel(benchmark::State& state) {
    const matrix& A = the_matrix();
    const double threshold = double(state.range(0)) / 16;
    uint64_t kept = 0;
    for (auto _ : state) {
        link_record* links = nullptr;
        prune_links(A.view(), threshold, &links, &kept, 1);
        benchmark::DoNotOptimize(links);
        mem_free(links);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(A.ir.size()));
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_prune_links_kernel)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond);

// The position order as a heap sort would take it (the kernel's first way).
bool later(const link_record& a, const link_record& b) { return a.col != b.col ? a.col > b.col : a.row > b.row; }

// The kernel as first written, on one worker: collection, the two heap
// sorts and the drop between them. The reference for the kernel's speedup.
void BM_prune_links_first_way(benchmark::State& state) {
    const matrix& A = the_matrix();
    const double threshold = double(state.range(0)) / 16;
    std::vector<double> s(A.jc.size() - 1);
    std::vector<link_record> w;
    for (auto _ : state) {
        w.clear();
        w.resize(A.ir.size());
        w.resize(prune_collect(A.view(), 0, A.jc.size() - 1, w.data()));
        link_heap_sort<link_heavier>(w.data(), w.size());
        std::fill(s.begin(), s.end(), 0.0);
        w.resize(prune_drop(w.data(), w.size(), threshold, s.data()));
        link_heap_sort<later>(w.data(), w.size());
        benchmark::DoNotOptimize(w.data());
    }
    state.counters["kept"] = double(w.size());
}
BENCHMARK(BM_prune_links_first_way)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond);

template <bool heap>
void BM_weight_sort(benchmark::State& state) {
    const std::vector<link_record>& r = collected();
    std::vector<link_record> w;
    for (auto _ : state) {
        state.PauseTiming();
        w = r;
        state.ResumeTiming();
        if (heap)
            link_heap_sort<link_heavier>(w.data(), w.size());
        else
            std::sort(w.begin(), w.end(), [](const link_record& a, const link_record& b) {
                return std::fabs(a.value) < std::fabs(b.value);
            });
        benchmark::DoNotOptimize(w.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}
BENCHMARK_TEMPLATE(BM_weight_sort, true)->Name("BM_weight_sort/heap")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_weight_sort, false)->Name("BM_weight_sort/std_sort")->Unit(benchmark::kMillisecond);

// The position sort sees the records in weight order: the kernel's sort,
// a heap sort and std::sort of the same records.
template <int how>
void BM_position_sort(benchmark::State& state) {
    static const std::vector<link_record> by_weight = [] {
        std::vector<link_record> v = collected();
        link_heap_sort<link_heavier>(v.data(), v.size());
        return v;
    }();
    const uint64_t n = the_matrix().jc.size() - 1;
    std::vector<link_record> w;
    for (auto _ : state) {
        state.PauseTiming();
        w = by_weight;
        state.ResumeTiming();
        if (how == 0)
            link_position_sort(w.data(), w.size(), n, 1);
        else if (how == 1)
            link_heap_sort<later>(w.data(), w.size());
        else
            std::sort(w.begin(), w.end(), link_before);
        benchmark::DoNotOptimize(w.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(by_weight.size()));
}
BENCHMARK_TEMPLATE(BM_position_sort, 0)->Name("BM_position_sort/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_position_sort, 1)->Name("BM_position_sort/heap")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_position_sort, 2)->Name("BM_position_sort/std_sort")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const matrix& A = the_matrix();
    for (int t : {4, 24}) {
        const double threshold = double(t) / 16;
        char what[96];
        std::snprintf(what, sizeof what, "prune_links kernel, 10^7 links, threshold %d/16", t);
        print_scaling(what, [&](unsigned workers) {
            link_record* links = nullptr;
            uint64_t kept = 0;
            prune_links(A.view(), threshold, &links, &kept, workers);
            mem_free(links);
        });
    }
    const uint64_t n = A.jc.size() - 1;
    std::vector<link_record> by_weight = collected(), w;
    link_heap_sort<link_heavier>(by_weight.data(), by_weight.size());
    print_scaling(
        "position sort, 10^7 links in weight order",
        [&](unsigned workers) { link_position_sort(w.data(), w.size(), n, workers); }, [&] { w = by_weight; });
    return 0;
}
