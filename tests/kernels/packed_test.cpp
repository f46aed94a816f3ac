// Packed-factor products, gathers and the column step.
#include "common/packed.hpp"
#include "kernels/index_types.hpp"

#include <cmath>
#include <vector>

namespace {

// Holds no state; it only lets each test run once per index type.
template <class I>
class Packed : public ::testing::Test {};
TYPED_TEST_SUITE(Packed, index_types);

TYPED_TEST(Packed, ProductsOfOrderZeroWriteNothing) {
    using I = TypeParam;
    // The 99 is a marker that must survive both products.
    double y[1] = {99}, U[1] = {5}, x[1] = {3};
    mv_utt<I>(y, 0, U, x);
    EXPECT_EQ(y[0], 99);
    mv_ut<I>(y, 0, U, x);
    EXPECT_EQ(y[0], 99);
}

TYPED_TEST(Packed, ProductsOfOrdersOneAndThree) {
    using I = TypeParam;
    const double U1[] = {3}, x1[] = {2};
    double y1[1];
    mv_utt<I>(y1, 1, U1, x1);
    EXPECT_EQ(y1[0], 6);
    mv_ut<I>(y1, 1, U1, x1);
    EXPECT_EQ(y1[0], 6);

    // U is packed by columns of the upper triangle: (1), (2, 3), (4, 5, 6). With x all ones,
    // mv_utt computes U'x, the column sums 1, 2+3 and 4+5+6, and mv_ut computes Ux, the row sums
    // 1+2+4, 3+5 and 6.
    const double U[] = {1, 2, 3, 4, 5, 6}, x[] = {1, 1, 1};
    double y[3];
    mv_utt<I>(y, 3, U, x);
    EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{1, 5, 15}));
    mv_ut<I>(y, 3, U, x);
    EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{7, 8, 6}));
}

// J and rows are both ascending; want has one value per entry of J, with 0 where rows lacks that
// index.
struct gather_case {
    std::vector<long> J;
    std::vector<long> rows;
    std::vector<double> vals;
    std::vector<double> want;
};

TYPED_TEST(Packed, SortedGatherTable) {
    using I = TypeParam;
    const gather_case cases[] = {
        {{2, 5, 7}, {1, 5, 9}, {10, 20, 30}, {0, 20, 0}},
        {{2, 5, 7}, {}, {}, {0, 0, 0}},
        {{0, 1, 2}, {0, 1, 2}, {1, 2, 3}, {1, 2, 3}},
        {{3, 4}, {0, 1}, {1, 2}, {0, 0}},
        {{0, 9}, {4, 9}, {1, 2}, {0, 2}},
    };
    for (const gather_case& c : cases) {
        std::vector<I> J(c.J.begin(), c.J.end()), rows(c.rows.begin(), c.rows.end());
        // Starting from -1 shows that slots without a match are set to 0 and not merely skipped.
        std::vector<double> dst(c.J.size(), -1);
        sp_restrict_sorted<I>(dst.data(), I(J.size()), J.data(), I(rows.size()), rows.data(), c.vals.data());
        EXPECT_EQ(dst, c.want);
    }
}

TYPED_TEST(Packed, SortedGatherWithNoSlotsReadsNothing) {
    using I = TypeParam;
    // With k = 0 the null J must not be read, although a source row is still waiting.
    double dst[1] = {7};
    const I rows[] = {1};
    const double vals[] = {2};
    sp_restrict_sorted<I>(dst, 0, nullptr, 1, rows, vals);
    EXPECT_EQ(dst[0], 7);
}

TYPED_TEST(Packed, SortedGatherStopsAtTheLastSlot) {
    using I = TypeParam;
    // J holds a second row beyond the k = 1 slots; a gather that went on
    // after the last slot would match it and write dst[1].
    const I J[] = {1, 3}, rows[] = {1, 3};
    const double vals[] = {10, 20};
    double dst[2] = {-1, -1};
    sp_restrict_sorted<I>(dst, 1, J, 2, rows, vals);
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[1], -1);
}

TYPED_TEST(Packed, UnsortedGatherThroughPositionMap) {
    using I = TypeParam;
    using S = std::make_signed_t<I>;
    // The map gives each row its slot, or -1 for a row not wanted, hence the signed type. Rows 4
    // and 2 go to slots 0 and 1, an order the sorted gather could not serve: 7 lands in dst[1], 8
    // is dropped and 9 lands in dst[0].
    std::vector<S> pos(6, -1);
    pos[4] = 0;
    pos[2] = 1;
    const I rows[] = {2, 3, 4};
    const double vals[] = {7, 8, 9};
    double dst[2] = {-1, -1};
    sp_restrict_unsorted<I>(dst, 2, pos.data(), 3, rows, vals);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 7);
}

TYPED_TEST(Packed, ColumnStepBuildsTheInverseFactor) {
    using I = TypeParam;
    // A = [[4, 2], [2, 5]] on J = (0, 1).
    double U[3] = {}, t[2] = {};
    // Columns go in by rising order, since each step builds on the packed columns before it. The
    // first gives 1/sqrt(4) = 0.5.
    const double a0[] = {4};
    invchol_append<I>(U, 0, a0, t, pivot_schur());
    // Here t = 0.5 * 2 = 1 and the Schur complement is 5 - 1*1 = 4, so the new diagonal is
    // 1/sqrt(4) = 0.5 and the entry above it is -(0.5 * 1) * 0.5 = -0.25.
    const double a1[] = {2, 5};
    invchol_append<I>(U, 1, a1, t, pivot_schur());
    EXPECT_EQ(U[0], 0.5);
    EXPECT_EQ(U[1], -0.25);
    EXPECT_EQ(U[2], 0.5);
    // U U' = A^-1
    const double inv[] = {U[0] * U[0] + U[1] * U[1], U[1] * U[2], U[2] * U[2]};
    EXPECT_DOUBLE_EQ(inv[0], 5.0 / 16);
    EXPECT_DOUBLE_EQ(inv[1], -1.0 / 8);
    EXPECT_DOUBLE_EQ(inv[2], 1.0 / 4);
}

TYPED_TEST(Packed, GivenPivotReplacesTheSchurComplement) {
    using I = TypeParam;
    double U[3] = {}, t[2] = {};
    const double a0[] = {4};
    invchol_append<I>(U, 0, a0, t, pivot_schur());
    const double a1[] = {2, 1e300}; // the diagonal is ignored with a given pivot
    invchol_append<I>(U, 1, a1, t, pivot_given(16));
    // The root of the given pivot is 4, so the column is -(0.5 * 1) / 4 and 1/4.
    EXPECT_EQ(U[1], -0.125);
    EXPECT_EQ(U[2], 0.25);
}

// A bad pivot does not stop the step: 1/sqrt(0) leaves infinity and the root of -1 leaves NaN in
// the factor, where a caller can find them. Both calls append at order 0, so the second overwrites
// U[0].
TYPED_TEST(Packed, SingularAndIndefinitePivotsPropagate) {
    using I = TypeParam;
    double U[3] = {}, t[2] = {};
    const double zero[] = {0};
    invchol_append<I>(U, 0, zero, t, pivot_schur());
    EXPECT_TRUE(std::isinf(U[0]));
    const double neg[] = {-1};
    invchol_append<I>(U, 0, neg, t, pivot_schur());
    EXPECT_TRUE(std::isnan(U[0]));
}

} // namespace
