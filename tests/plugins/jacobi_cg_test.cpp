// jacobi_cg loaded as a plug-in file through the stand-in host: its
// refusals in order, a solve and its outputs, and the paths of exhausted
// memory in the 64-bit builds.
#include "plugin_util.hpp"

#include <cmath>
#include <functional>

namespace {

using namespace plug;
using standin::triplet;
using list = std::vector<const mxArray*>;

struct inputs {
    // 1D Laplacian of 4 points
    array T = standin::sparse(4, 4, {{0, 0, 2}, {1, 0, -1}, {0, 1, -1}, {1, 1, 2}, {2, 1, -1}, {1, 2, -1},
                                      {2, 2, 2}, {3, 2, -1}, {2, 3, -1}, {3, 3, 2}});
    array b = standin::column({1, 1, 1, 1});
    array tol = standin::scalar(1e-12);
    array maxit = standin::scalar(20);
    array m = standin::column({0.5, 0.5, 0.5, 0.5});
    list get() const { return {T.get(), b.get(), tol.get(), maxit.get()}; }
    list with_m() const { return {T.get(), b.get(), tol.get(), maxit.get(), m.get()}; }
};

struct refusal {
    const char* what;
    int nlhs;
    std::function<list(inputs&)> arguments;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class JacobiCgRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(JacobiCgRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    inputs in;
    call_result r = run("jacobi_cg", GetParam().nlhs, GetParam().arguments(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
}

list without_last(inputs& in) {
    list l = in.get();
    l.pop_back();
    return l;
}

const refusal refusals[] = {
    {"no inputs", 1, [](inputs&) { return list{}; }, "Four or five inputs required."},
    {"three inputs", 1, without_last, "Four or five inputs required."},
    {"six inputs", 1, [](inputs& in) { list l = in.with_m(); l.push_back(in.b.get()); return l; },
     "Four or five inputs required."},
    {"five outputs", 5, [](inputs& in) { return in.get(); }, "At most four outputs."},
    {"full T", 1, [](inputs& in) { in.T = standin::full(4, 4); return in.get(); },
     "First input not a sparse real double matrix."},
    {"complex T", 1, [](inputs& in) { in.T = standin::sparse_complex(4, 4, {{0, 0, 1}}); return in.get(); },
     "First input not a sparse real double matrix."},
    {"logical T", 1, [](inputs& in) { in.T = standin::sparse_logical(4, 4, {{0, 0, 1}}); return in.get(); },
     "First input not a sparse real double matrix."},
    {"4x3 T", 1, [](inputs& in) { in.T = standin::sparse(4, 3, {}); return in.get(); },
     "First input not a square matrix."},
    {"b of 3 rows", 1, [](inputs& in) { in.b = standin::column({1, 1, 1}); return in.get(); },
     "Second input not a real double column of the order of the first."},
    {"b a row", 1, [](inputs& in) { in.b = standin::full(1, 4); return in.get(); },
     "Second input not a real double column of the order of the first."},
    {"sparse b", 1, [](inputs& in) { in.b = standin::sparse(4, 1, {}); return in.get(); },
     "Second input not a real double column of the order of the first."},
    {"negative tol", 1, [](inputs& in) { in.tol = standin::scalar(-1); return in.get(); },
     "Third input not a non-negative real scalar."},
    {"NaN tol", 1, [](inputs& in) { in.tol = standin::scalar(NAN); return in.get(); },
     "Third input not a non-negative real scalar."},
    {"tol a vector", 1, [](inputs& in) { in.tol = standin::column({1, 2}); return in.get(); },
     "Third input not a non-negative real scalar."},
    {"fractional maxit", 1, [](inputs& in) { in.maxit = standin::scalar(2.5); return in.get(); },
     "Fourth input not a non-negative whole number."},
    {"negative maxit", 1, [](inputs& in) { in.maxit = standin::scalar(-1); return in.get(); },
     "Fourth input not a non-negative whole number."},
    {"infinite maxit", 1, [](inputs& in) { in.maxit = standin::scalar(INFINITY); return in.get(); },
     "Fourth input not a non-negative whole number."},
    {"char maxit", 1, [](inputs& in) { in.maxit = standin::str("9"); return in.get(); },
     "Fourth input not a non-negative whole number."},
    {"m of 3 rows", 1, [](inputs& in) { in.m = standin::column({1, 1, 1}); return in.with_m(); },
     "Fifth input not a real double column of the order of the first."},
    {"sparse m", 1, [](inputs& in) { in.m = standin::sparse(4, 1, {}); return in.with_m(); },
     "Fifth input not a real double column of the order of the first."},
};

INSTANTIATE_TEST_SUITE_P(Table, JacobiCgRefusal, ::testing::ValuesIn(refusals), case_name());

TEST(JacobiCg, SolvesA1DLaplacianWithAllThreeOutputs) {
    inputs in;
    call_result r = run("jacobi_cg", 3, in.get());
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    ASSERT_NE(r[1], nullptr);
    ASSERT_NE(r[2], nullptr);
    const std::vector<double> x = standin::values(r[0]);
    const double want[] = {2, 3, 3, 2};   // T \ ones(4, 1)
    ASSERT_EQ(x.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(x[std::size_t(i)], want[i], 1e-12);
    const double iterations = standin::values(r[1])[0];
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, 4);
    EXPECT_LE(standin::values(r[2])[0], 1e-12);
}

TEST(JacobiCg, GivenPreconditionerAndTheCoefficientsOfEveryStep) {
    // T = diag(2, 4), b = (1, 1), m = (1, 1): step 1 from p = b has
    // alpha = 2 / 6, r = (1/3, -1/3), beta = (2/9) / 2; step 2 ends it (to
    // rounding)
    array T = standin::sparse(2, 2, {{0, 0, 2}, {1, 1, 4}});
    array b = standin::column({1, 1}), tol = standin::scalar(1e-13), maxit = standin::scalar(5);
    array m = standin::column({1, 1});
    call_result r = run("jacobi_cg", 4, {T.get(), b.get(), tol.get(), maxit.get(), m.get()});
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[3], nullptr);
    const double k = standin::values(r[1])[0];
    ASSERT_EQ(k, 2);
    ASSERT_EQ(mxGetM(r[3]), 2u);
    ASSERT_EQ(mxGetN(r[3]), 2u);
    const std::vector<double> ab = standin::values(r[3]);
    EXPECT_DOUBLE_EQ(ab[0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(ab[2], 1.0 / 9);
    const std::vector<double> x = standin::values(r[0]);
    EXPECT_NEAR(x[0], 0.5, 1e-15);
    EXPECT_NEAR(x[1], 0.25, 1e-15);
    // no step allowed: an empty 0-by-2 coefficient array
    array none = standin::scalar(0);
    call_result z = run("jacobi_cg", 4, {T.get(), b.get(), tol.get(), none.get(), m.get()});
    expect_clean(z);
    ASSERT_NE(z[3], nullptr);
    EXPECT_EQ(mxGetM(z[3]), 0u);
    EXPECT_EQ(mxGetN(z[3]), 2u);
}

TEST(JacobiCg, AHugeStepLimitCostsOnlyTheStepsTaken) {
    // a 1D Laplacian that needs more steps than the first coefficient blocks
    // hold: with a limit of 10^15 steps the blocks grow as the iteration
    // goes, and the coefficients are those of a run limited to its own count
    const std::size_t n = 3000;
    std::vector<triplet> e;
    for (std::size_t i = 0; i < n; ++i) {
        e.push_back({i, i, 2.0});
        if (i + 1 < n) {
            e.push_back({i + 1, i, -1.0});
            e.push_back({i, i + 1, -1.0});
        }
    }
    array T = standin::sparse(n, n, e);
    array b = standin::column(std::vector<double>(n, 1.0)), tol = standin::scalar(1e-10);
    array huge = standin::scalar(1e15);
    call_result r = run("jacobi_cg", 4, {T.get(), b.get(), tol.get(), huge.get()});
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[3], nullptr);
    const double steps = standin::values(r[1])[0];
    ASSERT_GT(steps, 1024);
    ASSERT_LT(steps, 1e5);
    array exact = standin::scalar(steps);
    call_result s = run("jacobi_cg", 4, {T.get(), b.get(), tol.get(), exact.get()});
    expect_clean(s);
    ASSERT_NE(s[3], nullptr);
    EXPECT_EQ(standin::values(r[3]), standin::values(s[3]));
    EXPECT_EQ(standin::values(r[0]), standin::values(s[0]));
}

TEST(JacobiCg, NoOutputRequestedFillsTheFirstSlot) {
    inputs in;
    call_result r = run("jacobi_cg", 0, in.get());
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::values(r[0]).size(), 4u);
}

TEST(JacobiCg, EveryFailedAllocationIsReportedAndLeavesNothing) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    inputs in;
    const std::size_t allocations = run("jacobi_cg", 4, in.get()).allocations;
    ASSERT_GE(allocations, 7u);  // x, the two coefficient blocks, scratch, two scalars, the coefficient array
    for (std::size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run("jacobi_cg", 4, in.get(), o);
        EXPECT_EQ(r.blocks_left, 0u);
        EXPECT_EQ(r.arrays_left, 0u);
        EXPECT_TRUE(r.faults.empty());
        EXPECT_EQ(r[0], nullptr);
        const std::vector<std::string> prints = r.prints(), warnings = r.warnings();
        if (k >= 2 && k <= 4) {   // the coefficient blocks and the scratch
            ASSERT_EQ(prints.size(), 1u);
            EXPECT_EQ(prints[0].rfind("Failed to allocate ", 0), 0u) << prints[0];
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{"Out of memory."});
        }
    }
}

} // namespace
