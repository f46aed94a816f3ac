// The sparse kernels of the greedy interpolation: sp_mv, resid_update and the
// integer heap sort.
#include "common/views.hpp"
#include "interpolation/heap_sort.hpp"
#include "interpolation/resid_update.hpp"
#include "interpolation/sp_mv.hpp"
#include "kernels/index_types.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace {

template <class I>
class GreedyKernels : public ::testing::Test {};
TYPED_TEST_SUITE(GreedyKernels, index_types);

// ------------------------------------------------------------- heap sort

TYPED_TEST(GreedyKernels, HeapBuildAndDrainFollowTheirRules) {
    using I = TypeParam;
    // Insertion: 4 rises over 3; 5 rises over 1 and 4; equal entries stay.
    std::vector<I> a = {3, 1, 4, 1, 5};
    // Step by step: 4 swaps with 3 to give {4, 1, 3}; the next 1 stays under its equal parent; 5
    // swaps with that parent and then with 4, ending in {5, 4, 3, 1, 1}. The exact layout is
    // checked, not just the heap property.
    heap_build<I>(I(a.size()), a.data());
    EXPECT_EQ(a, (std::vector<I>{5, 4, 3, 1, 1}));
    // Works on the heap left by the build step above: largest entry first on entry, ascending on
    // return.
    heap_drain<I>(I(a.size()), a.data());
    EXPECT_EQ(a, (std::vector<I>{1, 1, 3, 4, 5}));
    // An entry equal to its parent does not rise.
    std::vector<I> b = {2, 1, 2};
    heap_build<I>(3, b.data());
    EXPECT_EQ(b, (std::vector<I>{2, 1, 2}));
}

TYPED_TEST(GreedyKernels, HeapSortTable) {
    using I = TypeParam;
    const std::vector<std::vector<long>> cases = {
        {}, {7}, {1, 2}, {2, 1}, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {3, 3, 3}, {5, 1, 5, 0, 1, 9, 0, 2},
        {10, 0, 20, 30, 40, 5, 15, 25},
    };
    for (const auto& c : cases) {
        std::vector<I> a(c.begin(), c.end()), want = a;
        std::sort(want.begin(), want.end());
        heap_sort<I>(I(a.size()), a.data());
        EXPECT_EQ(a, want);
    }
    // Count below 2 leaves the array alone, also an entry past the count.
    I two[2] = {9, 1};
    // With a count of 1 the second entry lies outside the range; sorting it as well would give {1,
    // 9}.
    heap_sort<I>(1, two);
    EXPECT_EQ(two[0], I(9));
    EXPECT_EQ(two[1], I(1));
}

TYPED_TEST(GreedyKernels, HeapSortRandomArrays) {
    using I = TypeParam;
    std::mt19937 gen(3);
    for (int t = 0; t < 200; ++t) {
        // Lengths run from 0 to 59 and values from 0 to 39, so any array longer than 40 must hold
        // repeats.
        std::vector<I> a(gen() % 60);
        for (I& x : a)
            x = I(gen() % 40);
        std::vector<I> want = a;
        std::sort(want.begin(), want.end());
        heap_sort<I>(I(a.size()), a.data());
        ASSERT_EQ(a, want);
    }
}

// ----------------------------------------------------------------- sp_mv

// A column-compressed matrix built from dense columns (0 = not stored unless
// listed in `stored_zero`).
template <class I>
struct mat {
    // Columns are appended one at a time, and their number is independent of n, which counts rows.
    std::vector<I> jc{0}, ir;
    std::vector<double> pr;
    I n = 0;
    explicit mat(I order) : n(order) {}
    // Stores the entries as listed, in the given order; a listed value of 0 becomes a stored
    // entry.
    void column(const std::vector<std::pair<long, double>>& entries) {
        for (const auto& e : entries) {
            ir.push_back(I(e.first));
            pr.push_back(e.second);
        }
        jc.push_back(I(ir.size()));
    }
    // Take the view after the last call of column(): a later append may move the vectors and leave
    // its pointers dangling.
    csc_view<I> view() const { return {n, I(jc.size() - 1), ir.data(), jc.data(), pr.data()}; }
};

template <class I>
struct mv_scratch {
    std::vector<I> idx;
    std::vector<double> val, dense;
    std::vector<unsigned char> marker;
    std::vector<std::make_signed_t<I>> pos;
    explicit mv_scratch(std::size_t n) : idx(n, I(77)), val(n, -7), dense(n, -9), marker(n, 0), pos(n, -1) {}
};

TYPED_TEST(GreedyKernels, SpMvWithNothingToCombineWritesNothing) {
    using I = TypeParam;
    mat<I> A(3);
    A.column({{0, 1}, {2, 3}});
    A.column({{1, 2}});
    const I cols[] = {0, 1};
    // Both signs of zero compare equal to 0, so either coefficient must make its column be
    // skipped.
    const double zeros[] = {0.0, -0.0};
    // Count 0 offers no columns at all; count 2 offers two columns whose coefficients are both
    // zero. The outcome must be the same.
    for (I count : {I(0), I(2)}) {
        mv_scratch<I> s(3);
        I k = sp_mv<I>(s.idx.data(), s.val.data(), A.view(), count, cols, zeros, s.dense.data(), s.marker.data(),
                       s.pos.data());
        EXPECT_EQ(k, I(0));
        EXPECT_EQ(s.idx, std::vector<I>(3, I(77)));
        EXPECT_EQ(s.val, std::vector<double>(3, -7));
        EXPECT_EQ(s.dense, std::vector<double>(3, -9));
    }
}

TYPED_TEST(GreedyKernels, SpMvListsReachedRowsOnceAscendingWithoutExcluded) {
    using I = TypeParam;
    mat<I> A(6);
    A.column({{0, 1}, {3, 2}, {5, 4}}); // column 0
    A.column({{1, 8}, {3, 1}});         // column 1
    A.column({{2, 5}, {4, 6}, {5, 1}}); // column 2
    const I cols[] = {2, 0, 1};
    const double coef[] = {2, 1, -1};
    mv_scratch<I> s(6);
    s.pos[4] = 0; // row 4 excluded: neither listed nor accumulated
    // The columns are taken as 2, 0, 1 with factors 2, 1, -1. Row 3 gets 1 * 2 - 1 * 1 = 1, and
    // row 5 gets 2 * 1 + 1 * 4 = 6. Row 2 comes out as 2 * 5 = 10 although its dense slot held -9,
    // so a row's first contribution must not add to what was there before.
    I k = sp_mv<I>(s.idx.data(), s.val.data(), A.view(), 3, cols, coef, s.dense.data(), s.marker.data(),
                   s.pos.data());
    ASSERT_EQ(k, I(5));
    EXPECT_EQ(std::vector<I>(s.idx.begin(), s.idx.begin() + 5), (std::vector<I>{0, 1, 2, 3, 5}));
    EXPECT_EQ(std::vector<double>(s.val.begin(), s.val.begin() + 5), (std::vector<double>{1, -8, 10, 1, 6}));
    // Row 4 would have received 2 * 6 = 12 from column 2; the fill value shows that nothing was
    // written.
    EXPECT_EQ(s.dense[4], -9);
    // The marker is back to 0 for every row, so the next call can use it without clearing it.
    EXPECT_EQ(s.marker, std::vector<unsigned char>(6, 0));
    EXPECT_EQ(s.dense[5], 6); // dense keeps the final values
}

TYPED_TEST(GreedyKernels, SpMvAddsInColumnOrderAndKeepsCancelledRows) {
    using I = TypeParam;
    mat<I> A(2);
    A.column({{1, 1e16}});
    A.column({{1, -1e16}});
    A.column({{1, 1}});
    A.column({{0, 3}, {1, 0}});
    const double ones[] = {1, 1, 1};
    // In the order given: (1e16 - 1e16) + 1 = 1; another order loses the 1.
    const I in_order[] = {0, 1, 2}, other[] = {2, 0, 1};
    mv_scratch<I> s(2);
    sp_mv<I>(s.idx.data(), s.val.data(), A.view(), 3, in_order, ones, s.dense.data(), s.marker.data(), s.pos.data());
    EXPECT_EQ(s.val[0], 1);
    mv_scratch<I> t(2);
    // Here 1 + 1e16 comes first. Doubles near 1e16 are 2 apart, so the sum rounds back to 1e16,
    // and subtracting 1e16 leaves 0.
    sp_mv<I>(t.idx.data(), t.val.data(), A.view(), 3, other, ones, t.dense.data(), t.marker.data(), t.pos.data());
    EXPECT_EQ(t.val[0], 0);
    // A stored zero, and contributions that cancel, still list the row.
    const I two[] = {0, 1};
    mv_scratch<I> c(2);
    // Row 1 receives 1e16 - 1e16 = 0 and is still listed: a row is in the result because a column
    // reached it, whatever its value.
    I k = sp_mv<I>(c.idx.data(), c.val.data(), A.view(), 2, two, ones, c.dense.data(), c.marker.data(), c.pos.data());
    ASSERT_EQ(k, I(1));
    EXPECT_EQ(c.idx[0], I(1));
    EXPECT_EQ(c.val[0], 0);
}

TYPED_TEST(GreedyKernels, SpMvNaNCoefficientIsProcessed) {
    using I = TypeParam;
    mat<I> A(2);
    A.column({{0, 1}, {1, 2}});
    const I cols[] = {0};
    // NaN is not equal to 0, so the rule that skips zero coefficients must let it through, and
    // both rows of the column become NaN.
    const double nan[] = {std::numeric_limits<double>::quiet_NaN()};
    mv_scratch<I> s(2);
    I k = sp_mv<I>(s.idx.data(), s.val.data(), A.view(), 1, cols, nan, s.dense.data(), s.marker.data(), s.pos.data());
    EXPECT_EQ(k, I(2));
    EXPECT_TRUE(std::isnan(s.val[0]) && std::isnan(s.val[1]));
}

TYPED_TEST(GreedyKernels, SpMvRandomAgainstDirectSums) {
    using I = TypeParam;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> v(-1, 1);
    const std::size_t n = 50;
    // Braces are needed: with parentheses this line would declare a function taking a parameter n.
    mat<I> A{I(n)};
    for (std::size_t c = 0; c < n; ++c) {
        std::vector<std::pair<long, double>> e;
        for (std::size_t r = 0; r < n; ++r)
            if (gen() % 6 == 0)
                e.push_back({long(r), v(gen)});
        A.column(e);
    }
    // One scratch serves all 50 rounds, so dense, idx and val carry leftovers from earlier calls,
    // and results must not depend on them.
    mv_scratch<I> s(n);
    for (int t = 0; t < 50; ++t) {
        std::vector<I> cols;
        for (std::size_t c = 0; c < n; ++c)
            if (gen() % 8 == 0)
                cols.push_back(I(c));
        std::shuffle(cols.begin(), cols.end(), gen);
        std::vector<double> coef;
        for (std::size_t q = 0; q < cols.size(); ++q)
            coef.push_back(gen() % 5 == 0 ? 0.0 : v(gen));
        // Redrawn each round; about one row in seven is excluded.
        for (auto& p : s.pos)
            p = gen() % 7 == 0 ? 0 : -1;
        // The map iterates in ascending row order, the order sp_mv must list, and a new key starts
        // at 0.
        std::map<std::size_t, double> want;
        for (std::size_t q = 0; q < cols.size(); ++q) {
            // Skipping here also keeps rows that only zero coefficients reach out of the expected
            // list.
            if (coef[q] == 0)
                continue;
            // Adds in the order of cols, because the values are compared exactly below and another
            // order could round differently.
            for (I e = A.jc[cols[q]]; e < A.jc[cols[q] + 1]; ++e)
                if (s.pos[A.ir[e]] < 0)
                    want[std::size_t(A.ir[e])] = coef[q] * A.pr[e] + want[std::size_t(A.ir[e])];
        }
        I k = sp_mv<I>(s.idx.data(), s.val.data(), A.view(), I(cols.size()), cols.data(), coef.data(),
                       s.dense.data(), s.marker.data(), s.pos.data());
        ASSERT_EQ(std::size_t(k), want.size());
        std::size_t q = 0;
        for (const auto& w : want) {
            EXPECT_EQ(std::size_t(s.idx[q]), w.first);
            EXPECT_EQ(s.val[q], w.second);
            ++q;
        }
        // A mark left behind would spoil the following rounds, so the test stops at the first one.
        ASSERT_EQ(s.marker, std::vector<unsigned char>(n, 0));
    }
}

// ---------------------------------------------------------- resid_update

struct merge_case {
    const char* what;
    std::vector<long> old_idx;
    std::vector<double> old_val;
    std::vector<long> new_idx;
    std::vector<double> new_val;
    // These rows get pos 0 and must be missing from the output list, whichever input holds them.
    std::vector<long> excluded;
    std::vector<long> want_idx;
    std::vector<double> want_val;
    std::vector<double> want_acc; // of rows 0..5, starting from 10 each
};

TYPED_TEST(GreedyKernels, ResidUpdateTable) {
    using I = TypeParam;
    const double beta = 2;
    // A row only in the old list keeps its value, one only in the new list gets -beta * new, and a
    // shared row gets old - beta * new: in the interleaved case row 2 is 6 - 2 * 0.5 = 5. For a
    // row only in the new list, acc is replaced by the square of the new value, while a shared row
    // adds it, 10 + 0.25. Exclusion does not stop this: with the old list empty, row 5 is dropped
    // from the output, yet its acc becomes 9.
    const merge_case cases[] = {
        {"both empty", {}, {}, {}, {}, {}, {}, {}, {10, 10, 10, 10, 10, 10}},
        {"new list empty drops excluded rows, acc untouched", {0, 2, 4}, {1, 2, 3}, {}, {}, {2}, {0, 4}, {1, 3},
         {10, 10, 10, 10, 10, 10}},
        {"old list empty", {}, {}, {1, 3, 5}, {1, -2, 3}, {5}, {1, 3}, {-2, 4}, {10, 1, 10, 4, 10, 9}},
        {"interleaved and shared rows", {0, 2, 3}, {5, 6, 7}, {1, 2, 5}, {1, 0.5, -1}, {0},
         {1, 2, 3, 5}, {-2, 5, 7, 2}, {10, 1, 10.25, 10, 10, 1}},
        {"old rows after the new list", {4, 5}, {1, 2}, {0}, {3}, {}, {0, 4, 5}, {-6, 1, 2},
         {9, 10, 10, 10, 10, 10}},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<I> oi(c.old_idx.begin(), c.old_idx.end()), ni(c.new_idx.begin(), c.new_idx.end());
        std::vector<std::make_signed_t<I>> pos(6, -1);
        for (long e : c.excluded)
            pos[std::size_t(e)] = 0;
        // Starting at 10 separates the outcomes: for a new value of 1, replacing gives 1, adding
        // gives 11 and an untouched row stays 10.
        std::vector<double> acc(6, 10);
        // Six slots are enough, since the merged list holds each of the rows 0 to 5 at most once.
        std::vector<I> out_idx(6, I(99));
        std::vector<double> out_val(6, -99);
        I k = resid_update<I>(out_idx.data(), out_val.data(), acc.data(), I(oi.size()), oi.data(), c.old_val.data(),
                              beta, I(ni.size()), ni.data(), c.new_val.data(), pos.data());
        ASSERT_EQ(std::size_t(k), c.want_idx.size());
        // Only the first k slots are compared; those after them are not part of the result.
        EXPECT_EQ(std::vector<I>(out_idx.begin(), out_idx.begin() + long(k)),
                  std::vector<I>(c.want_idx.begin(), c.want_idx.end()));
        EXPECT_EQ(std::vector<double>(out_val.begin(), out_val.begin() + long(k)), c.want_val);
        EXPECT_EQ(acc, c.want_acc);
    }
}

} // namespace
