// The strength-graph kernel: the normalised strengths, the drop rule with
// ties broken by position, the mirrored output, agreement with prune_links
// where no two strengths tie, and the same bits on every worker count.
#include "kernels/index_types.hpp"
#include "transforms/prune_links.hpp"
#include "transforms/strength_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct entry {
    std::size_t row, col;
    double value;
};

// A compressed-column matrix over owned arrays, from entries in any order.
template <class I>
struct csc_arrays {
    std::vector<I> jc, ir;
    std::vector<double> pr;
    I n = 0;
    csc_arrays(std::size_t order, std::vector<entry> e) : n(I(order)) {
        std::stable_sort(e.begin(), e.end(), [](const entry& a, const entry& b) {
            return std::tie(a.col, a.row) < std::tie(b.col, b.row);
        });
        jc.assign(order + 1, 0);
        for (const entry& x : e) {
            ++jc[x.col + 1];
            ir.push_back(I(x.row));
            pr.push_back(x.value);
        }
        for (std::size_t j = 0; j < order; ++j)
            jc[j + 1] += jc[j];
    }
    csc_view<I> view() const { return {n, n, ir.data(), jc.data(), pr.data()}; }
};

// The kernel's result as owned arrays.
template <class I>
struct result {
    std::vector<I> jc, ir;
    std::vector<double> pr;
    bool operator==(const result& o) const {
        return jc == o.jc && ir == o.ir && pr.size() == o.pr.size() &&
               (pr.empty() || std::memcmp(pr.data(), o.pr.data(), pr.size() * sizeof(double)) == 0);
    }
};

template <class I>
result<I> strength(const csc_arrays<I>& A, double theta, unsigned workers) {
    strength_plan<I> p;
    EXPECT_TRUE(strength_select(A.view(), theta, workers, p));
    const std::size_t nnz = std::size_t(strength_nnz(p));
    result<I> r;
    r.jc.assign(std::size_t(A.n) + 1, I(77));
    r.ir.assign(nnz, I(77));
    r.pr.assign(nnz, 77.0);
    csc_out<I> S{A.n, A.n, I(nnz), r.ir.data(), r.jc.data(), r.pr.data()};
    strength_emit(p, S);
    strength_release(p);
    return r;
}

// One link of the upper triangle: (row, col) 0-based and its strength.
struct link {
    std::size_t row, col;
    double w;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The upper links of a result, in position order, after checking that it is
// mirrored: rows ascending in every column, no diagonal entry, and (j, i)
// holding the same bits as (i, j).
template <class I>
std::vector<link> upper_links(const result<I>& r) {
    const std::size_t n = r.jc.size() - 1;
    std::vector<link> up;
    std::set<std::tuple<std::size_t, std::size_t, uint64_t>> lower;
    for (std::size_t j = 0; j < n; ++j)
        for (I q = r.jc[j]; q < r.jc[j + 1]; ++q) {
            const std::size_t i = std::size_t(r.ir[q]);
            EXPECT_NE(i, j);
            if (q > r.jc[j]) {
                EXPECT_LT(std::size_t(r.ir[q - 1]), i) << "column " << j;
            }
            uint64_t bits;
            std::memcpy(&bits, &r.pr[q], sizeof bits);
            if (i < j)
                up.push_back({i, j, r.pr[q]});
            else
                lower.insert({j, i, bits});
        }
    std::set<std::tuple<std::size_t, std::size_t, uint64_t>> mirrored;
    for (const link& l : up) {
        uint64_t bits;
        std::memcpy(&bits, &l.w, sizeof bits);
        mirrored.insert({l.row, l.col, bits});
    }
    EXPECT_EQ(lower, mirrored) << "the lower triangle is not the mirror of the upper one";
    return up;
}

// The strength of a_ij as the lines |(ds_i a_ij) ds_j| with ds = 1 / sqrt(diag) give it.
double reference_strength(double aii, double aij, double ajj) {
    const double di = 1.0 / std::sqrt(aii), dj = 1.0 / std::sqrt(ajj);
    return std::fabs((di * aij) * dj);
}

// The drop rule stated directly: all links of the strictly upper triangle
// with a strength that is not 0, the NaN ones kept aside; the others stably
// sorted by strength over the reversed position order, each dropped when both
// endpoint sums stay strictly below theta. Kept links in position order.
template <class I>
std::vector<link> reference_keep(const csc_arrays<I>& A, double theta) {
    const std::size_t n = std::size_t(A.n);
    std::vector<double> d(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (I q = A.jc[j]; q < A.jc[j + 1]; ++q)
            if (std::size_t(A.ir[q]) == j)
                d[j] = A.pr[q];
    std::vector<link> links;
    for (std::size_t j = 0; j < n; ++j)
        for (I q = A.jc[j]; q < A.jc[j + 1]; ++q)
            if (std::size_t(A.ir[q]) < j) {
                const std::size_t i = std::size_t(A.ir[q]);
                const double w = reference_strength(d[i], A.pr[q], d[j]);
                if (w != 0.0)
                    links.push_back({i, j, w});
            }
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < links.size(); ++k)
        if (!std::isnan(links[k].w))
            order.push_back(k);
    std::reverse(order.begin(), order.end());
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return links[a].w < links[b].w; });
    std::vector<bool> dropped(links.size(), false);
    std::vector<double> s(n, 0.0);
    for (std::size_t k : order) {
        const link& l = links[k];
        if (theta > s[l.row] + l.w && theta > s[l.col] + l.w) {
            s[l.row] += l.w;
            s[l.col] += l.w;
            dropped[k] = true;
        }
    }
    std::vector<link> kept;
    for (std::size_t k = 0; k < links.size(); ++k)
        if (!dropped[k])
            kept.push_back(links[k]);
    return kept;
}

::testing::AssertionResult same_links(const std::vector<link>& got, const std::vector<link>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " links, want " << want.size();
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k].row != want[k].row || got[k].col != want[k].col || !same_bits(got[k].w, want[k].w))
            return ::testing::AssertionFailure() << "link " << k << ": (" << got[k].row << ", " << got[k].col << ") "
                                                 << got[k].w << ", want (" << want[k].row << ", " << want[k].col
                                                 << ") " << want[k].w;
    return ::testing::AssertionSuccess();
}

// A symmetric matrix with diagonal 1: the strength of a link is |a_ij|.
std::vector<entry> unit_diagonal(std::size_t n, std::vector<entry> upper) {
    for (std::size_t i = 0; i < n; ++i)
        upper.push_back({i, i, 1.0});
    return upper;
}

template <class I>
class StrengthGraph : public ::testing::Test {};
TYPED_TEST_SUITE(StrengthGraph, index_types);

struct strength_case {
    const char* what;
    std::size_t n;
    std::vector<entry> entries;
    double theta;
    std::vector<link> kept; // position order
};

const std::vector<entry> triangle = unit_diagonal(3, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}});

const strength_case strength_cases[] = {
    // Equal strengths go from the last position back: (1,2) first, dropped;
    // (0,2) would give 2 at index 2, (0,1) 2 at index 1: both kept.
    // (prune_links' heap order drops (0,2) instead.)
    {"three equal links, theta 2: the last by position goes", 3, triangle, 2, {{0, 1, 1}, {0, 2, 1}}},
    {"three equal links, theta 2.5: all go", 3, triangle, 2.5, {}},
    {"infinite theta drops every finite link", 3, triangle, inf, {}},
    {"a negative entry weighs its magnitude", 3, unit_diagonal(3, {{0, 1, 1}, {0, 2, -1}, {1, 2, 1}}), 2,
     {{0, 1, 1}, {0, 2, 1}}},
    {"theta equal to the weakest strength", 3, triangle, 1, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
    {"theta zero", 3, triangle, 0, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
    {"negative theta", 3, triangle, -5, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
    {"NaN theta", 3, triangle, nan, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}}},
    // Strengths |a_ij| / sqrt(a_ii a_jj): 2/(2*4), 1/(2*1), 3/(4*1)
    {"strengths are normalised by the diagonal", 3,
     {{0, 0, 4}, {1, 1, 16}, {2, 2, 1}, {0, 1, -2}, {0, 2, 1}, {1, 2, 3}}, 0, {{0, 1, 0.25}, {0, 2, 0.5}, {1, 2, 0.75}}},
    {"the lower triangle is never read", 3, {{0, 0, 4}, {1, 1, 4}, {2, 2, 4}, {1, 0, 8}, {2, 1, 8}}, 0, {}},
    {"one by one", 1, {{0, 0, 7}}, 10, {}},
    {"no columns", 0, {}, 10, {}},
    {"stored zeros are no links", 3, unit_diagonal(3, {{0, 1, 0.0}, {0, 2, -0.0}, {1, 2, 4}}), 1, {{1, 2, 4}}},
    {"a strength that underflows to 0 is no link", 2, {{0, 0, 1e300}, {1, 1, 1e300}, {0, 1, 1e-300}}, 0, {}},
    // NaN is kept and does not stop the drop of the link below it
    {"a NaN strength is kept and takes no part", 3, unit_diagonal(3, {{0, 1, 1}, {0, 2, nan}}), 10, {{0, 2, nan}}},
    {"an infinite entry is kept", 3, unit_diagonal(3, {{0, 1, inf}, {1, 2, 1}}), 10, {{0, 1, inf}}},
    // 4-cycle with strengths 1 (0,1), 2 (1,2), 3 (2,3), 4 (0,3), theta 4.5:
    // 1 and 2 go; 3 at index 2 would give 5, 4 at index 0 would give 5
    {"weakest first along a cycle", 4, unit_diagonal(4, {{0, 1, 1}, {1, 2, -2}, {2, 3, 3}, {0, 3, 4}}), 4.5,
     {{0, 3, 4}, {2, 3, 3}}},
    // links of strength 1 from 0 to 1..4, theta 3.5: three go at 0, the last
    // three columns
    {"budget at a hub, ties by column", 5, unit_diagonal(5, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}}), 3.5,
     {{0, 1, 1}}},
    // equal strengths in one column go by row from the last: (2,3), (1,3),
    // (0,3); theta 2.5 at index 3 lets two of them go
    {"ties within a column by row", 4, unit_diagonal(4, {{0, 3, 1}, {1, 3, 1}, {2, 3, 1}}), 2.5, {{0, 3, 1}}},
};

TYPED_TEST(StrengthGraph, CaseTable) {
    for (const strength_case& c : strength_cases) {
        SCOPED_TRACE(c.what);
        csc_arrays<TypeParam> A(c.n, c.entries);
        const result<TypeParam> r = strength(A, c.theta, 1);
        EXPECT_EQ(r.jc.front(), TypeParam(0));
        EXPECT_TRUE(same_links(upper_links(r), c.kept));
        EXPECT_TRUE(same_links(reference_keep(A, c.theta), c.kept)) << "the reference disagrees";
    }
}

// A random symmetric matrix with a positive diagonal around `band` entries
// each side of it. Quantized off-diagonal values make many strengths equal;
// otherwise they are all distinct with probability 1.
std::vector<entry> random_symmetric(std::mt19937& gen, std::size_t n, std::size_t band, bool ties,
                                    bool lower = true) {
    std::uniform_real_distribution<double> u(0.5, 4.0), v(-1.0, 1.0);
    std::vector<entry> e;
    for (std::size_t j = 0; j < n; ++j) {
        e.push_back({j, j, ties ? double(1 + gen() % 2) : u(gen)});
        for (std::size_t i = j > band ? j - band : 0; i < j; ++i)
            if (gen() % 3 == 0) {
                const double x = ties ? double(int(gen() % 5) - 2) / 4 : v(gen);
                e.push_back({i, j, x});
                if (lower)
                    e.push_back({j, i, x});
            }
    }
    return e;
}

// Where no two strengths tie, the kept links are those of the prune_links
// kernel on the strengths of the upper triangle.
TYPED_TEST(StrengthGraph, SameLinksAsPruneLinksWithoutTies) {
    using I = TypeParam;
    std::mt19937 gen(17);
    for (std::size_t n : {2, 40, 700, 5000})
        for (double theta : {0.05, 0.3, 1.0, 4.0}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << ", theta " << theta);
            csc_arrays<I> A(n, random_symmetric(gen, n, 10, false));
            // W: the strengths of the strict upper triangle, as prune_links takes them
            std::vector<double> d(n);
            for (std::size_t j = 0; j < n; ++j)
                for (I q = A.jc[j]; q < A.jc[j + 1]; ++q)
                    if (std::size_t(A.ir[q]) == j)
                        d[j] = A.pr[q];
            std::vector<entry> w;
            std::map<std::pair<std::size_t, std::size_t>, double> at;
            std::set<double> distinct;
            for (std::size_t j = 0; j < n; ++j)
                for (I q = A.jc[j]; q < A.jc[j + 1]; ++q)
                    if (std::size_t(A.ir[q]) < j) {
                        w.push_back({std::size_t(A.ir[q]), j, reference_strength(d[A.ir[q]], A.pr[q], d[j])});
                        distinct.insert(w.back().value);
                        at[{w.back().row, j}] = w.back().value;
                    }
            ASSERT_EQ(distinct.size(), w.size()) << "the input has ties";
            csc_arrays<I> W(n, w);
            link_record* links = nullptr;
            uint64_t kept = 0;
            ASSERT_TRUE(prune_links(W.view(), theta, &links, &kept, 1));
            std::vector<link> want;
            for (uint64_t k = 0; k < kept; ++k) {
                const std::size_t i = std::size_t(links[k].row), j = std::size_t(links[k].col);
                want.push_back({i, j, at[{i, j}]});
            }
            mem_free(links);
            EXPECT_TRUE(same_links(upper_links(strength(A, theta, 1)), want));
        }
}

// Tie-heavy inputs large enough to be split among workers (and for the sort
// to run on several): every worker count gives the result of one worker,
// bit for bit, and it is the rule's own result.
TYPED_TEST(StrengthGraph, EveryWorkerCountGivesTheSameBits) {
    using I = TypeParam;
    std::mt19937 gen(23);
    for (bool ties : {true, false})
        for (double theta : {0.3, 1.5, 40.0}) {
            SCOPED_TRACE(::testing::Message() << (ties ? "ties" : "no ties") << ", theta " << theta);
            // only the upper triangle: the lower one is never read
            csc_arrays<I> A(30000, random_symmetric(gen, 30000, 12, ties, false));
            const result<I> one = strength(A, theta, 1);
            EXPECT_TRUE(same_links(upper_links(one), reference_keep(A, theta)));
            for (unsigned workers : {2u, 3u, 7u})
                EXPECT_TRUE(strength(A, theta, workers) == one) << workers << " workers";
        }
}

// More workers than columns: the idle workers' counters stay out of the result.
TYPED_TEST(StrengthGraph, MoreWorkersThanColumns) {
    using I = TypeParam;
    csc_arrays<I> A(3, triangle);
    EXPECT_TRUE(strength(A, 2, 7) == strength(A, 2, 1));
}

struct diagonal_case {
    const char* what;
    std::vector<entry> entries; // of a 2-by-2 matrix
    bool positive;
};

const diagonal_case diagonal_cases[] = {
    {"positive", {{0, 0, 1}, {1, 1, 0.5}, {0, 1, -3}}, true},
    {"infinite", {{0, 0, inf}, {1, 1, 1}}, true},
    {"missing", {{0, 0, 1}, {0, 1, -1}}, false},
    {"stored zero", {{0, 0, 1}, {1, 1, 0.0}}, false},
    {"negative", {{0, 0, -1}, {1, 1, 1}}, false},
    {"NaN", {{0, 0, 1}, {1, 1, nan}}, false},
    {"only below the diagonal", {{1, 0, 1}, {1, 1, 1}}, false},
};

TYPED_TEST(StrengthGraph, DiagonalTest) {
    for (const diagonal_case& c : diagonal_cases)
        for (unsigned workers : {1u, 2u, 3u}) {
            csc_arrays<TypeParam> A(2, c.entries);
            EXPECT_EQ(strength_diagonal_positive(A.view(), workers), c.positive) << c.what << ", " << workers;
        }
    csc_arrays<TypeParam> none(0, {});
    EXPECT_TRUE(strength_diagonal_positive(none.view(), 1));
}

} // namespace
