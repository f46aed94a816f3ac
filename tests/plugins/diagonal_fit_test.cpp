// diagonal_fit loaded as a plug-in file through the stand-in host.
#include "plugin_util.hpp"

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

using namespace plug;
using standin::triplet;

const double nan = std::numeric_limits<double>::quiet_NaN();

array example() { return standin::sparse(2, 2, {{0, 0, 2}, {1, 0, 1}, {1, 1, 3}}); }

struct refusal {
    const char* what;
    int nlhs;
    std::function<std::vector<array>()> inputs;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

std::vector<array> one(array a) {
    std::vector<array> v;
    v.push_back(std::move(a));
    return v;
}

const refusal refusals[] = {
    {"no inputs", 1, [] { return std::vector<array>{}; }, "One input required."},
    {"two inputs of the wrong kind and no output", 0, [] {
         std::vector<array> v = one(standin::str("A"));
         v.push_back(standin::str("B"));
         return v;
     }, "One input required."},
    {"no output", 0, [] { return one(example()); }, "One output required."},
    {"two outputs", 2, [] { return one(example()); }, "One output required."},
    {"two outputs and a full matrix", 2, [] { return one(standin::full(2, 2)); }, "One output required."},
    {"full matrix", 1, [] { return one(standin::full(2, 2, {1, 0, 0, 1})); }, "Sparse real dboule input required."},
    {"full non-square matrix", 1, [] { return one(standin::full(2, 3)); }, "Sparse real dboule input required."},
    {"complex matrix", 1, [] { return one(standin::sparse_complex(2, 2, {{0, 0, 1}})); },
     "Sparse real dboule input required."},
    {"logical matrix", 1, [] { return one(standin::sparse_logical(2, 2, {{0, 0, 1}})); },
     "Sparse real dboule input required."},
    {"char", 1, [] { return one(standin::str("A")); }, "Sparse real dboule input required."},
    {"two-by-three matrix", 1, [] { return one(standin::sparse(2, 3, {{0, 0, 1}})); }, "Square input required."},
};

class DiagonalFitRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(DiagonalFitRefusal, ShowsOnlyItsMessage) {
    const refusal& c = GetParam();
    std::vector<array> in = c.inputs();
    call_result r = run("diagonal_fit", c.nlhs, args(in));
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, DiagonalFitRefusal, ::testing::ValuesIn(refusals), case_name());

struct fit_case {
    const char* what;
    std::size_t n;
    std::vector<triplet> entries;
    std::vector<double> want;
};

TEST(DiagonalFit, ResultsAsIEEEDivisionGivesThem) {
    const fit_case cases[] = {
        {"example", 2, {{0, 0, 2}, {1, 0, 1}, {1, 1, 3}}, {0.4, 1.0 / 3}},
        {"identity", 2, {{0, 0, 1}, {1, 1, 1}}, {1, 1}},
        {"empty column", 2, {{0, 0, 2}}, {0.5, nan}},
        {"stored zeros", 2, {{0, 1, 0.0}, {1, 1, 0.0}, {0, 0, 1}}, {1, nan}},
        {"no diagonal", 2, {{1, 0, 5}, {0, 1, 5}}, {0, 0}},
        {"negative diagonal", 1, {{0, 0, -4}}, {-0.25}},
        // the square underflows in double; the extended range of the 32-bit build holds it
        {"tiny column", 1, {{0, 0, 1e-200}}, {x86 ? 1e200 : INFINITY}},
        {"zero by zero", 0, {}, {}},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.what);
        array A = standin::sparse(c.n, c.n, c.entries);
        call_result r = run("diagonal_fit", 1, {A.get()});
        EXPECT_TRUE(r.messages.empty());
        expect_clean(r);
        ASSERT_NE(r[0], nullptr);
        EXPECT_FALSE(mxIsSparse(r[0]));
        EXPECT_EQ(mxGetM(r[0]), c.n);
        EXPECT_EQ(mxGetN(r[0]), 1u);
        std::vector<double> m = standin::values(r[0]);
        ASSERT_EQ(m.size(), c.want.size());
        for (std::size_t i = 0; i < c.n; ++i) {
            if (std::isnan(c.want[i]))
                EXPECT_TRUE(std::isnan(m[i])) << i;
            else
                EXPECT_DOUBLE_EQ(m[i], c.want[i]) << i;
        }
    }
}

TEST(DiagonalFit, ThirtyTwoBitBuildRoundsOnceAtTheStore) {
    // 0.1 / (0.1^2 + 0.1^2 + 0.4^2): rounding every step gives ...547, the
    // extended evaluation ...558.
    array A = standin::sparse(3, 3, {{0, 0, 0.1}, {1, 0, 0.1}, {2, 0, 0.4}, {1, 1, 1}, {2, 2, 1}});
    call_result r = run("diagonal_fit", 1, {A.get()});
    std::vector<double> m = standin::values(r[0]);
    EXPECT_EQ(m[0], x86 ? 0.55555555555555558 : 0.55555555555555547);
}

TEST(DiagonalFit, RandomMatrixMatchesColumnFormula) {
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> val(-2, 2);
    const std::size_t n = 80;
    std::vector<double> d(n * n, 0.0);
    for (double& x : d)
        if (gen() % 8 == 0)
            x = val(gen);
    for (std::size_t i = 0; i < n; i += 3)
        d[i * n + i] = 1 + val(gen) * val(gen);
    array A = standin::sparse_from_dense(n, n, d);
    call_result r = run("diagonal_fit", 1, {A.get()});
    expect_clean(r);
    std::vector<double> m = standin::values(r[0]);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t k = 0; k < n; ++k)
            s += d[i * n + k] * d[i * n + k];
        const double want = d[i * n + i] / s;
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(m[i]));
        else
            EXPECT_NEAR(m[i], want, 4e-16 * std::fabs(want)) << i;
    }
}

TEST(DiagonalFit, OutputThatCannotBeMadeIsReported) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    array A = example();
    call_options o;
    o.fail_alloc_at = 1;
    call_result r = run("diagonal_fit", 1, {A.get()}, o);
    expect_refused(r, "Out of memory.");
}

} // namespace
