// The merge-add into one column and the coverage test of a pattern.
#include "interpolation/interp_lmop.hpp"
#include "kernels/index_types.hpp"
#include "kernels/interp_inputs.hpp"

#include <vector>

namespace {

template <class I>
class LmopKernels : public ::testing::Test {};
TYPED_TEST_SUITE(LmopKernels, index_types);

struct add_case {
    const char* what;
    std::vector<long> rows;     // the column
    std::vector<long> src_rows;
    std::vector<double> want;   // the column's values after adding 2 * (1, 2, 3, ...)
    bool covered;
};

TYPED_TEST(LmopKernels, SpAddAndCoverTable) {
    using I = TypeParam;
    const add_case cases[] = {
        {"same rows", {1, 3, 4}, {1, 3, 4}, {2, 4, 6}, true},
        {"column holds more rows", {0, 1, 2, 3, 4}, {1, 3}, {0, 2, 0, 4, 0}, true},
        {"empty source", {1, 2}, {}, {0, 0}, true},
        {"source row missing in the middle", {1, 3, 5}, {1, 2, 5}, {2, 0, 6}, false},
        {"source rows past the column's last row", {1, 2}, {2, 7, 8}, {0, 2}, false},
        {"source rows before the column's first row", {5}, {1, 5}, {4}, false},
        {"empty column", {}, {0}, {}, false},
    };
    for (const add_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<I> rows(c.rows.begin(), c.rows.end()), src(c.src_rows.begin(), c.src_rows.end());
        // The column sits inside a larger array whose next entries would
        // match the source rows: a walk past its end would change them.
        std::vector<I> store(rows);
        for (long r : c.src_rows)
            store.push_back(I(r));
        std::vector<double> vals(store.size(), 0.0), srcv;
        for (std::size_t q = 0; q < src.size(); ++q)
            srcv.push_back(double(q + 1));
        sp_add<I>(I(rows.size()), store.data(), vals.data(), 2.0, I(src.size()), src.data(), srcv.data());
        EXPECT_EQ(std::vector<double>(vals.begin(), vals.begin() + long(rows.size())), c.want);
        EXPECT_EQ(std::vector<double>(vals.begin() + long(rows.size()), vals.end()),
                  std::vector<double>(src.size(), 0.0));
        EXPECT_EQ(sp_covers<I>(I(rows.size()), store.data(), I(src.size()), src.data()), c.covered);
    }
}

TYPED_TEST(LmopKernels, PatternCoverage) {
    using I = TypeParam;
    // X: columns (0, 2) and (1); T: the pattern of X X' is {0,2}x{0,2} and (1,1).
    const I xjc[] = {0, 2, 3}, xir[] = {0, 2, 1};
    const csc_view<I> X{3, 2, xir, xjc, nullptr};
    const I tjc[] = {0, 2, 3, 5}, tir[] = {0, 2, 1, 0, 2};
    EXPECT_TRUE(lmop_covers(csc_view<I>{3, 3, tir, tjc, nullptr}, X));
    const I ujc[] = {0, 1, 2, 4}, uir[] = {0, 1, 0, 2}; // lacks (2, 0)
    EXPECT_FALSE(lmop_covers(csc_view<I>{3, 3, uir, ujc, nullptr}, X));
    const I ejc[] = {0, 0, 0};
    EXPECT_TRUE(lmop_covers(csc_view<I>{3, 3, uir, ujc, nullptr}, csc_view<I>{3, 2, nullptr, ejc, nullptr}));
}

// On several workers: the pattern of X X' holds, and a pattern that lacks
// one position (early, in the middle or in the last column of T) is found
// lacking whichever worker meets the gap.
TYPED_TEST(LmopKernels, PatternCoverageOnSeveralWorkers) {
    using I = TypeParam;
    interp_inputs::lcg g(17);
    const auto X = interp_inputs::pattern<I>(4000, 3000, 12, g);
    const auto T = interp_inputs::product_pattern(X);
    for (unsigned w : {1u, 2u, 3u, 7u})
        EXPECT_TRUE(lmop_covers(T.view(), X.view(), w)) << w;
    for (const std::size_t at : {std::size_t(0), T.ir.size() / 2, T.ir.size() - 1}) {
        // drop stored entry `at` of T
        interp_inputs::csc<I> U = T;
        U.ir.erase(U.ir.begin() + long(at));
        U.pr.erase(U.pr.begin() + long(at));
        for (std::size_t c = 0; c < U.jc.size(); ++c)
            if (std::size_t(U.jc[c]) > at)
                --U.jc[c];
        for (unsigned w : {1u, 2u, 3u, 7u})
            EXPECT_FALSE(lmop_covers(U.view(), X.view(), w)) << "entry " << at << ", " << w << " workers";
    }
}

} // namespace
