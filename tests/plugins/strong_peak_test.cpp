// strong_peak loaded as a plug-in file through the stand-in host, in the
// flavour under test (the 32-bit build has its own threshold and floor).
#include "plugin_util.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace plug;
using standin::triplet;

// As matrix or x data this is a real NaN; in a want list it only marks a floor row. A NaN never
// equals itself, so ValueTable swaps the marker for floor_value before comparing.
const double nan = std::numeric_limits<double>::quiet_NaN();
// The floor of the build: the value of a row without strong entries.
const double floor_value = x86 ? -1e22 : -1.7976931348623157e308;

// A 3x2 matrix and x of length 2.
struct inputs {
    // Triplets are zero-based row, column, value. Row 0 reaches only x[0] = 4, row 1 has no entry
    // and gets the floor, and row 2 reaches 4 and 7 and yields 7, so the weight -2 does not scale
    // the result.
    array A = standin::sparse(3, 2, {{0, 0, 1}, {2, 0, 1}, {2, 1, -2}});
    array x = standin::column({4, 7});
    // Built on demand from borrowed pointers, so a case must replace A or x before it calls this.
    std::vector<const mxArray*> list() const { return {A.get(), x.get()}; }
};

struct refusal {
    const char* what;
    // Works on the test's own inputs, not on a local copy, because the returned pointers must stay
    // valid during the call.
    std::function<std::vector<const mxArray*>(inputs&)> arguments;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's text instead of the raw
// bytes of the struct.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class StrongPeakRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(StrongPeakRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    inputs in;
    call_result r = run("strong_peak", 1, GetParam().arguments(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
}

using list = std::vector<const mxArray*>;

// Entries with more than one fault fix the order of the checks: number of inputs, then A, then the
// kind of x, and the lengths last.
const refusal refusals[] = {
    {"no inputs", [](inputs&) { return list{}; }, "Two inputs required."},
    {"one input", [](inputs& in) { return list{in.A.get()}; }, "Two inputs required."},
    {"one input of the wrong kind", [](inputs& in) { return list{in.x.get()}; }, "Two inputs required."},
    {"full A", [](inputs& in) { in.A = standin::full(3, 2); return in.list(); },
     "First input not a sparse, double, real matrix."},
    {"complex A", [](inputs& in) { in.A = standin::sparse_complex(3, 2, {{0, 0, 1}}); return in.list(); },
     "First input not a sparse, double, real matrix."},
    {"logical A", [](inputs& in) { in.A = standin::sparse_logical(3, 2, {{0, 0, 1}}); return in.list(); },
     "First input not a sparse, double, real matrix."},
    {"char A and sparse x", [](inputs& in) {
         // Both inputs are wrong here; the message about A shows that A is judged first.
         in.A = standin::str("A");
         in.x = standin::sparse(2, 1, {{0, 0, 1}});
         return in.list();
     }, "First input not a sparse, double, real matrix."},
    {"sparse x", [](inputs& in) { in.x = standin::sparse(2, 1, {{0, 0, 1}}); return in.list(); },
     "Second input not a full, double, real vector."},
    {"complex x", [](inputs& in) { in.x = standin::full_complex(2, 1, {1, 1}); return in.list(); },
     "Second input not a full, double, real vector."},
    {"single x", [](inputs& in) { in.x = standin::full_single(2, 1); return in.list(); },
     "Second input not a full, double, real vector."},
    {"x a 2x2 matrix", [](inputs& in) { in.x = standin::full(2, 2); return in.list(); },
     "Second input not a full, double, real vector."},
    {"x 0x0", [](inputs& in) { in.x = standin::full(0, 0); return in.list(); },
     "Second input not a full, double, real vector."},
    {"x of length n+1", [](inputs& in) { in.x = standin::column({1, 2, 3}); return in.list(); },
     "Dimensions disagree."},
    {"x of length m, not n", [](inputs& in) { in.x = standin::full(1, 3, {1, 2, 3}); return in.list(); },
     "Dimensions disagree."},
    {"x too short, with a third input", [](inputs& in) {
         // A third input does not bring back the count message: the length 1 against n = 2 is what
         // gets reported.
         in.x = standin::scalar(1);
         return list{in.A.get(), in.x.get(), in.A.get()};
     }, "Dimensions disagree."},
};

INSTANTIATE_TEST_SUITE_P(Table, StrongPeakRefusal, ::testing::ValuesIn(refusals), case_name());

// Runs a completed call and returns y, checking it is an m-by-1 column.
std::vector<double> peak(const std::vector<const mxArray*>& in, std::size_t m, int nlhs = 1) {
    call_result r = run("strong_peak", nlhs, in);
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    // The EXPECT checks let the function run on, so a missing output has to return here before the
    // mxGet calls. ASSERT macros cannot be used in a function that returns a value.
    if (!r[0]) {
        ADD_FAILURE() << "no output";
        return {};
    }
    EXPECT_EQ(mxGetM(r[0]), m);
    EXPECT_EQ(mxGetN(r[0]), 1u);
    EXPECT_FALSE(mxIsSparse(r[0]));
    return standin::values(r[0]);
}

struct value_case {
    const char* what;
    // Stated apart from the triplets, which cannot show rows or columns without entries.
    std::size_t m, n;
    std::vector<triplet> A;
    std::vector<double> x;
    std::vector<double> want; // NaN stands for the floor of the build
};

TEST(StrongPeak, ValueTable) {
    // The threshold of the build: 1e-5 lies between the two.
    const double weak_here = x86 ? 1e-5 : 1e-14;
    // The magnitudes bracket each threshold: in the 64-bit build 1e-14 is weak and 2^-45, about
    // 2.8e-14, is strong; in the 32-bit build 1e-5 is weak and 0.01 strong. In the all-negative
    // case row 0 sees -5 and -2 and gives -2, which a maximum started at zero would miss.
    const value_case cases[] = {
        {"strong entries of each row", 3, 2, {{0, 0, 1}, {2, 0, 1}, {2, 1, -2}}, {4, 7}, {4, nan, 7}},
        {"entry of magnitude 0.01 is strong in every build", 1, 1, {{0, 0, -0.01}}, {3}, {3}},
        {"entry of magnitude 2^-45 is strong in the 64-bit build only", 1, 1, {{0, 0, 0x1p-45}}, {3},
         {x86 ? nan : 3}},
        {"entry of magnitude 1e-5: weak in the 32-bit build, strong in the 64-bit", 1, 1, {{0, 0, -1e-5}}, {3},
         {x86 ? nan : 3}},
        {"entry below the build's threshold is weak", 1, 1, {{0, 0, weak_here}}, {3}, {nan}},
        {"stored zero is weak", 2, 1, {{0, 0, 0.0}, {1, 0, 1}}, {3}, {nan, 3}},
        {"NaN entry is strong", 1, 1, {{0, 0, nan}}, {3}, {3}},
        {"x all negative: largest negative value", 2, 3, {{0, 0, 1}, {0, 1, 1}, {1, 2, 1}, {1, 0, 0.5}},
         {-5, -2, -9}, {-2, -5}},
        {"NaN in x never enters", 1, 2, {{0, 0, 1}, {0, 1, 1}}, {nan, -1}, {-1}},
        {"all weak and empty rows hold the floor", 3, 2, {{0, 0, 0.0}, {0, 1, 1e-20}}, {1, 2}, {nan, nan, nan}},
        {"x given as a row", 2, 3, {{0, 0, 1}, {0, 2, 1}, {1, 1, 1}}, {1, 8, 3}, {3, 8}},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.what);
        array A = standin::sparse(c.m, c.n, c.A);
        // The text of the case selects the 1-by-n shape. If the string in the table changes
        // without this one, x silently becomes a column.
        array x = c.what == std::string("x given as a row") ? standin::full(1, c.x.size(), c.x) : standin::column(c.x);
        std::vector<double> y = peak({A.get(), x.get()}, c.m);
        // Fatal, because the loop indexes want by the length of y.
        ASSERT_EQ(y.size(), c.want.size());
        for (std::size_t r = 0; r < y.size(); ++r)
            EXPECT_EQ(y[r], std::isnan(c.want[r]) ? floor_value : c.want[r]) << "row " << r;
    }
}

TEST(StrongPeak, EmptyShapes) {
    // m = 0: a 0x1 output.
    array A0 = standin::sparse(0, 2, {});
    // The length matches n = 2, so the call passes the dimension check although there are no rows.
    array x2 = standin::column({1, 2});
    EXPECT_TRUE(peak({A0.get(), x2.get()}, 0).empty());
    // n = 0 with an empty x, as 0x1 and as 1x0: every row at the floor.
    array A = standin::sparse(3, 0, {});
    // Both shapes count as vectors of length 0, unlike the 0x0 array in the refusal table.
    array e1 = standin::full(0, 1), e2 = standin::full(1, 0);
    EXPECT_EQ(peak({A.get(), e1.get()}, 3), std::vector<double>(3, floor_value));
    EXPECT_EQ(peak({A.get(), e2.get()}, 3), std::vector<double>(3, floor_value));
}

TEST(StrongPeak, InputsBeyondTheSecondAreIgnored) {
    inputs in;
    // A char array would be refused as A or as x, so acceptance shows that the later places are
    // not checked.
    array junk = standin::str("ignored");
    std::vector<double> y = peak({in.A.get(), in.x.get(), junk.get(), in.A.get()}, 3);
    EXPECT_EQ(y, (std::vector<double>{4, floor_value, 7}));
}

// A plug-in may assign its first output even when the caller asks for none, and peak still checks
// that slot with nlhs = 0.
TEST(StrongPeak, NoOutputRequestedStillFillsTheFirstSlot) {
    inputs in;
    EXPECT_EQ(peak(in.list(), 3, 0), (std::vector<double>{4, floor_value, 7}));
}

TEST(StrongPeak, OutputThatCannotBeMadeIsReported) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    inputs in;
    call_options o;
    // Allocations count from 1, so the very first one fails, which here is the output.
    o.fail_alloc_at = 1;
    call_result r = run("strong_peak", 1, in.list(), o);
    expect_refused(r, "Out of memory.");
}

// A matrix large enough for several workers, rows near the diagonal or
// anywhere, and x of zeros of both signs, NaN and negative values: the same
// bits whatever OMP_NUM_THREADS says.
TEST(StrongPeak, SameBitsForEveryWorkerCount) {
    const std::size_t n = 40000, per_col = 12;
    for (bool banded : {true, false}) {
        SCOPED_TRACE(banded ? "banded" : "rows anywhere");
        // Seeded afresh with a fixed number for each shape, so every run builds the same data.
        std::mt19937 gen(9);
        std::vector<triplet> t;
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<std::size_t> rows;
            while (rows.size() < per_col) {
                // Adding n before taking off 50 keeps the unsigned sum from dropping below zero:
                // for j = 0 a draw of 0 gives row 39950 and a draw of 60 gives row 10. A row
                // already drawn for this column is drawn again.
                const std::size_t r = banded ? (j + n - 50 + gen() % 100) % n : gen() % n;
                if (std::find(rows.begin(), rows.end(), r) == rows.end())
                    rows.push_back(r);
            }
            for (std::size_t r : rows)
                t.push_back({r, j, gen() % 5 == 0 ? 1e-30 : 1.0});
        }
        std::vector<double> xs(n);
        for (double& v : xs) {
            // Of eight equally likely draws three give 0.0, three -0.0, one NaN and one a value
            // from -0.0, -1 and -2. Zeros of either sign compare equal, so the one a row keeps can
            // depend on the order of the work.
            const unsigned k = gen() % 8;
            v = k < 3 ? 0.0 : k < 6 ? -0.0 : k == 6 ? nan : -double(gen() % 3);
        }
        array A = standin::sparse(n, n, t);
        array x = standin::column(xs);
        std::vector<double> one;
        {
            // The inner block ends this setting before the loop below makes its own; the
            // single-worker result is the reference.
            workers_env env("1");
            one = peak({A.get(), x.get()}, n);
        }
        // 40000 is not a multiple of 3 or 7, so those counts cannot share rows or columns evenly.
        for (const char* workers : {"2", "3", "7"}) {
            workers_env env(workers);
            std::vector<double> y = peak({A.get(), x.get()}, n);
            ASSERT_EQ(y.size(), n);
            // Compares bytes because == would accept 0.0 in place of -0.0.
            EXPECT_EQ(std::memcmp(y.data(), one.data(), n * sizeof(double)), 0) << workers << " workers";
        }
    }
}

} // namespace
