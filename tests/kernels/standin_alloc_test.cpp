// The stand-in host's allocator: what the leak and misuse reports of plug-in
// tests rest on.
#include "host/standin.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Counts are compared with the one taken at entry, so blocks already live before the test do not
// disturb it.
TEST(StandinAllocator, TracksBlocksAndKeepsContentsOnResize) {
    const std::size_t before = standin::live_blocks();
    char* p = static_cast<char*>(mxMalloc(16));
    ASSERT_NE(p, nullptr);
    // Fifteen letters and the terminating null fill the 16 bytes exactly, which lets the string
    // comparison after the resize check them all.
    std::memcpy(p, "abcdefghijklmno", 16);
    EXPECT_EQ(standin::live_blocks(), before + 1);
    p = static_cast<char*>(mxRealloc(p, 1 << 20));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefghijklmno");
    EXPECT_EQ(standin::live_blocks(), before + 1);
    mxFree(p);
    // Freeing null must leave the count alone: the check below still expects the starting value.
    mxFree(nullptr);
    EXPECT_EQ(standin::live_blocks(), before);
}

TEST(StandinAllocator, ZeroByteBlocksAreDistinctAndFreeable) {
    void* a = mxMalloc(0);
    void* b = mxMalloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both blocks are still live here, so a shared address for empty requests would fail.
    EXPECT_NE(a, b);
    mxFree(a);
    mxFree(b);
}

TEST(StandinArrays, SparseBuilderSortsAndRefusesDuplicates) {
    // Triplets are 0-based row, column, value. Column 0 holds one entry and column 1 two, hence jc
    // 0, 1, 3; ordering by column, then row, gives values 3, 4, 5.
    standin::array a = standin::sparse(3, 2, {{2, 1, 5}, {0, 1, 4}, {1, 0, 3}});
    standin::csc c = standin::read_sparse(a.get());
    EXPECT_EQ(c.jc, (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(c.ir, (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(c.pr, (std::vector<double>{3, 4, 5}));
    EXPECT_THROW(standin::sparse(2, 2, {{0, 0, 1}, {0, 0, 2}}), std::invalid_argument);
    // Row 2 is one past the last row of a 2-by-2 matrix.
    EXPECT_THROW(standin::sparse(2, 2, {{2, 0, 1}}), std::invalid_argument);
}

TEST(StandinArrays, KindTests) {
    standin::array logical = standin::sparse_logical(2, 2, {{0, 0, 1}});
    EXPECT_TRUE(mxIsSparse(logical.get()));
    EXPECT_FALSE(mxIsDouble(logical.get()));
    EXPECT_EQ(mxGetPr(logical.get()), nullptr); // a pattern has no double values to read
    standin::array cplx = standin::sparse_complex(2, 2, {});
    EXPECT_TRUE(mxIsSparse(cplx.get()) && mxIsDouble(cplx.get()) && mxIsComplex(cplx.get()));
    std::vector<standin::array> elems;
    elems.push_back(standin::scalar(1));
    elems.push_back(standin::str("x"));
    standin::array c = standin::cell(std::move(elems));
    EXPECT_TRUE(mxIsCell(c.get()));
    EXPECT_EQ(mxGetN(c.get()), 2u);
    EXPECT_TRUE(mxIsChar(mxGetCell(c.get(), 1)));
    // Two cells have indices 0 and 1, so index 2 yields null.
    EXPECT_EQ(mxGetCell(c.get(), 2), nullptr);
}

} // namespace
