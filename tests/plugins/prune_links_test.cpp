// prune_links loaded as a plug-in file through the stand-in host (64-bit builds).
#include "plugin_util.hpp"

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace plug;
using standin::triplet;

const double nan = std::numeric_limits<double>::quiet_NaN();

// GTEST_SKIP returns from the function it stands in, so the macro has to be used in the test body
// itself, ahead of the first run; in a helper it would end only the helper.
#define SKIP_UNLESS_BUILT()                                                                     \
    if (!built("prune_links"))                                                                  \
    GTEST_SKIP() << "not built in this flavour"

// The symmetric 3-by-3 matrix of ones off the diagonal, with a diagonal.
array triangle(double a13 = 1) {
    // a13 goes to both (0, 2) and (2, 0), which keeps the matrix symmetric. The triplets are not
    // in column order, so the builder has to accept them in any order.
    return standin::sparse(3, 3, {{0, 0, 4}, {0, 1, 1}, {0, 2, a13}, {1, 2, 1}, {1, 0, 1}, {2, 0, a13},
                                  {2, 1, 1}, {1, 1, 4}, {2, 2, 4}});
}

struct refusal {
    const char* what;
    int nlhs;
    // A factory rather than the arrays themselves: they are made inside the running test, not
    // while the static table is being initialised.
    std::function<std::vector<array>()> inputs;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class PruneLinksRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(PruneLinksRefusal, ShowsOnlyItsMessage) {
    SKIP_UNLESS_BUILT();
    const refusal& c = GetParam();
    std::vector<array> in = c.inputs();
    call_result r = run("prune_links", c.nlhs, args(in));
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
}

// A braced vector initialiser would copy its elements, so the arrays are moved in one at a time.
std::vector<array> two(array a, array b) {
    std::vector<array> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
}

// Rows with several faults pin the order of the checks: input count, output count, kind of the
// matrix, the threshold, and squareness last. So a 3x4 matrix with a 1x2 threshold reports the
// threshold.
const refusal refusals[] = {
    {"no inputs", 1, [] { return std::vector<array>{}; }, "Two inputs required."},
    {"one input", 1, [] { std::vector<array> v; v.push_back(triangle()); return v; }, "Two inputs required."},
    {"three inputs", 1, [] {
         std::vector<array> v = two(triangle(), standin::scalar(2));
         v.push_back(standin::scalar(1));
         return v;
     }, "Two inputs required."},
    {"three inputs of the wrong kind and two outputs", 2, [] {
         std::vector<array> v = two(standin::str("A"), standin::str("t"));
         v.push_back(standin::str("x"));
         return v;
     }, "Two inputs required."},
    {"two outputs", 2, [] { return two(triangle(), standin::scalar(2)); }, "One output expected."},
    {"two outputs and a full matrix", 2, [] { return two(standin::full(3, 3), standin::scalar(2)); },
     "One output expected."},
    {"full matrix", 1, [] { return two(standin::full(3, 3), standin::scalar(2)); },
     "First input not a sparse real double matrix."},
    {"complex matrix", 1, [] { return two(standin::sparse_complex(3, 3, {{0, 1, 1}}), standin::scalar(2)); },
     "First input not a sparse real double matrix."},
    {"logical matrix", 1, [] { return two(standin::sparse_logical(3, 3, {{0, 1, 1}}), standin::scalar(2)); },
     "First input not a sparse real double matrix."},
    {"full matrix and a bad threshold", 1, [] { return two(standin::full(3, 3), standin::str("t")); },
     "First input not a sparse real double matrix."},
    {"sparse threshold", 1, [] { return two(triangle(), standin::sparse(1, 1, {{0, 0, 2}})); },
     "Second input not a double real scalar."},
    {"char threshold", 1, [] { return two(triangle(), standin::str("t")); },
     "Second input not a double real scalar."},
    {"single threshold", 1, [] { return two(triangle(), standin::full_single(1, 1)); },
     "Second input not a double real scalar."},
    {"complex threshold", 1, [] { return two(triangle(), standin::full_complex(1, 1, {2})); },
     "Second input not a double real scalar."},
    {"one-by-two threshold", 1, [] { return two(triangle(), standin::full(1, 2, {2, 2})); },
     "Second input not a double real scalar."},
    {"two-by-one threshold", 1, [] { return two(triangle(), standin::column({2, 2})); },
     "Second input not a double real scalar."},
    {"empty threshold", 1, [] { return two(triangle(), standin::full(0, 0)); },
     "Second input not a double real scalar."},
    {"three-by-four matrix", 1, [] { return two(standin::sparse(3, 4, {{0, 1, 1}}), standin::scalar(2)); },
     "First input not a square matrix."},
    {"three-by-four matrix and a bad threshold", 1,
     [] { return two(standin::sparse(3, 4, {}), standin::full(1, 2)); }, "Second input not a double real scalar."},
};

INSTANTIATE_TEST_SUITE_P(Table, PruneLinksRefusal, ::testing::ValuesIn(refusals), case_name());

struct result_case {
    const char* what;
    std::function<array()> matrix;
    double threshold;
    std::size_t n;
    std::vector<std::size_t> jc, ir; // the kept pattern
};

// Only pairs above the diagonal come out: at threshold 0 the triangle gives (0, 1), (0, 2) and (1,
// 2), without its diagonal or lower copies. Labels count from 1, jc and ir from 0. The two NaN
// rows hold the same values, 1 and NaN, at swapped places and differ in result: NaN in the later
// column keeps both links, NaN in the earlier one lets the 1 be dropped.
const result_case results[] = {
    {"threshold 2 keeps (1,2) and (2,3)", [] { return triangle(); }, 2, 3, {0, 0, 1, 2}, {0, 1}},
    {"threshold 2.5 drops all", [] { return triangle(); }, 2.5, 3, {0, 0, 0, 0}, {}},
    {"a negative link", [] { return triangle(-1); }, 2, 3, {0, 0, 1, 2}, {0, 1}},
    {"zero threshold keeps all", [] { return triangle(); }, 0, 3, {0, 0, 1, 3}, {0, 0, 1}},
    {"NaN threshold keeps all", [] { return triangle(); }, nan, 3, {0, 0, 1, 3}, {0, 0, 1}},
    {"lower triangle only", [] { return standin::sparse(3, 3, {{1, 0, 1}, {2, 0, 1}, {2, 1, 1}}); }, 10, 3,
     {0, 0, 0, 0}, {}},
    {"one by one", [] { return standin::sparse(1, 1, {{0, 0, 5}}); }, 10, 1, {0, 0}, {}},
    {"zero by zero", [] { return standin::sparse(0, 0, {}); }, 10, 0, {0}, {}},
    {"stored zeros are never links",
     [] { return standin::sparse(3, 3, {{0, 1, 0.0}, {0, 2, -0.0}, {1, 2, 7}}); }, 1, 3, {0, 0, 0, 1}, {1}},
    {"NaN sorted first: nothing dropped", [] { return standin::sparse(3, 3, {{0, 1, 1}, {0, 2, nan}}); }, 10, 3,
     {0, 0, 1, 2}, {0, 0}},
    {"NaN link is never dropped", [] { return standin::sparse(3, 3, {{0, 1, nan}, {0, 2, 1}}); }, 10, 3,
     {0, 0, 1, 1}, {0}},
};

class PruneLinksResult : public ::testing::TestWithParam<result_case> {};
void PrintTo(const result_case& r, std::ostream* os) { *os << r.what; }

TEST_P(PruneLinksResult, KeptPatternOfOnes) {
    SKIP_UNLESS_BUILT();
    const result_case& c = GetParam();
    array A = c.matrix(), t = standin::scalar(c.threshold);
    call_result r = run("prune_links", 1, {A.get(), t.get()});
    EXPECT_TRUE(r.messages.empty());
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    EXPECT_TRUE(mxIsSparse(r[0]));
    EXPECT_TRUE(mxIsDouble(r[0]));
    standin::csc B = standin::read_sparse(r[0]);
    EXPECT_EQ(B.m, c.n);
    EXPECT_EQ(B.n, c.n);
    EXPECT_EQ(B.jc, c.jc);
    // jc.back() is the number of entries in use. Sparse storage may have more room than that, so
    // only the used part of ir and pr is compared.
    EXPECT_EQ(std::vector<std::size_t>(B.ir.begin(), B.ir.begin() + long(B.jc.back())), c.ir);
    // The value is 1 whatever the link's weight was: -1, 7 and NaN in the table also come out as
    // 1.
    for (std::size_t k = 0; k < B.jc.back(); ++k)
        EXPECT_EQ(B.pr[k], 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, PruneLinksResult, ::testing::ValuesIn(results), case_name());

// With nlhs = 0 the first slot must hold the same pattern as the table's threshold 2 row, which
// MATLAB would show as ans.
TEST(PruneLinks, NoOutputRequestedStillFillsTheFirstSlot) {
    SKIP_UNLESS_BUILT();
    array A = triangle(), t = standin::scalar(2);
    call_result r = run("prune_links", 0, {A.get(), t.get()});
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::read_sparse(r[0]).jc, (std::vector<std::size_t>{0, 0, 1, 2}));
}

struct failure_case {
    const char* what;
    long fail_at;
    std::vector<std::string> prints, warnings;
};

TEST(PruneLinks, AllocationFailuresLeaveNoOutputAndNothingHeld) {
    SKIP_UNLESS_BUILT();
    // The triangle has three links above its diagonal: 72 bytes are 24 for each in the link array,
    // and 24 bytes are one 8-byte weight for each. Failing the output gives a warning instead of
    // printed text.
    const failure_case cases[] = {
        {"link array", 1, {"Failed to allocate 72 bytes\n"}, {}},
        {"dropped weights", 2, {"Failed to allocate 24 bytes\n"}, {}},
        {"output", 3, {}, {"Out of memory."}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        array A = triangle(), t = standin::scalar(2);
        call_options o;
        o.fail_alloc_at = c.fail_at;
        call_result r = run("prune_links", 1, {A.get(), t.get()}, o);
        // Exactly one failure shows that the chosen allocation was really reached; without this
        // check, a run with fewer allocations would pass through here unnoticed until the messages
        // are compared.
        EXPECT_EQ(r.failed_allocations, 1u);
        EXPECT_EQ(r.prints(), c.prints);
        EXPECT_EQ(r.warnings(), c.warnings);
        EXPECT_EQ(r[0], nullptr);
        expect_clean(r);
    }
}

// C lets malloc(0) return null, so a null pointer for zero bytes must not be taken for exhausted
// memory. The first case has only a diagonal and a lower entry, so its link count is 0; a 0x0
// matrix makes the second request empty too.
TEST(PruneLinks, ZeroByteRequestsWithoutABlockAreNoFailure) {
    SKIP_UNLESS_BUILT();
    struct zero_case {
        const char* what;
        std::function<array()> matrix;
        long fail_at;
        std::size_t n;
    };
    const zero_case cases[] = {
        {"no links", [] { return standin::sparse(3, 3, {{0, 0, 1}, {2, 1, 1}}); }, 1, 3},
        {"no columns", [] { return standin::sparse(0, 0, {}); }, 1, 0},
        {"no columns, second request", [] { return standin::sparse(0, 0, {}); }, 2, 0},
    };
    for (const zero_case& c : cases) {
        SCOPED_TRACE(c.what);
        array A = c.matrix(), t = standin::scalar(2);
        call_options o;
        o.fail_alloc_at = c.fail_at;
        call_result r = run("prune_links", 1, {A.get(), t.get()}, o);
        // The request did fail, and yet the call must stay silent and return its result.
        EXPECT_EQ(r.failed_allocations, 1u);
        EXPECT_TRUE(r.messages.empty());
        expect_clean(r);
        ASSERT_NE(r[0], nullptr);
        standin::csc B = standin::read_sparse(r[0]);
        EXPECT_EQ(B.n, c.n);
        // n columns have n + 1 pointers, so the 0x0 result still has one, equal to 0.
        EXPECT_EQ(B.jc, std::vector<std::size_t>(c.n + 1, 0));
    }
}

} // namespace
