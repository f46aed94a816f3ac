// The pattern of X X' on plain arrays: against a pattern built from sets,
// on small cases and on banded and scattered patterns large enough to be
// split, the same arrays for every worker count.
#include "interpolation/gram_pattern.hpp"
#include "kernels/index_types.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

// A pattern owned by the test: columns of rows, kept as given.
template <class I>
struct pattern {
    I m = 0, n = 0;
    std::vector<I> jc{0}, ir;
    pattern(std::size_t rows, const std::vector<std::vector<std::size_t>>& cols) : m(I(rows)), n(I(cols.size())) {
        for (const auto& c : cols) {
            for (std::size_t r : c)
                ir.push_back(I(r));
            jc.push_back(I(ir.size()));
        }
    }
    csc_view<I> view() const { return {m, n, const_cast<I*>(ir.data()), const_cast<I*>(jc.data()), nullptr}; }
};

// What the kernel gives.
template <class I>
struct result {
    std::vector<I> jc, ir;
    std::vector<unsigned char> lg;
    bool operator==(const result& o) const { return jc == o.jc && ir == o.ir && lg == o.lg; }
};

template <class I>
result<I> gram(const pattern<I>& X, unsigned workers) {
    gram_work<I> W;
    result<I> r;
    EXPECT_TRUE(gram_begin(X.view(), workers, W));
    r.jc.assign(std::size_t(X.m) + 1, I(0));
    r.ir.assign(W.total, I(0));
    r.lg.assign(W.total, 0);
    gram_fill(W, X.view(), r.ir.data(), r.jc.data(), r.lg.data());
    gram_end(W);
    return r;
}

// The same from sets: column j is the union of the columns that hold row j.
template <class I>
result<I> reference(std::size_t rows, const std::vector<std::vector<std::size_t>>& cols) {
    std::vector<std::set<std::size_t>> c(rows);
    for (const auto& col : cols)
        for (std::size_t j : col)
            c[j].insert(col.begin(), col.end());
    result<I> r;
    r.jc.push_back(0);
    for (const auto& s : c) {
        for (std::size_t x : s)
            r.ir.push_back(I(x));
        r.jc.push_back(I(r.ir.size()));
    }
    r.lg.assign(r.ir.size(), 1);
    return r;
}

template <class I>
class GramPattern : public ::testing::Test {};
TYPED_TEST_SUITE(GramPattern, index_types);

struct small_case {
    const char* what;
    std::size_t rows;
    std::vector<std::vector<std::size_t>> cols;
};

const small_case small_cases[] = {
    {"no rows, no columns", 0, {}},
    {"rows but no columns", 3, {}},
    {"empty columns only", 4, {{}, {}}},
    {"one entry", 3, {{1}}},
    {"two overlapping columns", 3, {{0, 1}, {1, 2}}},
    {"a row in no column stays empty", 5, {{0, 4}, {}, {2, 4}}},
    {"equal columns", 4, {{1, 3}, {1, 3}, {1, 3}}},
    {"a full column", 6, {{0, 1, 2, 3, 4, 5}, {2}}},
    {"rows across word boundaries", 200, {{0, 63, 64, 127, 128, 199}, {63, 64}, {199}}},
};

TYPED_TEST(GramPattern, SmallCasesMatchTheSets) {
    using I = TypeParam;
    for (const small_case& c : small_cases) {
        SCOPED_TRACE(c.what);
        const pattern<I> X(c.rows, c.cols);
        const result<I> want = reference<I>(c.rows, c.cols);
        for (unsigned w : {1u, 2u, 3u})
            EXPECT_TRUE(gram(X, w) == want) << w << " workers";
    }
}

// Columns of k rows drawn within `spread` of a centre (banded) or anywhere
// (spread = rows), ascending without repeats.
std::vector<std::vector<std::size_t>> random_columns(std::mt19937& gen, std::size_t rows, std::size_t cols,
                                                     std::size_t k, std::size_t spread) {
    std::vector<std::vector<std::size_t>> out(cols);
    for (std::size_t i = 0; i < cols; ++i) {
        const std::size_t centre = gen() % rows;
        const std::size_t lo = centre > spread / 2 ? centre - spread / 2 : 0;
        const std::size_t hi = std::min(rows, lo + spread);
        std::set<std::size_t> s;
        const std::size_t want = 1 + gen() % k;
        while (s.size() < std::min(want, hi - lo))
            s.insert(lo + gen() % (hi - lo));
        out[i].assign(s.begin(), s.end());
    }
    return out;
}

struct random_case {
    const char* what;
    std::size_t rows, cols, k, spread;
};

// Banded columns read their rows off the bitmap; scattered ones over many
// summary words are sorted; the mixed one takes both ways.
const random_case random_cases[] = {
    {"banded", 30000, 12000, 20, 300},
    {"scattered", 200000, 20000, 6, 200000},
    {"mixed widths", 100000, 20000, 5, 60000},
};

TYPED_TEST(GramPattern, RandomPatternsTheSameForEveryWorkerCount) {
    using I = TypeParam;
    std::mt19937 gen(11);
    for (const random_case& c : random_cases) {
        SCOPED_TRACE(c.what);
        const auto cols = random_columns(gen, c.rows, c.cols, c.k, c.spread);
        const pattern<I> X(c.rows, cols);
        const result<I> want = reference<I>(c.rows, cols);
        for (unsigned w : {1u, 2u, 3u, 7u})
            EXPECT_TRUE(gram(X, w) == want) << w << " workers";
    }
}

// The host keeps rows ascending, but nothing in the walk needs it: columns
// given out of order still give the sets' pattern, rows ascending.
TYPED_TEST(GramPattern, ColumnsOutOfOrderStillGiveAscendingRows) {
    using I = TypeParam;
    std::mt19937 gen(5);
    auto cols = random_columns(gen, 5000, 3000, 15, 5000);
    for (auto& c : cols)
        std::shuffle(c.begin(), c.end(), gen);
    const pattern<I> X(5000, cols);
    EXPECT_TRUE(gram(X, 3) == reference<I>(5000, cols));
}

} // namespace
