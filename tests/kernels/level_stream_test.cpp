// The level conversion of both builds and the two writer kernels over both
// index types, on views of the test's own arrays.
#include "common/build_traits.hpp"
#include "exchange/level_stream.hpp"
#include "exchange/sparse_file.hpp"
#include "host/standin.hpp"
#include "kernels/index_types.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// ------------------------------------------- files longer than the output block

// A matrix of n columns, column j holding count(j) entries over m rows, rows
// ascending; values and ids distinct, so that any misplaced double shows.
template <class I>
struct test_matrix {
    I m, n;
    std::vector<I> ir, jc;
    std::vector<double> pr, ids;
    test_matrix(I rows, I cols, std::size_t (*count)(std::size_t), double tag) : m(rows), n(cols) {
        jc.push_back(0);
        for (I j = 0; j < n; ++j) {
            const std::size_t c = count(static_cast<std::size_t>(j));
            for (std::size_t k = 0; k < c; ++k) {
                ir.push_back(static_cast<I>(k * static_cast<std::size_t>(m) / c));
                pr.push_back(tag + double(pr.size()) * 0.5);
            }
            jc.push_back(static_cast<I>(ir.size()));
        }
        for (I i = 0; i < m; ++i)
            ids.push_back(-tag - double(i));
    }
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.data()}; }
};

// The stream a level sequence gives, built entry by entry, and the count of
// pairs of each entry: level l names matrix l-1 truncated toward zero.
template <class I>
std::vector<double> stream_reference(const std::vector<double>& seq, const std::vector<test_matrix<I>>& mats,
                                     std::vector<double>* counts = nullptr) {
    std::vector<double> v = {3.14159};
    std::vector<std::size_t> next(mats.size(), 0);
    for (double l : seq) {
        if (counts)
            counts->push_back(0);
        const double t = l - 1;
        if (!(t > -1.0) || !(t < double(mats.size())))
            continue;
        const std::size_t i = static_cast<std::size_t>(t);
        if (next[i] >= static_cast<std::size_t>(mats[i].n))
            continue;
        const std::size_t j = next[i]++;
        for (I p = mats[i].jc[j]; p < mats[i].jc[j + 1]; ++p) {
            v.push_back(mats[i].ids[static_cast<std::size_t>(mats[i].ir[p])]);
            v.push_back(mats[i].pr[p]);
        }
        if (counts)
            counts->back() = static_cast<double>(mats[i].jc[j + 1] - mats[i].jc[j]);
    }
    return v;
}

struct block_case {
    const char* what;
    std::size_t cols1, cols2;             // columns of the two levels
    std::size_t (*count1)(std::size_t);   // entries of column j
    std::size_t (*count2)(std::size_t);
    std::vector<double> (*sequence)(std::size_t, std::size_t);
};

std::vector<double> first_then_second(std::size_t n1, std::size_t n2) {
    std::vector<double> s(n1, 1.0);
    s.insert(s.end(), n2, 2.0);
    return s;
}

std::vector<double> interleaved(std::size_t n1, std::size_t n2) {
    std::vector<double> s;
    for (std::size_t k = 0; k < n1 || k < n2; ++k) {
        if (k < n1)
            s.push_back(1);
        s.push_back(3); // level C+1: nothing
        if (k < n2)
            s.push_back(2);
    }
    return s;
}

// The output block holds 32768 doubles: the magic makes every pair that
// reaches its end straddle it; columns longer than the block cross several.
const block_case block_cases[] = {
    {"single-entry columns, pairs across every block end", 50000, 1, [](std::size_t) -> std::size_t { return 1; },
     [](std::size_t) -> std::size_t { return 0; }, first_then_second},
    {"odd columns and empty ones, two levels interleaved", 9000, 7000,
     [](std::size_t j) -> std::size_t { return j % 5 == 0 ? 0 : 2 * (j % 7) + 1; },
     [](std::size_t j) -> std::size_t { return j % 3; }, interleaved},
    {"a column longer than two blocks between short ones", 3, 2,
     [](std::size_t j) -> std::size_t { return j == 1 ? 40001 : 3; },
     [](std::size_t j) -> std::size_t { return j == 0 ? 16383 : 16384; }, interleaved},
    {"a file a little above the stream's own buffer", 5, 3,
     [](std::size_t j) -> std::size_t { return 100 + j; }, [](std::size_t) -> std::size_t { return 7; },
     interleaved},
};

TYPED_TEST(WriterKernels, LevelStreamAcrossBlocks) {
    using I = TypeParam;
    for (const block_case& c : block_cases) {
        std::vector<test_matrix<I>> mats;
        mats.emplace_back(I(50000), static_cast<I>(c.cols1), c.count1, 1e6);
        mats.emplace_back(I(20000), static_cast<I>(c.cols2), c.count2, 2e6);
        const csc_view<I> views[] = {mats[0].view(), mats[1].view()};
        const vec_view<I> ids[] = {{mats[0].m, mats[0].ids.data()}, {mats[1].m, mats[1].ids.data()}};
        const std::vector<double> seq = c.sequence(c.cols1, c.cols2);
        const vec_view<I> levels{static_cast<I>(seq.size()), seq.data()};
        std::vector<double> out(seq.size(), 0.0);
        const std::string path = scratch_file("level_blocks");
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(write_levels(out.data(), levels, I(2), ids, views, f, path.c_str())) << c.what;
        const std::vector<double> expect = stream_reference(seq, mats);
        const std::vector<double> got = read_doubles(path);
        EXPECT_EQ(got.size(), expect.size()) << c.what;
        EXPECT_TRUE(got == expect) << c.what;
        double sum = 0;
        for (double o : out)
            sum += o;
        EXPECT_EQ(sum, double(expect.size() - 1) / 2) << c.what;
        std::remove(path.c_str());
    }
}

// Entries that name one level in a row take its columns one after another
// and are gathered as one run. Level 1 has six columns, the first three of
// 5461 entries: after the magic they fill the output block but for its last
// double, so that the next pair straddles the block's end. Runs end at
// entries that warn, name another level or C+1, or run out of columns.
struct run_case {
    const char* what;
    std::vector<double> sequence;
    std::vector<std::string> warnings;
};

const std::string oob = "level out of bounds", cob = "column out of bounds", nex = "matrices not exhausted";

const run_case run_cases[] = {
    {"a run that leaves one double of the block, then a level out of bounds", {1, 1, 1, 0, 1, 1, 1, 2, 2, 2},
     {oob}},
    {"a run that leaves one double of the block, then level C+1", {1, 1, 1, 3, 1, 1, 1, 2, 2, 2}, {}},
    {"a run into the second level and back", {1, 1, 1, 2, 2, 1, 1, 1, 2}, {}},
    {"level numbers that differ but name one level", {1, 1.5, 0.5, 1.999, 1, 1, 2.25, 2, 2.5}, {}},
    {"out-of-bounds levels inside runs", {1, nan, 1, -3, 1, 4, 1, 1, 1, 2, 1e300, 2, 2}, {oob, oob, oob, oob}},
    {"a run past the last column", {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2}, {cob, cob, cob, nex, nex}},
    {"a run that stops short of the last column", {1, 1, 1, 1, 2, 2, 2}, {nex}},
};

TYPED_TEST(WriterKernels, LevelStreamRuns) {
    using I = TypeParam;
    std::vector<test_matrix<I>> mats;
    mats.emplace_back(I(9000), I(6), [](std::size_t j) -> std::size_t { return j < 3 ? 5461 : (j == 4 ? 0 : 7); },
                      1e6);
    mats.emplace_back(I(300), I(3), [](std::size_t j) -> std::size_t { return 20 + j; }, 2e6);
    const csc_view<I> views[] = {mats[0].view(), mats[1].view()};
    const vec_view<I> ids[] = {{mats[0].m, mats[0].ids.data()}, {mats[1].m, mats[1].ids.data()}};
    for (const run_case& c : run_cases) {
        const vec_view<I> levels{static_cast<I>(c.sequence.size()), c.sequence.data()};
        std::vector<double> out(c.sequence.size(), 0.0), counts;
        const std::vector<double> expect = stream_reference(c.sequence, mats, &counts);
        const std::string path = scratch_file("level_runs");
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        standin::take_messages();
        EXPECT_TRUE(write_levels(out.data(), levels, I(2), ids, views, f, path.c_str())) << c.what;
        std::vector<std::string> warnings;
        for (const standin::message& m : standin::take_messages())
            if (m.warning)
                warnings.push_back(m.text);
        EXPECT_EQ(warnings, c.warnings) << c.what;
        EXPECT_EQ(out, counts) << c.what;
        const std::vector<double> got = read_doubles(path);
        EXPECT_EQ(got.size(), expect.size()) << c.what;
        EXPECT_TRUE(got == expect) << c.what;
        std::remove(path.c_str());
    }
}

// Doubles whose bits an arithmetic copy would change (negative zero, a NaN
// with a payload, subnormals, infinities) reach the file unchanged as ids
// and as values: in a file that keeps the stream's own buffer, and in one
// long enough for the output block, whose gather takes eight entries a step
// and the last ones singly.
TYPED_TEST(WriterKernels, LevelStreamKeepsTheBitsOfEveryDouble) {
    using I = TypeParam;
    uint64_t payload = 0x7FF800000000BEEFull;
    double nan_payload;
    std::memcpy(&nan_payload, &payload, 8);
    const double specials[8] = {-0.0, nan_payload, 4.9e-324, -inf, inf, -2.5e-310, 1.0, 0.0};
    for (const std::size_t cols : {std::size_t(4), std::size_t(100)}) {
        // cols columns over all 8 rows; row r has id specials[r], entry p the
        // value specials[(3p + 1) mod 8]
        std::vector<I> ir, jc = {0};
        std::vector<double> pr;
        for (std::size_t j = 0; j < cols; ++j) {
            for (I r = 0; r < 8; ++r) {
                ir.push_back(r);
                pr.push_back(specials[(3 * pr.size() + 1) % 8]);
            }
            jc.push_back(static_cast<I>(ir.size()));
        }
        const csc_view<I> mats[] = {{I(8), static_cast<I>(cols), ir.data(), jc.data(), pr.data()}};
        const vec_view<I> ids[] = {{I(8), specials}};
        const std::vector<double> seq(cols, 1.0);
        const vec_view<I> levels{static_cast<I>(cols), seq.data()};
        std::vector<double> out(cols, 0.0);
        std::vector<double> expect = {3.14159};
        for (std::size_t p = 0; p < pr.size(); ++p) {
            expect.push_back(specials[static_cast<std::size_t>(ir[p])]);
            expect.push_back(pr[p]);
        }
        const std::string path = scratch_file("level_bits");
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(write_levels(out.data(), levels, I(1), ids, mats, f, path.c_str())) << cols;
        const std::vector<double> got = read_doubles(path);
        ASSERT_EQ(got.size(), expect.size()) << cols;
        EXPECT_EQ(std::memcmp(got.data(), expect.data(), 8 * got.size()), 0) << cols;
        std::remove(path.c_str());
    }
}

// Column starts and row ids that end inside, at and across block ends; the
// values written straight behind them.
TYPED_TEST(WriterKernels, SparseFileAcrossBlocks) {
    using I = TypeParam;
    struct shape {
        std::size_t n;
        std::size_t (*count)(std::size_t);
    };
    const shape shapes[] = {
        {70000, [](std::size_t j) -> std::size_t { return j % 3; }},
        // 1 + (n + 1) + nnz = 65536: the row ids end exactly at a block end
        {1000, [](std::size_t j) -> std::size_t { return j < 534 ? 65 : 64; }},
        {2, [](std::size_t) -> std::size_t { return 50000; }},
        {600, [](std::size_t) -> std::size_t { return 1; }},
    };
    for (const shape& s : shapes) {
        const test_matrix<I> A(I(50000), static_cast<I>(s.n), s.count, 5e5);
        std::vector<double> expect = {3.14159};
        std::size_t most = 0;
        for (std::size_t j = 0; j <= s.n; ++j) {
            expect.push_back(static_cast<double>(A.jc[j]));
            if (j > 0)
                most = std::max(most, static_cast<std::size_t>(A.jc[j] - A.jc[j - 1]));
        }
        for (I i : A.ir)
            expect.push_back(A.ids[static_cast<std::size_t>(i)]);
        expect.insert(expect.end(), A.pr.begin(), A.pr.end());
        const std::string path = scratch_file("sparse_blocks");
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        I r = 0;
        EXPECT_TRUE(writemat(r, f, path.c_str(), A.n, A.ir.data(), A.jc.data(), A.pr.data(), A.ids.data())) << s.n;
        EXPECT_EQ(static_cast<std::size_t>(r), most) << s.n;
        const std::vector<double> got = read_doubles(path);
        EXPECT_EQ(got.size(), expect.size()) << s.n;
        EXPECT_TRUE(got == expect) << s.n;
        std::remove(path.c_str());
    }
}

} // namespace
