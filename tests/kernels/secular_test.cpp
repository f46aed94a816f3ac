// The secular-equation root solver: sum_3, rat_root, round_n and the driver.
#include "kernels/index_types.hpp"
#include "kernels/secular_reference.hpp"
#include "secular/secular_roots.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

template <class I>
class Secular : public ::testing::Test {};
TYPED_TEST_SUITE(Secular, index_types);

template <class I>
constexpr bool extended() {
    return std::is_same<typename build_traits<I>::eval_real, long double>::value;
}

// Each case's three orders of addition give different doubles; only the
// order that pairs the two terms of equal sign gives 1e16 - 2.
TYPED_TEST(Secular, Sum3AddsTheTwoTermsOfEqualSignFirst) {
    using I = TypeParam;
    struct sum_case {
        double a, b, c;
    };
    const sum_case cases[] = {
        {-1, -1, 1e16}, // a and b
        {-1, 1e16, -1}, // a and c
        {1e16, -1, -1}, // b and c
    };
    for (const sum_case& s : cases)
        EXPECT_EQ(sum_3<I>(s.a, s.b, s.c), 9999999999999998.0) << s.a << " " << s.b << " " << s.c;
    EXPECT_EQ(sum_3<I>(0.0, -0.0, 5), 5);
    EXPECT_TRUE(std::isnan(sum_3<I>(nan, 1, 1)));
    EXPECT_TRUE(std::isnan(sum_3<I>(1, 1, nan)));
    // The whole sum is one expression: the 32-bit build keeps 1e16 + 1 exact.
    EXPECT_EQ(sum_3<I>(1e16, 1, -1e16), extended<I>() ? 1.0 : 0.0);
}

TYPED_TEST(Secular, RatRootTable) {
    using I = TypeParam;
    struct root_case {
        double a, b, c, e, want;
    };
    // a x^2 + b x - c = 0, the root of sign e.
    const root_case cases[] = {
        {1, 1, 2, 1, 1},   {1, 1, 2, -1, -2}, {2, 0, 8, 1, 2},   {2, 0, 8, -1, -2},
        {1, 3, 0, 1, 0},   {1, 3, 0, -1, -3}, {4, -4, 3, 1, 1.5}, {4, -4, 3, -1, -0.5},
    };
    for (const root_case& r : cases)
        EXPECT_EQ(rat_root<I>(r.a, r.b, r.c, r.e), r.want) << r.a << " " << r.b << " " << r.c << " " << r.e;
    // The small root of a badly scaled pair keeps its relative accuracy
    // (x = 2 / (1e8 + sqrt(1e16 + 4)) = 1e-8 - 1e-24 to double precision).
    EXPECT_NEAR(rat_root<I>(1, 1e8, 1, 1), 1e-8, 2 * eps * 1e-8);
    EXPECT_NEAR(rat_root<I>(1, -1e8, 1, -1), -1e-8, 2 * eps * 1e-8);
    EXPECT_EQ(rat_root<I>(1, 1e8, 1, -1), -1e8);
    EXPECT_TRUE(std::isnan(rat_root<I>(1, nan, 1, 1)));
    EXPECT_TRUE(std::isnan(rat_root<I>(1, nan, 1, -1)));
}

TYPED_TEST(Secular, RoundNTable) {
    using I = TypeParam;
    struct n_case {
        double x;
        int32_t want;
    };
    const n_case cases[] = {
        {2.5, 3},
        {2.49, 2},
        {0.4, 0},
        {-3, -2},
        {1, 1},
        {nan, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {1e10, INT32_MIN},
        {-1e10, INT32_MIN},
        {2147483647.4, INT32_MAX},
        {2147483647.5, INT32_MIN},
        {-2147483648.6, INT32_MIN}, // -2147483648.1 truncates to INT32_MIN itself
        {-2147483647.9, -2147483647},
        {-2147483649.5, INT32_MIN},
    };
    for (const n_case& c : cases)
        EXPECT_EQ(round_n<I>(c.x), c.want) << c.x;
    // The largest double below 0.5: x + 0.5 rounds up to 1 in double, and is
    // kept below 1 in extended precision.
    EXPECT_EQ(round_n<I>(0.49999999999999994), extended<I>() ? 0 : 1);
}

struct problem {
    std::vector<double> d, v; // d(0..n+1), v(0..n)
    int32_t n() const { return static_cast<int32_t>(v.size()) - 1; }
};

template <class I>
void solve(const problem& p, std::vector<double>& roots, std::vector<double>& w, unsigned workers = 1) {
    roots.assign(p.v.size(), -7);
    w.assign(p.v.size(), -7);
    secular_roots<I>(roots.data(), w.data(), p.d.data(), p.v.data(), p.n(), workers);
}

TYPED_TEST(Secular, SmallCases) {
    using I = TypeParam;
    struct small_case {
        const char* what;
        problem p;
        std::vector<double> roots, w;
        double ulps; // tolerance, in units of eps times the largest root
    };
    const double s5 = std::sqrt(5.0);
    const small_case cases[] = {
        {"one pole", {{9, 2, 9}, {1, 1}}, {(3 - s5) / 2, (3 + s5) / 2},
         {std::sqrt((5 + s5) / 10), std::sqrt((5 - s5) / 10)}, 2},
        // The bounds are the roots; the convergence test comes first.
        {"roots on the bounds", {{9, 0, 9}, {0, 1}}, {-1, 1}, {std::sqrt(0.5), std::sqrt(0.5)}, 2},
        // Equal poles: the empty bracket gives the pole with w = 0; the other
        // roots are those of the pole pair merged (coupling sqrt(2)).
        {"equal poles", {{0, 1, 1, 0}, {1, 1, 1}}, {1 - std::sqrt(2.0), 1, 1 + std::sqrt(2.0)},
         {std::sqrt(0.5), 0, std::sqrt(0.5)}, 4},
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> r, w;
        solve<I>(c.p, r, w);
        const double scale = std::fabs(c.roots.back()) * eps * c.ulps;
        for (std::size_t j = 0; j < r.size(); ++j) {
            EXPECT_NEAR(r[j], c.roots[j], scale) << j;
            EXPECT_NEAR(w[j], c.w[j], c.ulps * eps) << j;
            if (c.w[j] == 0) {
                EXPECT_EQ(w[j], 0) << j;
            }
        }
    }
}

TYPED_TEST(Secular, EmptyOrReversedBracketGivesItsLowerEnd) {
    using I = TypeParam;
    std::vector<double> r, w;
    solve<I>({{0, 1, 1, 1, 3, 0}, {0.5, 1, 1, 1, 1}}, r, w);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(w[2], 0);
    solve<I>({{0, 3, 1, 0}, {0, 1, 1}}, r, w);
    EXPECT_EQ(r[1], 3);
    EXPECT_EQ(w[1], 0);
}

TYPED_TEST(Secular, PlaceholdersOfDAreNotRead) {
    using I = TypeParam;
    problem p{{0, -1.3, 0.2, 0.7, 2.9, 0}, {0.3, 0.9, -0.45, 1.7, 0.05}};
    std::vector<double> r1, w1, r2, w2;
    solve<I>(p, r1, w1);
    p.d.front() = nan;
    p.d.back() = -inf;
    solve<I>(p, r2, w2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(w1, w2);
}

// The results of each build, bit for bit: the 32-bit build's extended
// precision with every stored value rounded to double does not depend on how
// the compiler keeps values in registers.
TYPED_TEST(Secular, ResultsOfEachBuildBitForBit) {
    using I = TypeParam;
    const problem p{{0, -1.3, 0.2, 0.7, 2.9, 0}, {0.3, 0.9, -0.45, 1.7, 0.05}};
    const std::vector<double> roots64 = {-0x1.00d5da66ccd89p+1, -0x1.602ff6a239f9p-1, 0x1.e32c0f1176944p-3,
                                         0x1.2d922e11a86c8p+1, 0x1.73834f7301e76p+1};
    const std::vector<double> w64 = {0x1.24be8f144bc92p-1, 0x1.cdb1f2a6eeebbp-2, 0x1.389caf5cfcedp-4,
                                     0x1.5bdad16bd205ap-1, 0x1.8fc13b2d22a81p-5};
    const std::vector<double> roots32 = {-0x1.00d5da66ccd8ap+1, -0x1.602ff6a239f91p-1, 0x1.e32c0f1176944p-3,
                                         0x1.2d922e11a86c8p+1, 0x1.73834f7301e76p+1};
    const std::vector<double> w32 = {0x1.24be8f144bc92p-1, 0x1.cdb1f2a6eeebcp-2, 0x1.389caf5cfcedp-4,
                                     0x1.5bdad16bd205cp-1, 0x1.8fc13b2d22a81p-5};
    std::vector<double> r, w;
    solve<I>(p, r, w);
    EXPECT_EQ(r, extended<I>() ? roots32 : roots64);
    EXPECT_EQ(w, extended<I>() ? w32 : w64);
}

// Data that the arithmetic cannot carry: every root ends, as NaN with w = 0
// or as a point of its bracket with w in [0, 1].
TYPED_TEST(Secular, NonFiniteOrOverflowingDataEndEveryRoot) {
    using I = TypeParam;
    struct bad_case {
        const char* what;
        problem p;
        bool all_nan;
    };
    const bad_case cases[] = {
        {"NaN coupling", {{0, 1, 2, 0}, {0, nan, 1}}, true},
        {"NaN alpha", {{0, 1, 2, 0}, {nan, 1, 1}}, true},
        {"NaN pole", {{0, nan, 2, 0}, {0, 1, 1}}, false},
        {"infinite pole", {{0, 1, inf, 0}, {0, 1, 1}}, false},
        {"infinite coupling", {{0, 1, 2, 0}, {0, inf, 1}}, false},
        {"infinite alpha", {{0, 1, 2, 0}, {-inf, 1, 1}}, false},
        {"overflowing couplings", {{0, -1, 1, 0}, {0, 1e200, 1e200}}, false},
        {"poles closer than the couplings can resolve", {{0, 1e-300, 2e-300, 3e-300, 0}, {0, 1e12, 1e12, 1e12}},
         false},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> r, w;
        solve<I>(c.p, r, w);
        for (std::size_t j = 0; j < r.size(); ++j) {
            if (std::isnan(r[j]) || c.all_nan) {
                EXPECT_TRUE(std::isnan(r[j])) << j;
                EXPECT_EQ(w[j], 0) << j;
            } else {
                EXPECT_TRUE(w[j] >= 0 && w[j] <= 1) << j << " " << w[j];
            }
        }
    }
}

// Random arrowhead matrices: the roots interlace with the poles, and the
// invariants of the matrix hold (trace, Frobenius norm, and the first row of
// the orthogonal eigenvector matrix of unit length).
TYPED_TEST(Secular, RandomArrowheadsKeepTheMatrixInvariants) {
    using I = TypeParam;
    std::mt19937_64 gen(42);
    std::normal_distribution<double> N;
    struct shape {
        int n;
        double spread;   // of the poles around 1
        double coupling; // scale of the couplings
    };
    const shape shapes[] = {{1, 1, 1}, {2, 1, 1}, {7, 1, 1}, {60, 1, 1}, {200, 1, 1},
                            {60, 1e-9, 1}, {60, 1, 1e-7}, {200, 1e-6, 1e-3}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.n);
        problem p;
        p.d.assign(s.n + 2, 0);
        p.v.assign(s.n + 1, 0);
        for (int i = 1; i <= s.n; ++i)
            p.d[i] = 1 + s.spread * N(gen);
        std::sort(p.d.begin() + 1, p.d.begin() + s.n + 1);
        p.v[0] = N(gen);
        for (int i = 1; i <= s.n; ++i)
            p.v[i] = s.coupling * N(gen);
        std::vector<double> r, w;
        solve<I>(p, r, w);

        double trace = p.v[0], frob = p.v[0] * p.v[0], norm = std::fabs(p.v[0]);
        for (int i = 1; i <= s.n; ++i) {
            trace += p.d[i];
            frob += p.d[i] * p.d[i] + 2 * p.v[i] * p.v[i];
            norm = std::max(norm, std::fabs(p.d[i]) + std::fabs(p.v[i]));
        }
        norm += std::fabs(p.v[0]);
        double sum = 0, sum2 = 0, ww = 0;
        for (int j = 0; j <= s.n; ++j) {
            if (j >= 1) {
                EXPECT_GE(r[j], p.d[j]) << j;
            }
            if (j < s.n) {
                EXPECT_LE(r[j], p.d[j + 1]) << j;
            }
            sum += r[j];
            sum2 += r[j] * r[j];
            ww += w[j] * w[j];
        }
        const double tol = 8 * (s.n + 1) * eps * norm;
        EXPECT_NEAR(sum, trace, tol);
        EXPECT_NEAR(sum2, frob, tol * norm);
        EXPECT_NEAR(ww, 1, 8 * (s.n + 1) * eps);
    }
}

// Poles 0.05 to 1 apart, clustered poles and small couplings: every root
// within a few eps of the matrix norm, and every first component within 64
// eps and 1e-10 relative of the __float128 reference.
TYPED_TEST(Secular, FirstComponentsMatchAHighPrecisionReference) {
    using I = TypeParam;
    using secular_reference::Q;
    std::mt19937_64 gen(8);
    std::normal_distribution<double> N;
    std::uniform_real_distribution<double> gap(0.05, 1.0);
    struct shape {
        const char* what;
        int kind; // 0: gaps 0.05 to 1, 1: clustered within 1e-8, 2: normal poles
        double coupling;
        double centre; // of the poles and alpha
    };
    // Far from zero, the roots next to alpha have lam - alpha many orders
    // below lam, which f must carry to the offset's last places.
    const shape shapes[] = {{"gaps, couplings 1", 0, 1, 0},
                            {"gaps, couplings 1e-2", 0, 1e-2, 0},
                            {"gaps, couplings 1e-4", 0, 1e-4, 0},
                            {"gaps, couplings 1e-6", 0, 1e-6, 0},
                            {"clustered poles", 1, 1, 0},
                            {"normal poles, couplings 1e-4", 2, 1e-4, 0},
                            {"normal poles at 1000, couplings 1e-4", 2, 1e-4, 1000}};
    const int n = 150;
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        problem p;
        p.d.assign(n + 2, 0);
        p.v.assign(n + 1, 0);
        for (int i = 1; i <= n; ++i)
            p.d[i] = s.kind == 0 ? (i == 1 ? s.centre - 30.0 : p.d[i - 1]) + gap(gen)
                     : s.kind == 1 ? 1 + 1e-8 * N(gen)
                                   : s.centre + N(gen);
        std::sort(p.d.begin() + 1, p.d.begin() + n + 1);
        p.v[0] = s.centre + N(gen);
        for (int i = 1; i <= n; ++i)
            p.v[i] = s.coupling * N(gen);
        std::vector<double> r, w;
        solve<I>(p, r, w);

        double alpha = p.v[0], sum = 0, lower = alpha, upper = alpha;
        for (int i = 1; i <= n; ++i) {
            sum += std::fabs(p.v[i]);
            lower = std::min(lower, p.d[i] - std::fabs(p.v[i]));
            upper = std::max(upper, p.d[i] + std::fabs(p.v[i]));
        }
        lower = std::min(lower, alpha - sum);
        upper = std::max(upper, alpha + sum);
        const double norm = std::max(std::fabs(lower), std::fabs(upper));
        const secular_reference::rational f{p.d.data(), p.v.data(), n, true, alpha, 0};
        for (int j = 0; j <= n; ++j) {
            const double lo = j == 0 ? lower : p.d[j], hi = j == n ? upper : p.d[j + 1];
            Q wq;
            const Q x = secular_reference::reference(f, lo, hi, r[j], &wq);
            EXPECT_LE(double(secular_reference::qabs(Q(r[j]) - x)), 4 * eps * norm) << "root " << j;
            const double err = double(secular_reference::qabs(Q(w[j]) - wq));
            EXPECT_LE(err, 64 * eps) << "root " << j << ", w " << w[j];
            EXPECT_LE(err, 1e-10 * double(wq)) << "root " << j << ", w " << w[j];
        }
    }
}

// The roots split among workers: the same bits for every worker count.
TYPED_TEST(Secular, SameBitsForEveryWorkerCount) {
    using I = TypeParam;
    std::mt19937_64 gen(9);
    std::normal_distribution<double> N;
    const int n = 400;
    problem p;
    p.d.assign(n + 2, 0);
    p.v.assign(n + 1, 0);
    for (int i = 1; i <= n; ++i)
        p.d[i] = N(gen);
    std::sort(p.d.begin() + 1, p.d.begin() + n + 1);
    for (int i = 0; i <= n; ++i)
        p.v[i] = (i % 3 == 0 ? 1e-5 : 1) * N(gen);
    std::vector<double> r1, w1;
    solve<I>(p, r1, w1, 1);
    for (unsigned workers : {2u, 3u, 7u}) {
        std::vector<double> r, w;
        solve<I>(p, r, w, workers);
        EXPECT_EQ(0, std::memcmp(r.data(), r1.data(), r.size() * sizeof(double))) << workers << " workers";
        EXPECT_EQ(0, std::memcmp(w.data(), w1.data(), w.size() * sizeof(double))) << workers << " workers";
    }
}

} // namespace
