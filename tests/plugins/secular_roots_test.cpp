// secular_roots loaded as a plug-in file through the stand-in host.
#include "plugin_util.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace plug;

const double nan = std::numeric_limits<double>::quiet_NaN();

// n = 1: d = (9, 2, 9), v = (1, 1).
struct inputs {
    // With n = 1, d needs n+2 = 3 entries and v needs n+1 = 2, so these are the shortest inputs
    // accepted. Only the middle entry of d shows in the expected roots; the two 9s do not.
    array d = standin::column({9, 2, 9});
    array v = standin::column({1, 1});
    array n = standin::scalar(1);
    // Pointers into the arrays owned by this struct, in the order the plug-in takes them.
    // Replacing a member afterwards leaves the list pointing at the old array, so it has to be
    // built after the last change.
    std::vector<const mxArray*> list() const { return {d.get(), v.get(), n.get()}; }
};

// One broken call: the good inputs, one alteration of them, and the two counts. A null change
// leaves the inputs as they are, for rows where only a count is wrong.
struct refusal {
    const char* what;
    std::function<void(inputs&)> change;
    int nlhs;
    std::size_t count; // number of inputs passed (the three, then repeats of d)
    const char* message;
};

// The test framework finds this by argument lookup and prints the row's text for a failing case in
// place of its raw bytes.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class SecularRootsRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(SecularRootsRefusal, ShowsOnlyItsMessageAndCreatesNothing) {
    const refusal& c = GetParam();
    inputs in;
    if (c.change)
        c.change(in);
    std::vector<const mxArray*> a = in.list();
    // Cuts the list from the end or pads it with d: a count of 2 passes d, v and a count of 4
    // passes d, v, n, d.
    a.resize(c.count, in.d.get());
    call_result r = run("secular_roots", c.nlhs, a);
    expect_refused(r, c.message);
    // Checks that a refused call leaves no block behind, so nothing created before the refusal may
    // remain.
    EXPECT_EQ(r.blocks_left, 0u);
}

void set_n(inputs& in, double x) { in.n = standin::scalar(x); }

// The table follows the order of the checks: input count, output count, the kinds of d, v and n,
// then the value of n, then the lengths of d and v. Rows with two faults hold that order in place,
// such as two inputs with one output, which reports the inputs. Length means rows here: a 1 by 3 d
// is too short for n = 1, and so is a 4 by 0 one.
const refusal refusals[] = {
    {"no inputs", nullptr, 2, 0, "Three inputs required."},
    {"two inputs", nullptr, 2, 2, "Three inputs required."},
    {"four inputs", nullptr, 2, 4, "Three inputs required."},
    {"two inputs and one output", nullptr, 1, 2, "Three inputs required."},
    {"one output", nullptr, 1, 3, "Two outputs required."},
    {"no output", nullptr, 0, 3, "Two outputs required."},
    {"three outputs", nullptr, 3, 3, "Two outputs required."},
    {"one output and a sparse d", [](inputs& in) { in.d = standin::sparse(3, 1, {}); }, 1, 3,
     "Two outputs required."},
    {"sparse d", [](inputs& in) { in.d = standin::sparse(3, 1, {{1, 0, 2}}); }, 2, 3,
     "First input not a full, double, real array."},
    {"single d", [](inputs& in) { in.d = standin::full_single(3, 1); }, 2, 3,
     "First input not a full, double, real array."},
    {"complex d, and sparse v", [](inputs& in) {
         // Both arrays are of the wrong kind, and the message has to name d, the earlier one.
         in.d = standin::full_complex(3, 1, {9, 2, 9});
         in.v = standin::sparse(2, 1, {});
     }, 2, 3, "First input not a full, double, real array."},
    {"char v", [](inputs& in) { in.v = standin::str("vv"); }, 2, 3, "Second input not a full, double, real array."},
    {"complex v", [](inputs& in) { in.v = standin::full_complex(2, 1, {1, 1}); }, 2, 3,
     "Second input not a full, double, real array."},
    {"sparse n", [](inputs& in) { in.n = standin::sparse(1, 1, {{0, 0, 1}}); }, 2, 3,
     "Third input not a double real scalar."},
    {"complex n", [](inputs& in) { in.n = standin::full_complex(1, 1, {1}); }, 2, 3,
     "Third input not a double real scalar."},
    {"single n", [](inputs& in) { in.n = standin::full_single(1, 1); }, 2, 3, "Third input not a double real scalar."},
    {"n of two columns", [](inputs& in) { in.n = standin::full(1, 2, {1, 1}); }, 2, 3,
     "Third input not a double real scalar."},
    {"n of two rows", [](inputs& in) { in.n = standin::column({1, 1}); }, 2, 3, "Third input not a double real scalar."},
    {"empty n", [](inputs& in) { in.n = standin::full(0, 0); }, 2, 3, "Third input not a double real scalar."},
    {"n = 0.4", [](inputs& in) { set_n(in, 0.4); }, 2, 3, "n < 1"},
    {"n = -3", [](inputs& in) { set_n(in, -3); }, 2, 3, "n < 1"},
    {"n = NaN", [](inputs& in) { set_n(in, nan); }, 2, 3, "n < 1"},
    {"n = 2147483647.5 (out of range)", [](inputs& in) { set_n(in, 2147483647.5); }, 2, 3, "n < 1"},
    {"n = -1e300", [](inputs& in) { set_n(in, -1e300); }, 2, 3, "n < 1"},
    {"n = 0 and d too short", [](inputs& in) { set_n(in, 0); in.d = standin::column({}); }, 2, 3, "n < 1"},
    {"n = 2147483647.4", [](inputs& in) { set_n(in, 2147483647.4); }, 2, 3, "length(d) < n+2"},
    {"d of n+1 rows", [](inputs& in) { in.d = standin::column({9, 2}); }, 2, 3, "length(d) < n+2"},
    {"d a row of n+2", [](inputs& in) { in.d = standin::full(1, 3, {9, 2, 9}); }, 2, 3, "length(d) < n+2"},
    {"n = 2.5 with d of 4 rows", [](inputs& in) { set_n(in, 2.5); in.d = standin::column({0, 1, 2, 3}); }, 2, 3,
     "length(d) < n+2"},
    {"d of n+2 rows and no column", [](inputs& in) { in.d = standin::full(4, 0); }, 2, 3, "length(d) < n+2"},
    {"v of n+1 rows and no column", [](inputs& in) { in.v = standin::full(3, 0); }, 2, 3, "length(v) < n+1"},
    {"v of n rows", [](inputs& in) { in.v = standin::column({1}); }, 2, 3, "length(v) < n+1"},
    {"v a row of n+1", [](inputs& in) { in.v = standin::full(1, 2, {1, 1}); }, 2, 3, "length(v) < n+1"},
    {"n = 2.49 with v of 2 rows", [](inputs& in) {
         // n is rounded to the nearest whole number. 2.49 becomes 2, so the 4 rows of d suffice
         // and the 2 rows of v fall short of 3. The row with n = 2.5 rounds to 3 and already fails
         // on d, which would need 5 rows. At the top of the range 2147483647.4 still rounds to an
         // int, while 2147483647.5 does not and is reported as n < 1.
         set_n(in, 2.49);
         in.d = standin::column({0, 1, 2, 3});
     }, 2, 3, "length(v) < n+1"},
};

INSTANTIATE_TEST_SUITE_P(Table, SecularRootsRefusal, ::testing::ValuesIn(refusals), case_name());

TEST(SecularRoots, OnePole) {
    inputs in;
    call_result r = run("secular_roots", 2, in.list());
    EXPECT_TRUE(r.messages.empty());
    expect_clean(r);
    // Both outputs are looked into below, so a null one ends the test here.
    ASSERT_NE(r[0], nullptr);
    ASSERT_NE(r[1], nullptr);
    EXPECT_EQ(mxGetM(r[0]), 2u);
    EXPECT_EQ(mxGetN(r[0]), 1u);
    EXPECT_EQ(mxGetM(r[1]), 2u);
    EXPECT_EQ(mxGetN(r[1]), 1u);
    // The expected values are those of the symmetric matrix with rows (1, 1) and (1, 2): its
    // eigenvalues solve x^2 - 3x + 1 = 0, and w holds the sizes of the first components of its
    // unit eigenvectors. The corner 1 is v[0], the coupling 1 is v[1] and the 2 is d[1].
    const double s5 = std::sqrt(5.0), eps = 0x1p-52;
    std::vector<double> roots = standin::values(r[0]), w = standin::values(r[1]);
    EXPECT_NEAR(roots[0], (3 - s5) / 2, 2 * eps);
    // Doubles between 2 and 4 lie 2 eps apart, so this bound allows three steps. The smaller root
    // gets a tighter absolute bound, as doubles are denser near 0.38.
    EXPECT_NEAR(roots[1], (3 + s5) / 2, 6 * eps);
    EXPECT_NEAR(w[0], std::sqrt((5 + s5) / 10), 2 * eps);
    EXPECT_NEAR(w[1], std::sqrt((5 - s5) / 10), 2 * eps);
}

// Only the leading entries are read; longer inputs, a row-shaped v beyond
// its first entries, and a rounded n do not matter. d is left unchanged.
TEST(SecularRoots, ReadsOnlyWhatNNamesAndWritesNoInput) {
    // NaNs mark entries that must not reach the results: the first of d, and in v the first one
    // past the n+1 leading entries.
    array d = standin::column({nan, -1.3, 0.2, 0.7, 2.9, -5, 7}), v = standin::full(5, 2);
    double* pv = mxGetPr(v.get());
    const double vv[] = {0.3, 0.9, -0.45, 1.7, 0.05};
    std::copy(vv, vv + 5, pv);
    pv[5] = nan;
    // Rounds to 4, so d needs 6 of its 7 entries and v needs 5, which is just its first column.
    array n = standin::scalar(3.6);
    const std::vector<double> before = standin::values(d.get());
    call_result r = run("secular_roots", 2, {d.get(), v.get(), n.get()});
    expect_clean(r);
    const std::vector<double> after = standin::values(d.get());
    ASSERT_EQ(after.size(), before.size());
    // Compared as bytes, since d starts with a NaN and a NaN is unequal to itself.
    EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(double)), 0);
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(mxGetM(r[0]), 5u);

    // The results of this flavour bit for bit; the 32-bit build evaluates in
    // the x87's extended precision and rounds each stored value to double.
    const std::vector<double> roots64 = {-0x1.00d5da66ccd89p+1, -0x1.602ff6a239f9p-1, 0x1.e32c0f1176944p-3,
                                         0x1.2d922e11a86c8p+1, 0x1.73834f7301e76p+1};
    // A check by hand for anyone replacing these numbers: the five roots add up to 2.8, which is
    // v[0] = 0.3 plus the poles -1.3, 0.2, 0.7 and 2.9, and the squares of these weights add up to
    // 1, both up to rounding.
    const std::vector<double> w64 = {0x1.24be8f144bc92p-1, 0x1.cdb1f2a6eeebbp-2, 0x1.389caf5cfcedp-4,
                                     0x1.5bdad16bd205ap-1, 0x1.8fc13b2d22a81p-5};
    // Differs from the 64-bit roots by one unit in the last place in the first two entries; the
    // other three are the same.
    const std::vector<double> roots32 = {-0x1.00d5da66ccd8ap+1, -0x1.602ff6a239f91p-1, 0x1.e32c0f1176944p-3,
                                         0x1.2d922e11a86c8p+1, 0x1.73834f7301e76p+1};
    const std::vector<double> w32 = {0x1.24be8f144bc92p-1, 0x1.cdb1f2a6eeebcp-2, 0x1.389caf5cfcedp-4,
                                     0x1.5bdad16bd205cp-1, 0x1.8fc13b2d22a81p-5};
    // Exact equality on purpose: a change in the order of the arithmetic inside the plug-in can
    // move a last digit and fail here even if the result is just as accurate.
    EXPECT_EQ(standin::values(r[0]), x86 ? roots32 : roots64);
    EXPECT_EQ(standin::values(r[1]), x86 ? w32 : w64);
}

// The largest double below 0.5 plus 0.5 is 1 in double arithmetic and stays
// below 1 in extended precision.
TEST(SecularRoots, RoundingOfNFollowsTheBuildsArithmetic) {
    inputs in;
    // This is 0.5 - 2^-54. Adding 0.5 gives 1 - 2^-54, halfway between two doubles, and the tie
    // goes to 1, so n becomes 1. The x87 format holds the sum exactly, and cutting off its
    // fraction leaves 0.
    in.n = standin::scalar(0.49999999999999994);
    call_result r = run("secular_roots", 2, in.list());
    if (x86) {
        expect_refused(r, "n < 1");
    } else {
        EXPECT_TRUE(r.messages.empty());
        expect_clean(r);
        EXPECT_EQ(mxGetM(r[0]), 2u);
    }
}

TEST(SecularRoots, NaNDataEndWithNaNRoots) {
    // One NaN in the leading entry of v spoils all three roots, yet the call has to finish without
    // a message and deliver weights of 0.
    array d = standin::column({0, 1, 2, 0}), v = standin::column({nan, 1, 1}), n = standin::scalar(2);
    call_result r = run("secular_roots", 2, {d.get(), v.get(), n.get()});
    expect_clean(r);
    for (double x : standin::values(r[0]))
        EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(standin::values(r[1]), (std::vector<double>{0, 0, 0}));
}

TEST(SecularRoots, OutputsThatCannotBeMadeAreReported) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    // Failure 1 hits the first output and failure 2 the second. In the latter case the output
    // already made has to be released, which the count of blocks left confirms.
    for (long k : {1L, 2L}) {
        inputs in;
        call_options o;
        o.fail_alloc_at = k;
        call_result r = run("secular_roots", 2, in.list(), o);
        expect_refused(r, "Out of memory.");
        EXPECT_EQ(r.blocks_left, 0u);
    }
}

} // namespace
