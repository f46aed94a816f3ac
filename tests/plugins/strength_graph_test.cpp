// strength_graph loaded as a plug-in file through the stand-in host: its
// refusals in order, the mirrored strengths it returns, the same bits for
// every OMP_NUM_THREADS, and the paths of exhausted memory in the 64-bit builds.
#include "plugin_util.hpp"

#include "common/parallel.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

using namespace plug;
using standin::triplet;

const double nan = std::numeric_limits<double>::quiet_NaN();

// Diagonal 4 and -1 off it, both triangles: every strength is 1/4.
array triangle() {
    // Each off-diagonal entry is divided by the square roots of the two diagonal entries it
    // belongs to, and its sign is dropped: 1 / (2 * 2) = 0.25. Three equal strengths make the
    // outcome depend on the tie rule alone.
    return standin::sparse(3, 3, {{0, 0, 4}, {1, 0, -1}, {2, 0, -1}, {0, 1, -1}, {1, 1, 4}, {2, 1, -1},
                                  {0, 2, -1}, {1, 2, -1}, {2, 2, 4}});
}

// Moves the arrays in one at a time, because a braced initializer list would have to copy its
// elements.
std::vector<array> two(array a, array b) {
    std::vector<array> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
}

// A refused call. The inputs are given as a function, so the arrays are made inside the running
// test and not while the table is set up at program start.
struct refusal {
    const char* what;
    int nlhs;
    std::function<std::vector<array>()> inputs;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class StrengthGraphRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(StrengthGraphRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    const refusal& c = GetParam();
    // Keeps the arrays alive for the whole call, while args supplies the list that is passed on.
    std::vector<array> in = c.inputs();
    call_result r = run("strength_graph", c.nlhs, args(in));
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
}

// Shared by the rows for a missing, zero, negative and NaN diagonal. A NaN is not less than or
// equal to 0 either, so the check has to ask for "greater than 0" and refuse the rest.
const char* const not_positive = "First input has a diagonal entry that is not positive.";

// The rows fix the order of the checks: input count, output count, kind of the matrix, theta,
// square shape, diagonal. The 3 by 4 matrix with a bad theta reports theta, which puts the shape
// test after it.
const refusal refusals[] = {
    {"no inputs", 1, [] { return std::vector<array>{}; }, "Two inputs required."},
    {"three inputs of the wrong kind and two outputs", 2, [] {
         // Wrong in its input count, its output count and its kinds at once; only the input count
         // may be reported.
         std::vector<array> v = two(standin::str("A"), standin::str("t"));
         v.push_back(standin::str("x"));
         return v;
     }, "Two inputs required."},
    {"two outputs and a full matrix", 2, [] { return two(standin::full(3, 3), standin::scalar(0.1)); },
     "One output expected."},
    {"full matrix and a bad theta", 1, [] { return two(standin::full(3, 3), standin::str("t")); },
     "First input not a sparse real double matrix."},
    {"complex matrix", 1, [] { return two(standin::sparse_complex(3, 3, {{0, 0, 1}}), standin::scalar(0.1)); },
     "First input not a sparse real double matrix."},
    {"logical matrix", 1, [] { return two(standin::sparse_logical(3, 3, {{0, 0, 1}}), standin::scalar(0.1)); },
     "First input not a sparse real double matrix."},
    {"sparse theta", 1, [] { return two(triangle(), standin::sparse(1, 1, {{0, 0, 2}})); },
     "Second input not a double real scalar."},
    {"single theta", 1, [] { return two(triangle(), standin::full_single(1, 1)); },
     "Second input not a double real scalar."},
    {"complex theta", 1, [] { return two(triangle(), standin::full_complex(1, 1, {2})); },
     "Second input not a double real scalar."},
    {"one-by-two theta", 1, [] { return two(triangle(), standin::full(1, 2, {2, 2})); },
     "Second input not a double real scalar."},
    {"empty theta", 1, [] { return two(triangle(), standin::full(0, 0)); },
     "Second input not a double real scalar."},
    {"three-by-four matrix and a bad theta", 1, [] { return two(standin::sparse(3, 4, {}), standin::full(1, 2)); },
     "Second input not a double real scalar."},
    {"three-by-four matrix", 1, [] { return two(standin::sparse(3, 4, {}), standin::scalar(0.1)); },
     "First input not a square matrix."},
    {"a missing diagonal entry", 1,
     [] { return two(standin::sparse(2, 2, {{0, 0, 1}, {0, 1, -1}, {1, 0, -1}}), standin::scalar(0.1)); },
     not_positive},
    {"a zero diagonal entry", 1, [] { return two(standin::sparse(2, 2, {{0, 0, 1}, {1, 1, 0.0}}), standin::scalar(0.1)); },
     not_positive},
    {"a negative diagonal entry", 1, [] { return two(standin::sparse(2, 2, {{0, 0, -2}, {1, 1, 1}}), standin::scalar(0.1)); },
     not_positive},
    {"a NaN diagonal entry", 1, [] { return two(standin::sparse(2, 2, {{0, 0, 1}, {1, 1, nan}}), standin::scalar(0.1)); },
     not_positive},
};

INSTANTIATE_TEST_SUITE_P(Table, StrengthGraphRefusal, ::testing::ValuesIn(refusals), case_name());

// A matrix, a theta and the full n by n result expected. The matrix is again a function, called
// only when the test runs.
struct result_case {
    const char* what;
    std::function<array()> matrix;
    double theta;
    std::size_t n;
    std::vector<double> dense; // column by column
};

// Links are tried from the weakest up, and one is dropped only if the sum of dropped strengths
// stays below theta at both of its ends. In the triangle with theta 0.5, dropping (2,3) leaves
// 0.25 at 2 and 3; dropping (1,3) or (1,2) as well would reach 0.5, so both stay. With 0.6 the
// sums end at 0.5 everywhere and all three go. A NaN theta makes each such comparison false, so
// nothing is dropped.
const result_case results[] = {
    // equal strengths go from the last position back: (2,3) is dropped, (1,2) and (1,3) are not
    {"theta 0.5 drops the last link by position", triangle, 0.5, 3, {0, 0.25, 0.25, 0.25, 0, 0, 0.25, 0, 0}},
    {"theta 0.6 drops all", triangle, 0.6, 3, std::vector<double>(9, 0.0)},
    {"NaN theta keeps all", triangle, nan, 3, {0, 0.25, 0.25, 0.25, 0, 0.25, 0.25, 0.25, 0}},
    // strengths 0.25 = 2/(2*4), 0.5 = 1/(2*1), 0.75 = 3/(4*1); theta 0.6 drops
    // 0.25, then 0.5 would give 0.75 at index 1
    {"strengths normalised by the diagonal, lower triangle unread",
     [] {
         // The entries of 100 lie below the diagonal and contradict the upper triangle. If they
         // were used, strengths such as 100 / (2 * 4) = 12.5 would appear in the result.
         return standin::sparse(3, 3, {{0, 0, 4}, {1, 1, 16}, {2, 2, 1}, {0, 1, -2}, {0, 2, 1}, {1, 2, 3},
                                       {1, 0, 100}, {2, 1, 100}});
     },
     0.6, 3, {0, 0, 0.5, 0, 0, 0.75, 0.5, 0.75, 0}},
    {"zero by zero", [] { return standin::sparse(0, 0, {}); }, 1, 0, {}},
    {"diagonal only", [] { return standin::sparse(2, 2, {{0, 0, 2}, {1, 1, 3}}); }, 1, 2, {0, 0, 0, 0}},
};

class StrengthGraphResult : public ::testing::TestWithParam<result_case> {};
void PrintTo(const result_case& r, std::ostream* os) { *os << r.what; }

TEST_P(StrengthGraphResult, MirroredStrengths) {
    const result_case& c = GetParam();
    // Named variables keep both arrays alive until the call is over, since only their pointers are
    // passed.
    array A = c.matrix(), t = standin::scalar(c.theta);
    call_result r = run("strength_graph", 1, {A.get(), t.get()});
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    EXPECT_TRUE(mxIsSparse(r[0]));
    EXPECT_TRUE(mxIsDouble(r[0]));
    EXPECT_FALSE(mxIsComplex(r[0]));
    EXPECT_EQ(mxGetM(r[0]), c.n);
    EXPECT_EQ(mxGetN(r[0]), c.n);
    EXPECT_EQ(standin::dense(r[0]), c.dense);
    // exactly the nonzeros are stored
    standin::csc S = standin::read_sparse(r[0]);
    // The dense comparison cannot see a zero that is stored explicitly. The last column pointer
    // counts the stored entries, so an extra zero makes it exceed this number.
    std::size_t nonzeros = 0;
    for (double x : c.dense)
        nonzeros += x != 0.0;
    EXPECT_EQ(S.jc.back(), nonzeros);
}

INSTANTIATE_TEST_SUITE_P(Table, StrengthGraphResult, ::testing::ValuesIn(results), case_name());

// A call without a requested output still hands the result over in slot 0, which is where the host
// looks for the value it shows as "ans". An output count of 0 is therefore accepted, while 2 is
// refused.
TEST(StrengthGraph, NoOutputRequestedFillsTheFirstSlot) {
    array A = triangle(), t = standin::scalar(0.5);
    call_result r = run("strength_graph", 0, {A.get(), t.get()});
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::dense(r[0]), (std::vector<double>{0, 0.25, 0.25, 0.25, 0, 0, 0.25, 0, 0}));
}

// A banded symmetric matrix of 40,000 rows with quantized values (many equal
// strengths), large enough for several workers.
array banded(std::mt19937& gen) {
    // Builds both triangles with equal values, so the matrix is truly symmetric. The raw generator
    // and plain remainders are used, and the standard fixes the generator's sequence, so a seed
    // gives the same matrix with every standard library. Reordering the draws changes the matrix.
    const std::size_t n = 40000;
    std::vector<triplet> t;
    for (std::size_t j = 0; j < n; ++j) {
        t.push_back({j, j, double(1 + gen() % 3)});
        // The test on j keeps the unsigned subtraction from wrapping: for j = 3 the band starts at
        // row 0, for j = 20 at row 12.
        for (std::size_t i = j > 8 ? j - 8 : 0; i < j; ++i)
            if (gen() % 2 == 0) {
                // One of -0.25, -0.125, 0, 0.125, 0.25. The conversion to int comes before the
                // subtraction, because the generator's type is unsigned and 0 - 2 would wrap.
                // Zeros are passed on as triplets too.
                const double x = double(int(gen() % 5) - 2) / 8;
                t.push_back({i, j, x});
                t.push_back({j, i, x});
            }
    }
    return standin::sparse(n, n, t);
}

TEST(StrengthGraph, SameBitsForEveryWorkerCount) {
    std::mt19937 gen(3);
    array A = banded(gen), t = standin::scalar(0.4);
    // Result of the run with one worker, the reference for the others. It is declared outside the
    // block so that it outlives the environment setting made there.
    standin::csc one;
    {
        workers_env env("1");
        call_result r = run("strength_graph", 1, {A.get(), t.get()});
        expect_clean(r);
        ASSERT_NE(r[0], nullptr);
        one = standin::read_sparse(r[0]);
        // An empty result would make the comparisons below pass without showing anything.
        ASSERT_GT(one.jc.back(), 0u);
    }
    for (const char* w : {"2", "3", "7"}) {
        workers_env env(w);
        call_result r = run("strength_graph", 1, {A.get(), t.get()});
        expect_clean(r);
        ASSERT_NE(r[0], nullptr);
        const standin::csc S = standin::read_sparse(r[0]);
        // Column pointers, row indices and values are compared separately, so a failure tells
        // whether the choice of links or only their strengths changed with the worker count.
        EXPECT_EQ(S.jc, one.jc) << w;
        EXPECT_EQ(S.ir, one.ir) << w;
        EXPECT_EQ(0, std::memcmp(S.pr.data(), one.pr.data(), one.pr.size() * sizeof(double))) << w;
    }
}

TEST(StrengthGraph, AllocationFailuresLeaveNoOutputAndNothingHeld) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    // One failed request, by its position, with the messages it must cause. The four work areas
    // are reported by a print and the output by a warning. Adding, removing or reordering an
    // allocation in the plug-in shifts fail_at, and changing a work area's size changes the
    // printed text.
    struct failure_case {
        const char* what;
        long fail_at;
        std::vector<std::string> prints, warnings;
    };
    // 9 stored entries, 3 links below theta, one worker
    const failure_case cases[] = {
        {"scaling", 1, {"Failed to allocate 24 bytes\n"}, {}},
        {"dropped marks and sums", 2, {"Failed to allocate 32 bytes\n"}, {}},
        {"links below theta", 3, {"Failed to allocate 32968 bytes\n"}, {}},
        {"counters", 4, {"Failed to allocate 24 bytes\n"}, {}},
        {"output", 5, {}, {"Out of memory."}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three rows give the sizes in the table, such as 3 doubles of 8 bytes for the 24 bytes of
        // the scaling. Another matrix would need other numbers.
        array A = triangle(), t = standin::scalar(0.5);
        call_options o;
        o.fail_alloc_at = c.fail_at;
        call_result r = run("strength_graph", 1, {A.get(), t.get()}, o);
        // Shows that the chosen request was really reached and that no second one failed after it.
        EXPECT_EQ(r.failed_allocations, 1u);
        EXPECT_EQ(r.prints(), c.prints);
        EXPECT_EQ(r.warnings(), c.warnings);
        EXPECT_EQ(r[0], nullptr);
        expect_clean(r);
    }
}

// Several workers whose counters cannot be had: one worker does the emission.
TEST(StrengthGraph, FallsBackToOneWorkerWhenCountersRunShort) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    std::mt19937 gen(5);
    array A = banded(gen), t = standin::scalar(0.4);
    // The fallback needs several workers to fall back from. With one CPU the fourth request would
    // already be that of a single worker, whose failure ends the call as in the test above.
    if (par_cpus() < 2)
        GTEST_SKIP() << "one CPU: one worker from the start";
    workers_env env("4");
    // The same call with the same worker setting and no failure, so the two results differ in
    // nothing but the way they were produced.
    call_result want = run("strength_graph", 1, {A.get(), t.get()});
    ASSERT_NE(want[0], nullptr);
    // the fourth request is the counters of all workers
    call_options o;
    o.fail_alloc_at = 4;
    call_result r = run("strength_graph", 1, {A.get(), t.get()}, o);
    // Without this the comparison could pass simply because no request failed. The line after it
    // demands that the fallback is silent, unlike the printed failure with one worker.
    EXPECT_EQ(r.failed_allocations, 1u);
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    const standin::csc S = standin::read_sparse(r[0]), W = standin::read_sparse(want[0]);
    EXPECT_EQ(S.jc, W.jc);
    EXPECT_EQ(S.ir, W.ir);
    EXPECT_EQ(S.pr, W.pr);
}

} // namespace
