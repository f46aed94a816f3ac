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
    list get() const { return {T.get(), b.get(), tol.get(), maxit.get()}; }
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
    {"no inputs", 1, [](inputs&) { return list{}; }, "Four inputs required."},
    {"three inputs", 1, without_last, "Four inputs required."},
    {"five inputs", 1, [](inputs& in) { list l = in.get(); l.push_back(in.b.get()); return l; },
     "Four inputs required."},
    {"four outputs", 4, [](inputs& in) { return in.get(); }, "At most three outputs."},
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
    const std::size_t allocations = run("jacobi_cg", 3, in.get()).allocations;
    ASSERT_GE(allocations, 4u);  // x, scratch, two scalars
    for (std::size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run("jacobi_cg", 3, in.get(), o);
        EXPECT_EQ(r.blocks_left, 0u);
        EXPECT_EQ(r.arrays_left, 0u);
        EXPECT_TRUE(r.faults.empty());
        EXPECT_EQ(r[0], nullptr);
        const std::vector<std::string> prints = r.prints(), warnings = r.warnings();
        if (k == 2) {   // the scratch
            ASSERT_EQ(prints.size(), 1u);
            EXPECT_EQ(prints[0].rfind("Failed to allocate ", 0), 0u) << prints[0];
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{"Out of memory."});
        }
    }
}

} // namespace
