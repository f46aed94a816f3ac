// coarse_points against the heap selection on formed matrices: F = diag(w) S
// and the two-link product G = (diag(lift w) S) F, built here as a sparse
// product that rounds, sums and drops zeros in the host's way.
#include "coarsening/coarse_points.hpp"
#include "host/standin.hpp"
#include "kernels/index_types.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// An owned compressed-column matrix, rows ascending in each column.
template <class I>
struct csc {
    I n = 0;
    std::vector<I> jc, ir;
    std::vector<double> pr;
    explicit csc(long size) : n(I(size)), jc(std::size_t(size) + 1, 0) {}
    // appends an entry to the last column begun (columns in order)
    void push(long row, double v) {
        ir.push_back(I(row));
        pr.push_back(v);
    }
    void end_column(long col) { jc[std::size_t(col) + 1] = I(ir.size()); }
    csc_view<I> view() const {
        return {n, n, ir.empty() ? nullptr : ir.data(), jc.data(), pr.empty() ? nullptr : pr.data()};
    }
};

struct link {
    long row, col;
    double value;
};

template <class I>
csc<I> from_links(long n, std::vector<link> e) {
    std::sort(e.begin(), e.end(),
              [](const link& a, const link& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
    csc<I> M(n);
    std::size_t k = 0;
    for (long j = 0; j < n; ++j) {
        for (; k < e.size() && e[k].col == j; ++k)
            M.push(e[k].row, e[k].value);
        M.end_column(j);
    }
    return M;
}

// diag(d) * M, entries that come out 0 not stored.
template <class I>
csc<I> row_scaled(const std::vector<double>& d, const csc<I>& M) {
    csc<I> R{long(M.n)};
    for (long j = 0; j < long(M.n); ++j) {
        for (I e = M.jc[j]; e < M.jc[j + 1]; ++e) {
            const double v = d[std::size_t(M.ir[e])] * M.pr[e];
            if (v != 0)
                R.push(long(M.ir[e]), v);
        }
        R.end_column(j);
    }
    return R;
}

// L * F by columns: for each stored j of F(:, c) in order, L(:, j) * F(j, c)
// is added into a dense accumulator (first touch sets); the column then
// holds its touched rows ascending, those that came out 0 dropped.
template <class I>
csc<I> product(const csc<I>& L, const csc<I>& F) {
    const std::size_t n = std::size_t(F.n);
    csc<I> G{long(n)};
    std::vector<double> acc(n);
    std::vector<long> seen(n, -1);
    std::vector<long> rows;
    for (long c = 0; c < long(n); ++c) {
        rows.clear();
        for (I e = F.jc[c]; e < F.jc[c + 1]; ++e) {
            const I j = F.ir[e];
            for (I f = L.jc[j]; f < L.jc[j + 1]; ++f) {
                const std::size_t i = std::size_t(L.ir[f]);
                const double v = L.pr[f] * F.pr[e];
                if (seen[i] != c) {
                    seen[i] = c;
                    acc[i] = v;
                    rows.push_back(long(i));
                } else {
                    acc[i] += v;
                }
            }
        }
        std::sort(rows.begin(), rows.end());
        for (long i : rows)
            if (acc[std::size_t(i)] != 0)
                G.push(i, acc[std::size_t(i)]);
        G.end_column(c);
    }
    return G;
}

struct outcome {
    std::vector<long> C;
    long max_initial;
    bool operator==(const outcome& o) const { return C == o.C && max_initial == o.max_initial; }
};

void PrintTo(const outcome& o, std::ostream* os) {
    *os << o.C.size() << " points:";
    for (std::size_t k = 0; k < o.C.size() && k < 12; ++k)
        *os << ' ' << o.C[k];
    *os << (o.C.size() > 12 ? " ..." : "") << "; fallback " << o.max_initial;
}

// The selection on the formed F and G.
template <class I>
outcome reference(const csc<I>& S, double lift) {
    const std::size_t n = std::size_t(S.n);
    std::vector<double> rs(n, 0.0), w(n), lw(n);
    for (long j = 0; j < long(n); ++j)
        for (I e = S.jc[j]; e < S.jc[j + 1]; ++e)
            rs[std::size_t(S.ir[e])] += S.pr[e];
    for (std::size_t i = 0; i < n; ++i) {
        // the host's max passes over a NaN
        const double below = std::isnan(rs[i]) ? DBL_MIN : std::max(rs[i], DBL_MIN);
        w[i] = (rs[i] > 0 ? 1.0 : 0.0) / below;
        lw[i] = lift * w[i];
    }
    const csc<I> F = row_scaled(w, S);
    const csc<I> G = product(row_scaled(lw, S), F);
    coarsen_state<I> st;
    EXPECT_TRUE(coarsen_setup(st, F.view(), G.view()));
    coarsen(st);
    outcome o{std::vector<long>(st.C, st.C + st.C_n), long(st.max_initial)};
    coarsen_release(st);
    return o;
}

// With the 32-bit heap positions of the plug-in (the reference has those of
// the index type).
template <class I>
outcome run(const csc<I>& S, double lift) {
    cpoints_state<I, uint32_t> st;
    EXPECT_TRUE(cpoints_setup(st, S.view(), lift));
    coarse_points(st);
    EXPECT_EQ(st.sel.heap_n, 0u);
    outcome o{std::vector<long>(st.sel.C, st.sel.C + st.sel.C_n), long(st.sel.max_initial)};
    cpoints_release(st);
    return o;
}

// A random graph: links of random weight (rounded to `quantum` when it is
// positive, so that priorities tie), mirrored when symmetric.
struct graph_case {
    const char* what;
    long n;
    double per_col;    // links per column
    double quantum;    // > 0: weights are multiples of it
    bool symmetric;
    double diagonal;   // weight of a stored diagonal, 0 for none
    double lift;
    double signed_share; // share of links made negative (the kernel alone accepts them)
};

std::vector<link> random_links(const graph_case& c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<link> e;
    std::vector<char> used(std::size_t(c.n * c.n), 0);
    const long links = long(c.per_col * double(c.n) / (c.symmetric ? 2 : 1));
    for (long k = 0; k < links; ++k) {
        const long i = long(gen() % std::size_t(c.n)), j = long(gen() % std::size_t(c.n));
        if (i == j || used[std::size_t(i * c.n + j)])
            continue;
        double v = u(gen) + 0.01;
        if (c.quantum > 0)
            v = c.quantum * std::ceil(v / c.quantum);
        if (u(gen) < c.signed_share)
            v = -v;
        used[std::size_t(i * c.n + j)] = 1;
        e.push_back({i, j, v});
        if (c.symmetric && !used[std::size_t(j * c.n + i)]) {
            used[std::size_t(j * c.n + i)] = 1;
            e.push_back({j, i, v});
        }
    }
    if (c.diagonal != 0)
        for (long i = 0; i < c.n; ++i)
            e.push_back({i, i, c.diagonal});
    return e;
}

// The links of a 2D or 3D grid of side m, weights perturbed in [1, 1 + spread).
std::vector<link> grid_links(long m, int dims, double spread, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, spread);
    const long n = dims == 2 ? m * m : m * m * m;
    std::vector<link> e;
    const long step[3] = {1, m, m * m};
    for (long p = 0; p < n; ++p)
        for (int d = 0; d < dims; ++d) {
            const long coord = (p / step[d]) % m;
            if (coord + 1 < m) {
                const double v = 1 + u(gen);
                e.push_back({p, p + step[d], v});
                e.push_back({p + step[d], p, v});
            }
        }
    return e;
}

template <class I>
class CoarsePoints : public ::testing::Test {};
TYPED_TEST_SUITE(CoarsePoints, index_types);

TYPED_TEST(CoarsePoints, RandomGraphsChooseAsTheFormedProducts) {
    using I = TypeParam;
    const graph_case cases[] = {
        {"symmetric, distinct weights", 800, 8, 0, true, 0, 3, 0},
        {"symmetric, dense columns", 300, 40, 0, true, 0, 1, 0},
        {"quantized weights: ties everywhere", 900, 6, 0.25, true, 0, 3, 0},
        {"equal weights", 700, 6, 2.0, true, 0, 0.5, 0},
        {"no two-link gain", 600, 7, 0, true, 0, 0, 0},
        {"tiny gain", 600, 7, 0, true, 0, 1e-12, 0},
        {"large gain", 600, 7, 0, true, 0, 1e6, 0},
        {"unsymmetric", 800, 6, 0, false, 0, 3, 0},
        {"stored diagonal", 500, 6, 0, true, 0.5, 3, 0},
        {"sparse: many isolated points", 900, 1, 0, true, 0, 3, 0},
        {"signed weights, sums cancelling", 600, 8, 0.5, true, 0, 3, 0.3},
    };
    for (const graph_case& c : cases)
        for (unsigned seed : {1u, 2u, 3u}) {
            const csc<I> S = from_links<I>(c.n, random_links(c, seed));
            const outcome want = reference(S, c.lift);
            EXPECT_EQ(run(S, c.lift), want) << c.what << ", seed " << seed;
            EXPECT_GT(want.C.size(), 1u) << c.what;
        }
}

TYPED_TEST(CoarsePoints, GridsChooseAsTheFormedProducts) {
    using I = TypeParam;
    struct grid {
        long m;
        int dims;
        double spread; // 0: all weights equal, so the tie rules decide
        double lift;
    };
    for (const grid& g : {grid{40, 2, 0, 3}, grid{40, 2, 0.3, 3}, grid{12, 3, 0, 3}, grid{12, 3, 1e-3, 0.7}}) {
        const long n = g.dims == 2 ? g.m * g.m : g.m * g.m * g.m;
        const csc<I> S = from_links<I>(n, grid_links(g.m, g.dims, g.spread, 7));
        const outcome want = reference(S, g.lift);
        EXPECT_EQ(run(S, g.lift), want) << g.dims << "D, side " << g.m << ", spread " << g.spread;
        EXPECT_GT(want.C.size(), std::size_t(n / 8));
    }
}

// Values at the edges of the arithmetic: a row whose sum is below the
// smallest normal double (its fractions come from 1 / realmin), stored
// zeros (no fraction, no gain), and a NaN, which the products carry where
// a stored 0 would be dropped.
TYPED_TEST(CoarsePoints, EdgeValuesChooseAsTheFormedProducts) {
    using I = TypeParam;
    const double sub = DBL_MIN / 4, nan = std::numeric_limits<double>::quiet_NaN();
    struct edge_case {
        const char* what;
        long n;
        std::vector<link> links;
        double lift;
    };
    const std::vector<edge_case> cases = {
        {"subnormal row sums", 4, {{0, 1, sub}, {1, 0, sub}, {1, 2, 1}, {2, 1, 1}, {2, 3, sub}, {3, 2, sub}}, 3},
        {"stored zeros", 4, {{0, 1, 0}, {1, 0, 0}, {1, 2, 1}, {2, 1, 1}, {2, 3, 1}, {3, 2, 1}, {3, 3, 0}}, 3},
        {"a NaN link", 5, {{0, 1, 1}, {1, 0, 1}, {1, 2, nan}, {2, 1, nan}, {2, 3, 1}, {3, 2, 1}, {3, 4, 1},
                           {4, 3, 1}}, 3},
        {"only stored zeros: nothing chosen", 3, {{0, 1, 0}, {1, 0, 0}}, 3},
        {"no links", 3, {}, 3},
        {"no points", 0, {}, 3},
    };
    for (const edge_case& c : cases) {
        const csc<I> S = from_links<I>(c.n, c.links);
        EXPECT_EQ(run(S, c.lift), reference(S, c.lift)) << c.what;
    }
}

// A path 0 - 1 - 2 - 3 - 4 of equal weights: g is 0.5, 1.5, 1, 1.5, 0.5,
// so 1, 2 and 3 wait; taking 1 drops 2 to 0.5, and 3 is left, with or
// without its gain from 1.
TYPED_TEST(CoarsePoints, PathOfFive) {
    using I = TypeParam;
    std::vector<link> e;
    for (long i = 0; i + 1 < 5; ++i) {
        e.push_back({i, i + 1, 1});
        e.push_back({i + 1, i, 1});
    }
    const csc<I> S = from_links<I>(5, e);
    for (double lift : {0.0, 3.0}) {
        const outcome o = run(S, lift);
        EXPECT_EQ(o.C, (std::vector<long>{1, 3})) << lift;
        EXPECT_EQ(o.max_initial, 1);
    }
}

} // namespace
