// galerkin_product loaded as a plug-in file through the stand-in host: its
// refusals in order, the product against a dense reference, and the paths of
// exhausted memory in the 64-bit builds.
#include "plugin_util.hpp"

#include <cmath>
#include <functional>
#include <random>

namespace {

using namespace plug;
using standin::triplet;
using list = std::vector<const mxArray*>;

struct inputs {
    // 1D Laplacian of 4 points and two aggregates
    array A = standin::sparse(4, 4, {{0, 0, 2}, {1, 0, -1}, {0, 1, -1}, {1, 1, 2}, {2, 1, -1}, {1, 2, -1},
                                      {2, 2, 2}, {3, 2, -1}, {2, 3, -1}, {3, 3, 2}});
    array P = standin::sparse(4, 2, {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {3, 1, 1}});
    list get() const { return {A.get(), P.get()}; }
};

struct refusal {
    const char* what;
    int nlhs;
    std::function<list(inputs&)> arguments;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class GalerkinRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(GalerkinRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    inputs in;
    call_result r = run("galerkin_product", GetParam().nlhs, GetParam().arguments(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
}

const refusal refusals[] = {
    {"no inputs", 1, [](inputs&) { return list{}; }, "Two inputs required."},
    {"one input", 1, [](inputs& in) { return list{in.A.get()}; }, "Two inputs required."},
    {"three inputs", 1, [](inputs& in) { return list{in.A.get(), in.P.get(), in.P.get()}; },
     "Two inputs required."},
    {"two outputs", 2, [](inputs& in) { return in.get(); }, "One output expected."},
    {"full A", 1, [](inputs& in) { in.A = standin::full(4, 4); return in.get(); },
     "First input not a sparse real double matrix."},
    {"complex A", 1, [](inputs& in) { in.A = standin::sparse_complex(4, 4, {{0, 0, 1}}); return in.get(); },
     "First input not a sparse real double matrix."},
    {"logical A", 1, [](inputs& in) { in.A = standin::sparse_logical(4, 4, {{0, 0, 1}}); return in.get(); },
     "First input not a sparse real double matrix."},
    {"char P", 1, [](inputs& in) { in.P = standin::str("P"); return in.get(); },
     "Second input not a sparse real double matrix."},
    {"logical P", 1, [](inputs& in) { in.P = standin::sparse_logical(4, 2, {{0, 0, 1}}); return in.get(); },
     "Second input not a sparse real double matrix."},
    {"full P before a non-square A", 1, [](inputs& in) {
         in.A = standin::sparse(4, 3, {});
         in.P = standin::full(4, 2);
         return in.get();
     }, "Second input not a sparse real double matrix."},
    {"4x3 A", 1, [](inputs& in) { in.A = standin::sparse(4, 3, {}); return in.get(); },
     "First input not a square matrix."},
    {"P of 5 rows", 1, [](inputs& in) { in.P = standin::sparse(5, 2, {}); return in.get(); },
     "Second input rows differ from the order of the first."},
};

INSTANTIATE_TEST_SUITE_P(Table, GalerkinRefusal, ::testing::ValuesIn(refusals), case_name());

TEST(Galerkin, AggregatesOfA1DLaplacian) {
    inputs in;
    call_result r = run("galerkin_product", 1, in.get());
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    EXPECT_TRUE(mxIsSparse(r[0]));
    EXPECT_EQ(mxGetM(r[0]), 2u);
    EXPECT_EQ(mxGetN(r[0]), 2u);
    EXPECT_EQ(standin::dense(r[0]), (std::vector<double>{2, -1, -1, 2}));
}

TEST(Galerkin, NoOutputRequestedFillsTheFirstSlot) {
    inputs in;
    call_result r = run("galerkin_product", 0, in.get());
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::dense(r[0]), (std::vector<double>{2, -1, -1, 2}));
}

// Random symmetric A (n-by-n) and P (n-by-nc) as entries and as dense arrays.
void random_pair(std::mt19937& gen, std::size_t n, std::size_t nc, std::vector<triplet>& A,
                 std::vector<triplet>& P, std::vector<double>& Ad, std::vector<double>& Pd) {
    std::uniform_real_distribution<double> u(-1, 1), coin(0, 1);
    Ad.assign(n * n, 0.0);
    Pd.assign(n * nc, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        Ad[i * n + i] = 4;
        for (std::size_t j = i + 1; j < n; ++j)
            if (coin(gen) < 0.05)
                Ad[j * n + i] = Ad[i * n + j] = u(gen);
        Pd[(gen() % nc) * n + i] = u(gen);
        Pd[(gen() % nc) * n + i] = u(gen);
    }
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (Ad[j * n + i] != 0)
                A.push_back({i, j, Ad[j * n + i]});
    for (std::size_t j = 0; j < nc; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (Pd[j * n + i] != 0)
                P.push_back({i, j, Pd[j * n + i]});
}

TEST(Galerkin, RandomProductMatchesDenseAndIsSymmetric) {
    std::mt19937 gen(3);
    const std::size_t n = 200, nc = 60;
    std::vector<triplet> At, Pt;
    std::vector<double> Ad, Pd;
    random_pair(gen, n, nc, At, Pt, Ad, Pd);
    array A = standin::sparse(n, n, At), P = standin::sparse(n, nc, Pt);
    call_result r = run("galerkin_product", 1, {A.get(), P.get()});
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    const std::vector<double> got = standin::dense(r[0]);
    for (std::size_t j = 0; j < nc; ++j)
        for (std::size_t i = 0; i < nc; ++i) {
            double want = 0;
            for (std::size_t a = 0; a < n; ++a)
                for (std::size_t b = 0; b < n; ++b)
                    want += Pd[i * n + a] * Ad[b * n + a] * Pd[j * n + b];
            EXPECT_NEAR(got[j * nc + i], want, 1e-13);
            EXPECT_EQ(got[j * nc + i], got[i * nc + j]);
        }
}

TEST(Galerkin, EveryFailedAllocationIsReportedAndLeavesNothing) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    std::mt19937 gen(5);
    std::vector<triplet> At, Pt;
    std::vector<double> Ad, Pd;
    random_pair(gen, 50, 10, At, Pt, Ad, Pd);
    array A = standin::sparse(50, 50, At), P = standin::sparse(50, 10, Pt);
    const std::size_t allocations = run("galerkin_product", 1, {A.get(), P.get()}).allocations;
    ASSERT_GE(allocations, 4u);  // row form, scratch, upper triangle, output
    for (std::size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run("galerkin_product", 1, {A.get(), P.get()}, o);
        EXPECT_EQ(r.blocks_left, 0u);
        EXPECT_EQ(r.arrays_left, 0u);
        EXPECT_TRUE(r.faults.empty());
        if (r[0]) {
            // only the several workers' scratch may fail: one worker goes on
            EXPECT_TRUE(r.messages.empty()) << r.warning();
            EXPECT_EQ(standin::dense(r[0]).size(), 100u);
            continue;
        }
        const std::vector<std::string> prints = r.prints(), warnings = r.warnings();
        if (k == allocations) {
            EXPECT_EQ(warnings, std::vector<std::string>{"Out of memory."});
        } else {
            ASSERT_EQ(prints.size(), 1u);
            EXPECT_EQ(prints[0].rfind("Failed to allocate ", 0), 0u) << prints[0];
            EXPECT_TRUE(warnings.empty());
        }
    }
}

} // namespace
