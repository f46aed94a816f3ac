// The two sparse reductions on views over plain arrays: the thresholded
// max-gather and the column-wise dot products.
#include "kernels/index_types.hpp"
#include "reductions/col_dots.hpp"
#include "reductions/strong_peak.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct entry {
    long row;
    double value;
};
using column = std::vector<entry>; // rows ascending

// A compressed-column matrix owned by the test, seen through a csc_view.
template <class I>
struct matrix {
    I m, n;
    std::vector<I> ir, jc;
    std::vector<double> pr;
    matrix(long rows, const std::vector<column>& cols) : m(I(rows)), n(I(cols.size())) {
        jc.push_back(0);
        for (const column& c : cols) {
            for (const entry& e : c) {
                ir.push_back(I(e.row));
                pr.push_back(e.value);
            }
            jc.push_back(I(ir.size()));
        }
    }
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.data()}; }
};

// Random m-by-n matrix: about a third of the slots stored, some of them
// stored zeros, tiny values or NaN.
std::vector<column> random_columns(std::mt19937& gen, long m, long n) {
    std::uniform_real_distribution<double> val(-2, 2);
    std::vector<column> cols(static_cast<std::size_t>(n));
    for (column& c : cols)
        for (long r = 0; r < m; ++r) {
            unsigned k = gen() % 30;
            if (k < 7)
                c.push_back({r, val(gen)});
            else if (k == 7)
                c.push_back({r, 0.0});
            else if (k == 8)
                c.push_back({r, 1e-20});
            else if (k == 9)
                c.push_back({r, nan});
        }
    return cols;
}

// ------------------------------------------------------------ strong_peak

template <class I>
class StrongPeak : public ::testing::Test {};
TYPED_TEST_SUITE(StrongPeak, index_types);

// The floor of each build, written out.
template <class I>
double floor_of() {
    return std::is_signed<I>::value ? -1e22 : -1.7976931348623157e308;
}

struct peak_case {
    const char* what;
    long m;
    std::vector<column> cols;
    std::vector<double> x;
    double threshold;
    std::vector<double> want; // NaN here stands for the build's floor
};

TYPED_TEST(StrongPeak, Table) {
    using I = TypeParam;
    const double T = 0.25;
    const peak_case cases[] = {
        {"magnitude exactly T is strong", 1, {{{0, T}}}, {5}, T, {5}},
        {"negative entry counts by magnitude", 1, {{{0, -0.5}}}, {5}, T, {5}},
        {"just below T is weak", 1, {{{0, std::nextafter(T, 0.0)}}}, {5}, T, {nan}},
        {"stored zero is weak", 1, {{{0, 0.0}}}, {5}, T, {nan}},
        {"negative zero is weak", 1, {{{0, -0.0}}}, {5}, T, {nan}},
        {"NaN entry is strong", 1, {{{0, nan}}}, {5}, T, {5}},
        {"infinite entry is strong", 1, {{{0, -inf}}}, {5}, T, {5}},
        {"largest over the strong entries of the row", 2,
         {{{0, 1}, {1, 1}}, {{0, 0.1}}, {{0, 1}, {1, 0.01}}, {{1, 3}}},
         {1, 9, 4, 2}, T, {4, 2}},
        {"x all negative gives the largest negative, not 0", 2,
         {{{0, 1}, {1, 1}}, {{0, 1}}, {{1, 1}}},
         {-7, -3, -5}, T, {-3, -5}},
        {"NaN in x never enters", 2, {{{0, 1}, {1, 1}}, {{0, 1}}}, {nan, 2}, T, {2, nan}},
        {"x at -inf leaves the floor", 1, {{{0, 1}}}, {-inf}, T, {nan}},
        {"x at +inf enters", 1, {{{0, 1}}, {{0, 1}}}, {inf, 3}, T, {inf}},
        {"row without entries keeps the floor", 3, {{{0, 1}, {2, 1}}}, {6}, T, {6, nan, 6}},
        {"no columns: every row at the floor", 3, {}, {}, T, {nan, nan, nan}},
        {"threshold 0 makes a stored zero strong", 1, {{{0, 0.0}}}, {5}, 0.0, {5}},
    };
    for (const peak_case& c : cases) {
        SCOPED_TRACE(c.what);
        matrix<I> A(c.m, c.cols);
        std::vector<double> y(std::size_t(c.m) + 1, 123.0); // one guard slot
        strong_peak<I>(y.data(), A.view(), c.x.data(), c.threshold, 1);
        for (std::size_t r = 0; r < std::size_t(c.m); ++r) {
            if (std::isnan(c.want[r]))
                EXPECT_EQ(y[r], floor_of<I>()) << "row " << r;
            else
                EXPECT_EQ(y[r], c.want[r]) << "row " << r;
        }
        EXPECT_EQ(y[std::size_t(c.m)], 123.0);
    }
}

TYPED_TEST(StrongPeak, NoRowsWritesNothing) {
    using I = TypeParam;
    matrix<I> A(0, {{}, {}});
    const double x[] = {1, 2};
    double y = 123.0;
    strong_peak<I>(&y, A.view(), x, 0.5, 1);
    EXPECT_EQ(y, 123.0);
}

// The threshold and floor of the build: 1e-5 is weak with the 32-bit threshold
// 0.01 and strong with the 64-bit threshold 2^-45.
TYPED_TEST(StrongPeak, BuildConstants) {
    using I = TypeParam;
    const bool narrow = std::is_signed<I>::value;
    EXPECT_EQ(build_traits<I>::peak_threshold, narrow ? 0.01 : 2.842170943040401e-14);
    EXPECT_EQ(build_traits<I>::peak_floor, narrow ? -1e22 : -DBL_MAX);
    matrix<I> A(3, {{{0, 1e-5}, {1, 0.01}, {2, 3e-14}}});
    const double x[] = {4};
    double y[3];
    strong_peak<I>(y, A.view(), x, build_traits<I>::peak_threshold, 1);
    EXPECT_EQ(y[0], narrow ? floor_of<I>() : 4.0);
    EXPECT_EQ(y[1], 4.0);
    EXPECT_EQ(y[2], narrow ? floor_of<I>() : 4.0);
}

TYPED_TEST(StrongPeak, RandomMatchesRowwiseReference) {
    using I = TypeParam;
    std::mt19937 gen(3);
    const long m = 37, n = 23;
    std::vector<column> cols = random_columns(gen, m, n);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x)
        v = std::uniform_real_distribution<double>(-10, 10)(gen);
    x[4] = nan;
    matrix<I> A(m, cols);
    const double T = 1e-3;
    std::vector<double> y(static_cast<std::size_t>(m));
    strong_peak<I>(y.data(), A.view(), x.data(), T, 1);
    for (long r = 0; r < m; ++r) {
        double best = floor_of<I>();
        for (long i = 0; i < n; ++i)
            for (const entry& e : cols[std::size_t(i)])
                if (e.row == r && !(std::fabs(e.value) < T) && x[std::size_t(i)] > best)
                    best = x[std::size_t(i)];
        EXPECT_EQ(y[std::size_t(r)], best) << "row " << r;
    }
}

// --------------------------------------------------------------- col_dots

template <class I>
class ColDots : public ::testing::Test {};
TYPED_TEST_SUITE(ColDots, index_types);

struct dots_case {
    const char* what;
    long m;
    std::vector<column> A, B;
    std::vector<double> want;
};

TYPED_TEST(ColDots, Table) {
    using I = TypeParam;
    const dots_case cases[] = {
        {"matching rows multiply and add", 4, {{{0, 1}, {2, 2}, {3, 3}}}, {{{0, 4}, {2, 5}, {3, 6}}}, {32}},
        {"only rows stored in both count", 5, {{{0, 1}, {1, 2}, {4, 3}}}, {{{1, 10}, {3, 20}, {4, 30}}}, {110}},
        {"rows that do not meet give 0", 4, {{{0, 1}, {2, 1}}}, {{{1, 1}, {3, 1}}}, {0}},
        {"A runs out first", 6, {{{0, 1}}}, {{{0, 2}, {3, 5}, {5, 7}}}, {2}},
        {"B runs out first", 6, {{{0, 2}, {3, 5}, {5, 7}}}, {{{5, 1}}}, {7}},
        {"empty column in either gives 0", 3, {{}, {{1, 4}}}, {{{1, 4}}, {}}, {0, 0}},
        {"stored zero against a value contributes 0", 3, {{{1, 0.0}, {2, 1}}}, {{{1, 9}, {2, 2}}}, {2}},
        {"stored zero against NaN gives NaN", 2, {{{0, 0.0}}}, {{{0, nan}}}, {nan}},
        {"NaN on a row missing from the other is not met", 2, {{{0, nan}, {1, 1}}}, {{{1, 3}}}, {3}},
        {"rows near the largest 32-bit index", 2147483647, {{{1, 2}, {2147483645, 7}, {2147483646, 3}}},
         {{{2147483644, 9}, {2147483646, 5}}}, {15}},
        {"several columns", 3, {{{0, 1}}, {{1, 2}, {2, 3}}, {{0, -1}}}, {{{0, 5}}, {{2, 4}}, {{0, -1}}}, {5, 12, 1}},
        // 1e16 - 1e16 + 1 = 1 in ascending row order; 1 first would be lost.
        {"products added in ascending row order", 3, {{{0, 1e16}, {1, -1e16}, {2, 1}}},
         {{{0, 1}, {1, 1}, {2, 1}}}, {1}},
    };
    for (const dots_case& c : cases) {
        SCOPED_TRACE(c.what);
        matrix<I> A(c.m, c.A), B(c.m, c.B);
        std::vector<double> out(c.want.size(), 0.0);
        col_dots<I>(out.data(), I(out.size()), A.view(), B.view(), 1);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (std::isnan(c.want[i]))
                EXPECT_TRUE(std::isnan(out[i])) << "column " << i;
            else
                EXPECT_EQ(out[i], c.want[i]) << "column " << i;
        }
    }
}

// The sum starts from +0.0, so a single product -0 gives +0.
TYPED_TEST(ColDots, SumStartsFromPositiveZero) {
    using I = TypeParam;
    matrix<I> A(1, {{{0, -0.0}}}), B(1, {{{0, 1}}});
    double out = 7;
    col_dots<I>(&out, I(1), A.view(), B.view(), 1);
    EXPECT_EQ(out, 0.0);
    EXPECT_FALSE(std::signbit(out));
}

// Only the first n columns are read: the column starts of the wider matrix
// end at column n here (a read beyond shows under the sanitizers).
TYPED_TEST(ColDots, ColumnsBeyondNAreNotRead) {
    using I = TypeParam;
    matrix<I> A(2, {{{0, 1}}, {{1, 2}}, {{0, 3}}}), B(2, {{{0, 4}}, {{1, 5}}, {{0, 6}}, {{0, 7}}, {{1, 8}}});
    std::vector<I> short_jc(B.jc.begin(), B.jc.begin() + 4);
    csc_view<I> Bv = B.view();
    Bv.jc = short_jc.data();
    std::vector<double> out(3, 0.0);
    col_dots<I>(out.data(), I(3), A.view(), Bv, 1);
    EXPECT_EQ(out, (std::vector<double>{4, 10, 18}));
}

TYPED_TEST(ColDots, NoRowsGivesZeros) {
    using I = TypeParam;
    matrix<I> A(0, {{}, {}}), B(0, {{}, {}});
    std::vector<double> out(2, 0.0);
    col_dots<I>(out.data(), I(2), A.view(), B.view(), 1);
    EXPECT_EQ(out, (std::vector<double>{0, 0}));
}

TYPED_TEST(ColDots, RandomMatchesDenseReference) {
    using I = TypeParam;
    std::mt19937 gen(5);
    const long m = 41, n = 29;
    std::vector<column> a = random_columns(gen, m, n), b = random_columns(gen, m, n);
    matrix<I> A(m, a), B(m, b);
    std::vector<double> out(std::size_t(n), 0.0);
    col_dots<I>(out.data(), I(n), A.view(), B.view(), 1);
    for (long i = 0; i < n; ++i) {
        std::vector<double> da(static_cast<std::size_t>(m)), db(static_cast<std::size_t>(m));
        std::vector<bool> sa(static_cast<std::size_t>(m)), sb(static_cast<std::size_t>(m));
        for (const entry& e : a[std::size_t(i)])
            da[std::size_t(e.row)] = e.value, sa[std::size_t(e.row)] = true;
        for (const entry& e : b[std::size_t(i)])
            db[std::size_t(e.row)] = e.value, sb[std::size_t(e.row)] = true;
        double sum = 0.0;
        for (long r = 0; r < m; ++r)
            if (sa[std::size_t(r)] && sb[std::size_t(r)])
                sum += da[std::size_t(r)] * db[std::size_t(r)];
        if (std::isnan(sum))
            EXPECT_TRUE(std::isnan(out[std::size_t(i)])) << "column " << i;
        else
            EXPECT_EQ(out[std::size_t(i)], sum) << "column " << i;
    }
}

} // namespace

namespace {

// Wide random inputs split among workers: the same bits for every worker
// count. x is tie-heavy and holds both zeros and NaNs, so the kept value of a
// row depends on the order in which its candidates are seen; some columns
// store their rows out of order, which the merge must take as one worker does.
template <class I>
class Reductions : public ::testing::Test {};
TYPED_TEST_SUITE(Reductions, index_types);

TYPED_TEST(Reductions, SameBitsForEveryWorkerCount) {
    using I = TypeParam;
    std::mt19937 gen(31);
    const long m = 3000, n = 2500;
    std::vector<column> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    for (long j = 0; j < n; ++j) {
        for (int k = 0; k < 40; ++k) {
            const long r = long(gen() % m);
            a[std::size_t(j)].push_back({r, k % 5 == 0 ? 1e-30 : double(int(gen() % 7) - 3)});
            if (gen() % 2)
                b[std::size_t(j)].push_back({r, double(int(gen() % 5) - 2)});
        }
        for (int k = 0; k < 10; ++k)
            b[std::size_t(j)].push_back({long(gen() % m), 1.5});
        auto by_row = [](const entry& p, const entry& q) { return p.row < q.row; };
        if (j % 17 != 0) {
            std::sort(a[std::size_t(j)].begin(), a[std::size_t(j)].end(), by_row);
            std::sort(b[std::size_t(j)].begin(), b[std::size_t(j)].end(), by_row);
        }
    }
    const matrix<I> A(m, a), B(m, b);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) {
        const unsigned k = gen() % 12;
        v = k == 0 ? nan : k == 1 ? 0.0 : k == 2 ? -0.0 : double(int(gen() % 4));
    }
    auto bits = [](const std::vector<double>& v) {
        std::vector<uint64_t> u(v.size());
        std::memcpy(u.data(), v.data(), v.size() * sizeof(double));
        return u;
    };
    std::vector<double> peak1(static_cast<std::size_t>(m)), dots1(static_cast<std::size_t>(n), 0.0);
    strong_peak<I>(peak1.data(), A.view(), x.data(), 0.5, 1);
    col_dots<I>(dots1.data(), I(n), A.view(), B.view(), 1);
    for (unsigned workers : {2u, 3u, 7u}) {
        std::vector<double> peak(static_cast<std::size_t>(m), -7), dots(static_cast<std::size_t>(n), 0.0);
        strong_peak<I>(peak.data(), A.view(), x.data(), 0.5, workers);
        col_dots<I>(dots.data(), I(n), A.view(), B.view(), workers);
        EXPECT_EQ(bits(peak), bits(peak1)) << workers << " workers";
        EXPECT_EQ(bits(dots), bits(dots1)) << workers << " workers";
    }
}

} // namespace

namespace {

// The split of strong_peak over workers, on shapes that stress it: rows near
// the diagonal (most entries at home), rows anywhere, every entry in one row,
// wide and tall matrices, empty columns and one column holding most entries,
// a few columns far apart.
// x holds only +0, -0, NaN and values below 0, so the kept value of a row is
// most often a zero whose sign is that of the first zero in column order.
struct split_case {
    const char* what;
    long m, n;
    std::function<long(std::mt19937&, long col, int k)> row;  // row of the k-th entry of a column
    std::function<int(long col)> entries;                   // stored entries of a column
    bool unsorted = false;                                  // rows kept in the order drawn
};

template <class I>
class StrongPeakSplit : public ::testing::Test {};
TYPED_TEST_SUITE(StrongPeakSplit, index_types);

TYPED_TEST(StrongPeakSplit, SameBitsAsOneWorker) {
    using I = TypeParam;
    const split_case cases[] = {
        {"banded", 4000, 4000, [](std::mt19937& g, long j, int) { return std::max(0L, std::min(3999L, j - 20 + long(g() % 41))); },
         [](long) { return 8; }},
        {"rows anywhere", 3000, 3000, [](std::mt19937& g, long, int) { return long(g() % 3000); }, [](long) { return 8; }},
        {"every entry in one row", 500, 3000, [](std::mt19937&, long, int) { return 123L; }, [](long) { return 3; }},
        {"wide", 40, 20000, [](std::mt19937& g, long, int) { return long(g() % 40); }, [](long) { return 2; }},
        {"tall", 100000, 300, [](std::mt19937& g, long, int) { return long(g() % 100000); }, [](long) { return 60; }},
        {"empty columns and one long column", 5000, 2000, [](std::mt19937& g, long, int) { return long(g() % 5000); },
         [](long j) { return j == 1500 ? 9000 : j % 3 == 0 ? 0 : 4; }},
        // Zones of about 2^20 rows leave a candidate 12 to 13 bits for its
        // column, so columns 9000 apart are beyond a chunk's reach; the rows
        // repeat, so every row has candidates on both sides of each jump.
        {"tall, a few columns far apart", 1L << 21, 200000,
         [](std::mt19937& g, long, int k) { return k % 2 ? (1L << 21) - 1 - long(g() % 3) : long(g() % 50) * 40000; },
         [](long j) { return j % 9000 < 3 ? 4 : 0; }},
        // Zones of more than 2^16 rows are cut into several blocks; rows on
        // and next to multiples of 2^16 and of the 128-row buckets, near the
        // diagonal or anywhere.
        {"rows at block edges", 400000, 4000,
         [](std::mt19937& g, long j, int k) {
             const long edge = k % 2 ? long(g() % 7) << 16 : (j * 100 / 128 + long(g() % 3)) * 128;
             return std::max(0L, std::min(399999L, edge + long(g() % 3) - 1));
         },
         [](long) { return 6; }},
        // Columns near the diagonal whose first and last rows lie at home and
        // a middle row far away.
        {"rows out of order", 4000, 4000,
         [](std::mt19937& g, long j, int k) {
             return k == 2 ? long(g() % 4000) : std::max(0L, std::min(3999L, j - 10 + long(g() % 21)));
         },
         [](long) { return 5; }, true},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 gen(17);
        std::vector<column> cols(static_cast<std::size_t>(c.n));
        for (long j = 0; j < c.n; ++j) {
            column& col = cols[std::size_t(j)];
            for (int k = 0; k < c.entries(j); ++k) {
                const entry e{c.row(gen, j, k), gen() % 6 == 0 ? 1e-30 : 1.0};
                if (std::none_of(col.begin(), col.end(), [&](const entry& q) { return q.row == e.row; }))
                    col.push_back(e);
            }
            if (!c.unsorted)
                std::sort(col.begin(), col.end(), [](const entry& p, const entry& q) { return p.row < q.row; });
        }
        const matrix<I> A(c.m, cols);
        std::vector<double> x(static_cast<std::size_t>(c.n));
        for (double& v : x) {
            const unsigned k = gen() % 8;
            v = k < 3 ? 0.0 : k < 6 ? -0.0 : k == 6 ? nan : -1.0;
        }
        std::vector<double> one(static_cast<std::size_t>(c.m));
        strong_peak<I>(one.data(), A.view(), x.data(), 0.5, 1);
        for (unsigned workers : {2u, 3u, 7u, 16u, 64u}) {
            std::vector<double> y(static_cast<std::size_t>(c.m), 5.0);
            strong_peak<I>(y.data(), A.view(), x.data(), 0.5, workers);
            ASSERT_EQ(std::memcmp(y.data(), one.data(), y.size() * sizeof(double)), 0) << workers << " workers";
        }
    }
}

// Thread creation failing for chosen calls: the team is smaller than the
// split, and its members take the missing workers' parts.
std::atomic<unsigned> peak_spawns{0};
unsigned peak_fail_mask = 0;  // bit c set: call c fails

int peak_flaky_spawn(pthread_t* t, const pthread_attr_t* attr, void* (*f)(void*), void* arg) {
    const unsigned c = peak_spawns.fetch_add(1);
    if (c < 32 && ((peak_fail_mask >> c) & 1u))
        return 11;
    return pthread_create(t, attr, f, arg);
}

TYPED_TEST(StrongPeakSplit, SmallerTeamSameBits) {
    using I = TypeParam;
    std::mt19937 gen(5);
    const long m = 3000, n = 3000;
    std::vector<column> cols(static_cast<std::size_t>(n));
    for (column& col : cols) {
        for (int k = 0; k < 8; ++k)
            col.push_back({long(gen() % m), 1.0});
        std::sort(col.begin(), col.end(), [](const entry& p, const entry& q) { return p.row < q.row; });
        col.erase(std::unique(col.begin(), col.end(), [](const entry& p, const entry& q) { return p.row == q.row; }),
                  col.end());
    }
    const matrix<I> A(m, cols);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x)
        v = gen() % 2 ? 0.0 : -0.0;
    std::vector<double> one(static_cast<std::size_t>(m));
    strong_peak<I>(one.data(), A.view(), x.data(), 0.5, 1);
    for (unsigned mask : {0x3fu, 0x15u, 0x20u}) {
        SCOPED_TRACE(mask);
        peak_spawns = 0;
        peak_fail_mask = mask;
        std::vector<double> y(static_cast<std::size_t>(m), 5.0);
        strong_peak<I>(y.data(), A.view(), x.data(), 0.5, 7, peak_flaky_spawn);
        EXPECT_EQ(peak_spawns.load(), 6u);
        EXPECT_EQ(std::memcmp(y.data(), one.data(), y.size() * sizeof(double)), 0);
    }
}

} // namespace
