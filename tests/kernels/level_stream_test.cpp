// The level conversion of both builds and the two writer kernels over both
// index types, on views of the test's own arrays.
#include "common/build_traits.hpp"
#include "exchange/level_stream.hpp"
#include "exchange/sparse_file.hpp"
#include "kernels/index_types.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct level_case {
    double level;
    int32_t x86;  // signed 32-bit index
    uint64_t x64; // unsigned 64-bit index
};

TEST(LevelIndex, BothBuildsTable) {
    const uint64_t top = UINT64_MAX;
    const level_case cases[] = {
        {1, 0, 0},
        {1.7, 0, 0},
        {0.5, 0, 0},          // -0.5 truncates to 0
        {3, 2, 2},
        {0, -1, top},         // -1 wraps in the unsigned build
        {-3, -4, top - 3},
        {-0.0, -1, top},
        {nan, INT32_MIN, top},
        {-nan, INT32_MIN, top},
        {inf, INT32_MIN, top},
        {-inf, INT32_MIN, top},
        {1e300, INT32_MIN, top},
        {-1e300, INT32_MIN, top},
        {2147483648.0, 2147483647, 2147483647u},
        {2147483649.0, INT32_MIN, 2147483648u},
        {-2147483647.0, INT32_MIN, top - 2147483647u},
        {-2147483647.5, INT32_MIN, top - 2147483647u},
        {-2147483648.0, INT32_MIN, top - 2147483648u},
        {9223372036854775808.0, INT32_MIN, 9223372036854775808u},
        {-9223372036854775808.0, INT32_MIN, 9223372036854775808u},
        {18446744073709551616.0, INT32_MIN, top},
        {-18446744073709551616.0, INT32_MIN, top},
    };
    for (const level_case& c : cases) {
        EXPECT_EQ(build_traits<int32_t>::level_index(c.level), c.x86) << c.level;
        EXPECT_EQ(build_traits<uint64_t>::level_index(c.level), c.x64) << c.level;
    }
}

std::vector<double> read_doubles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> v(b.size() / 8);
    std::memcpy(v.data(), b.data(), v.size() * 8);
    return v;
}

std::string scratch_file(const char* name) {
    return ::testing::TempDir() + name + std::to_string(getpid()) + ".bin";
}

template <class I>
class WriterKernels : public ::testing::Test {};
TYPED_TEST_SUITE(WriterKernels, index_types);

TYPED_TEST(WriterKernels, LevelStream) {
    using I = TypeParam;
    // Level 1: 2x2, columns {row 1}, {rows 0, 1}; level 2: 1x1 with one empty column.
    const I ir1[] = {1, 0, 1}, jc1[] = {0, 1, 3}, jc2[] = {0, 0};
    const double pr1[] = {5, 6, 7}, id1[] = {-1, -2};
    const csc_view<I> mats[] = {{2, 2, ir1, jc1, pr1}, {1, 1, nullptr, jc2, nullptr}};
    const vec_view<I> ids[] = {{2, id1}, {1, nullptr}};
    const double seq[] = {1, nan, 2, -5, 3, 1.5, 1, 2e10};
    const vec_view<I> levels{8, seq};
    std::vector<double> out(8, 0.0);
    const std::string path = scratch_file("level_stream");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_levels(out.data(), levels, I(2), ids, mats, f, path.c_str()));
    EXPECT_EQ(out, (std::vector<double>{1, 0, 0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(read_doubles(path), (std::vector<double>{3.14159, -2, 5, -1, 6, -2, 7}));
    std::remove(path.c_str());
}

TYPED_TEST(WriterKernels, SparseFile) {
    using I = TypeParam;
    // 3x3: columns {rows 0, 2}, {}, {row 1}.
    const I ir[] = {0, 2, 1}, jc[] = {0, 2, 2, 3};
    const double pr[] = {1, 2, 3}, ids[] = {7, 8, 9};
    const std::string path = scratch_file("sparse_file");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    I r = 99;
    EXPECT_TRUE(writemat(r, f, path.c_str(), I(3), ir, jc, pr, ids));
    EXPECT_EQ(r, I(2));
    EXPECT_EQ(read_doubles(path), (std::vector<double>{3.14159, 0, 2, 2, 3, 7, 9, 8, 1, 2, 3}));
    std::remove(path.c_str());
}

} // namespace
