// Argument loaders and allocation sizes, over stand-in host arrays.
#include "common/load.hpp"
#include "common/mem.hpp"
#include "host/standin.hpp"

#include <gtest/gtest.h>

namespace {

// One full array of r by k with the expected return value of load_vec; n is compared only where
// the load is accepted.
struct vec_case {
    std::size_t r, k;
    int accepted;
    std::size_t n;
};

TEST(LoadVec, ShapesTable) {
    // A shape loads when one dimension is exactly 1, and the other is then the length: 1x0 and 0x1
    // give length 0, while 0x0 and 0x3 have no dimension of 1 and are refused.
    const vec_case cases[] = {
        {1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 5, 1, 5}, {4, 1, 1, 4}, {0, 0, 0, 0}, {2, 2, 0, 0},
        {0, 3, 0, 0},
    };
    for (const vec_case& c : cases) {
        standin::array a = standin::full(c.r, c.k);
        vec_view<index_t> v{12345, nullptr};
        EXPECT_EQ(load_vec(v, a.get()), c.accepted) << c.r << "x" << c.k;
        if (c.accepted) {
            EXPECT_EQ(v.n, c.n);
            // The view borrows the array's own data, so it is good only while the array lives.
            EXPECT_EQ(v.pr, mxGetPr(a.get()));
        } else {
            // A refused load must leave the caller's view as it was; the odd starting length makes
            // a stray write show.
            EXPECT_EQ(v.n, 12345u);
            EXPECT_EQ(v.pr, nullptr);
        }
    }
}

TEST(LoadVec, RefusesSparseComplexAndOtherKinds) {
    standin::array kinds[] = {standin::sparse(1, 3, {}), standin::full_complex(1, 3), standin::full_single(1, 3),
                              standin::str("abc")};
    for (const standin::array& a : kinds) {
        vec_view<index_t> v{7, nullptr};
        EXPECT_EQ(load_vec(v, a.get()), 0);
        EXPECT_EQ(v.n, 7u);
    }
}

TEST(LoadSpMat, AcceptsRealSparseOnly) {
    // The one entry is row 2, column 1, value 5, so the column starts are 0, 0, 1 and the last
    // equals the entry count.
    standin::array ok = standin::sparse(3, 2, {{2, 1, 5}});
    csc_view<index_t> v{};
    ASSERT_EQ(load_sp_mat(v, ok.get()), 1);
    EXPECT_EQ(v.m, 3u);
    EXPECT_EQ(v.n, 2u);
    EXPECT_EQ(v.jc[2], 1u);
    EXPECT_EQ(v.ir[0], 2u);
    EXPECT_EQ(v.pr[0], 5);

    standin::array refused[] = {standin::sparse_complex(2, 2, {}), standin::sparse_logical(2, 2, {}),
                                standin::full(2, 2)};
    for (const standin::array& a : refused) {
        csc_view<index_t> w{9, 9, nullptr, nullptr, nullptr};
        EXPECT_EQ(load_sp_mat(w, a.get()), 0);
        EXPECT_EQ(w.m, 9u);
        EXPECT_EQ(w.ir, nullptr);
    }
}

TEST(LoadString, OneRowOnly) {
    standin::array one = standin::str("path/x.bin");
    // The caller owns the returned string and releases it with mxFree; null means the array was
    // refused.
    char* s = load_string(one.get());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "path/x.bin");
    mxFree(s);

    standin::array empty_row = standin::str("");
    char* e = load_string(empty_row.get());
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    mxFree(e);

    standin::array refused[] = {standin::char_rows({"ab", "cd"}), standin::empty_char(), standin::full(1, 3)};
    for (const standin::array& a : refused)
        EXPECT_EQ(load_string(a.get()), nullptr);
}

TEST(MaxColNnz, EmptyAndFull) {
    standin::array none = standin::sparse(3, 0, {});
    standin::array empty = standin::sparse(3, 4, {});
    // Columns 0, 1 and 2 hold 1, 1 and 3 entries, so the longest has 3.
    standin::array some = standin::sparse(3, 3, {{0, 0, 1}, {0, 2, 1}, {1, 2, 1}, {2, 2, 1}, {2, 1, 1}});
    csc_view<index_t> v{};
    load_sp_mat(v, none.get());
    EXPECT_EQ(max_col_nnz(v), 0u);
    load_sp_mat(v, empty.get());
    EXPECT_EQ(max_col_nnz(v), 0u);
    load_sp_mat(v, some.get());
    EXPECT_EQ(max_col_nnz(v), 3u);
}

TEST(MemSizes, SaturateInsteadOfWrapping) {
    EXPECT_EQ(mem_bytes(10, 8), 80u);
    // The true product is near 2^65 and would wrap to a small, plausible size.
    EXPECT_EQ(mem_bytes(UINT64_MAX / 4, 8), mem_too_big);
    EXPECT_EQ(mem_add(mem_too_big - 1, 2), mem_too_big);
    EXPECT_EQ(packed_len(0), 0u);
    EXPECT_EQ(packed_len(35), 630u);
    // The packed length is k(k+1)/2. Here k(k+1) = 2^64 + 2^32 no longer fits in 64 bits though
    // its half does, so a plain multiply before halving would give a wrong length. At 2^33 even
    // the half is too large and the result saturates.
    EXPECT_EQ(packed_len(uint64_t(1) << 32), (uint64_t(1) << 63) + (uint64_t(1) << 31));
    EXPECT_EQ(packed_len(uint64_t(1) << 33), UINT64_MAX);
    EXPECT_EQ(packed_len(UINT64_MAX), UINT64_MAX);
}

} // namespace
