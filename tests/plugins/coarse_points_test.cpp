// coarse_points loaded as a plug-in file through the stand-in host: its
// refusals in order, its choices against cpoint_select's file on the formed
// fractions and two-link product, and the paths of exhausted memory.
#include "plugin_util.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

using namespace plug;
using standin::triplet;
using list = std::vector<const mxArray*>;

// The path 1 - 2 - 3 of unit weights.
struct inputs {
    // Triplets are row, column and value, 0-based. A link is stored in both directions, so S is
    // symmetric.
    array S = standin::sparse(3, 3, {{1, 0, 1}, {0, 1, 1}, {2, 1, 1}, {1, 2, 1}});
    array lift = standin::scalar(3);
    // The list holds plain pointers, while the arrays stay owned by this object, which therefore
    // has to live until the call is over.
    list get() const { return {S.get(), lift.get()}; }
};

struct refusal {
    const char* what;
    int nlhs;
    // Receives fresh inputs, may replace one of them, and returns the list to pass. A replacement
    // is stored back into the inputs, so it stays alive during the call.
    std::function<list(inputs&)> arguments;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class CoarsePointsRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(CoarsePointsRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    inputs in;
    call_result r = run("coarse_points", GetParam().nlhs, GetParam().arguments(in));
    expect_refused(r, GetParam().message);
    // Every refusal has to come before the first allocation.
    EXPECT_EQ(r.allocations, 0u);
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Puts v at row 2 of column 1 only; its mirror entry stays 1.
array path3_with(double v) { return standin::sparse(3, 3, {{1, 0, 1}, {0, 1, 1}, {2, 1, v}, {1, 2, 1}}); }

// Two cases have two faults each and so fix the order of the checks: the shape of the lift is
// examined before S is found not to be square, and the weights of S before the value of the lift.
const refusal refusals[] = {
    {"no inputs", 1, [](inputs&) { return list{}; }, "Two inputs required."},
    {"one input", 1, [](inputs& in) { return list{in.S.get()}; }, "Two inputs required."},
    {"three inputs", 1, [](inputs& in) { return list{in.S.get(), in.lift.get(), in.lift.get()}; },
     "Two inputs required."},
    {"two outputs", 2, [](inputs& in) { return in.get(); }, "One output expected."},
    {"full S", 1, [](inputs& in) { in.S = standin::full(3, 3); return in.get(); },
     "First input not a sparse real double matrix."},
    {"complex S", 1, [](inputs& in) { in.S = standin::sparse_complex(3, 3, {{0, 1, 1}}); return in.get(); },
     "First input not a sparse real double matrix."},
    {"logical S", 1, [](inputs& in) { in.S = standin::sparse_logical(3, 3, {{0, 1, 1}}); return in.get(); },
     "First input not a sparse real double matrix."},
    {"sparse lift", 1, [](inputs& in) { in.lift = standin::sparse(1, 1, {{0, 0, 3}}); return in.get(); },
     "Second input not a double real scalar."},
    {"lift of two values", 1, [](inputs& in) { in.lift = standin::column({1, 2}); return in.get(); },
     "Second input not a double real scalar."},
    {"empty lift", 1, [](inputs& in) { in.lift = standin::full(0, 0); return in.get(); },
     "Second input not a double real scalar."},
    {"char lift", 1, [](inputs& in) { in.lift = standin::str("3"); return in.get(); },
     "Second input not a double real scalar."},
    {"bad lift before a non-square S", 1, [](inputs& in) {
         in.S = standin::sparse(3, 4, {});
         in.lift = standin::column({1, 2});
         return in.get();
     }, "Second input not a double real scalar."},
    {"3x4 S", 1, [](inputs& in) { in.S = standin::sparse(3, 4, {}); return in.get(); },
     "First input not a square matrix."},
    {"negative weight", 1, [](inputs& in) { in.S = path3_with(-0.5); return in.get(); },
     "First input has a negative or non-finite entry."},
    {"NaN weight", 1, [](inputs& in) { in.S = path3_with(nan); return in.get(); },
     "First input has a negative or non-finite entry."},
    {"infinite weight", 1, [](inputs& in) { in.S = path3_with(inf); return in.get(); },
     "First input has a negative or non-finite entry."},
    {"bad weight before a bad lift", 1, [](inputs& in) {
         in.S = path3_with(-1);
         in.lift = standin::scalar(nan);
         return in.get();
     }, "First input has a negative or non-finite entry."},
    {"negative lift", 1, [](inputs& in) { in.lift = standin::scalar(-1); return in.get(); },
     "Second input not a finite non-negative number."},
    {"NaN lift", 1, [](inputs& in) { in.lift = standin::scalar(nan); return in.get(); },
     "Second input not a finite non-negative number."},
    {"infinite lift", 1, [](inputs& in) { in.lift = standin::scalar(inf); return in.get(); },
     "Second input not a finite non-negative number."},
};

INSTANTIATE_TEST_SUITE_P(Table, CoarsePointsRefusal, ::testing::ValuesIn(refusals), case_name());

// The column of 1-based points of a completed call.
std::vector<double> points(const call_result& r) {
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    const mxArray* C = r[0];
    EXPECT_NE(C, nullptr);
    // An EXPECT does not end the function, so a null result has to return here before it is passed
    // to the mx calls.
    if (!C)
        return {};
    EXPECT_FALSE(mxIsSparse(C));
    EXPECT_TRUE(mxIsDouble(C));
    EXPECT_EQ(mxGetN(C), 1u);
    return standin::values(C);
}

TEST(CoarsePoints, SmallGraphs) {
    struct result_case {
        const char* what;
        std::size_t n;
        std::vector<triplet> S;
        double lift;
        std::vector<double> C;
    };
    // A quarter of the smallest normal double is subnormal. If the reciprocal of the weight sum is
    // capped at 1 / DBL_MIN, as in the function formed below, the fraction of such a link is 1/4
    // instead of 1.
    const double sub = DBL_MIN / 4;
    const result_case cases[] = {
        {"path of three: the middle", 3, {{1, 0, 1}, {0, 1, 1}, {2, 1, 1}, {1, 2, 1}}, 3, {2}},
        {"path of five: 2 then 4", 5, {{1, 0, 1}, {0, 1, 1}, {2, 1, 1}, {1, 2, 1}, {3, 2, 1}, {2, 3, 1},
                                       {4, 3, 1}, {3, 4, 1}}, 0, {2, 4}},
        {"a pair: both wait, the first is taken", 2, {{1, 0, 2}, {0, 1, 2}}, 3, {1}},
        {"a subnormal pair: fractions of a quarter, it never waits", 4, {{1, 0, sub}, {0, 1, sub}, {3, 2, 1},
                                                                         {2, 3, 1}}, 3, {3}},
        {"no links: point 1", 3, {}, 3, {1}},
        {"only stored zeros: point 1", 3, {{1, 0, 0}, {0, 1, 0}}, 3, {1}},
        {"one point", 1, {}, 0, {1}},
        {"no points", 0, {}, 3, {}},
    };
    for (const result_case& c : cases) {
        array S = standin::sparse(c.n, c.n, c.S), lift = standin::scalar(c.lift);
        call_result r = run("coarse_points", 1, {S.get(), lift.get()});
        EXPECT_EQ(points(r), c.C) << c.what;
        // The number of rows is checked on its own, so the case without points must give an array
        // of 0 rows and 1 column.
        EXPECT_EQ(mxGetM(r[0]), c.C.size()) << c.what;
    }
}

TEST(CoarsePoints, NoOutputRequestedStillFillsTheFirstSlot) {
    inputs in;
    EXPECT_EQ(points(run("coarse_points", 0, in.get())), std::vector<double>{2});
}

// The value as the host stores it: the 32-bit builds compute in extended
// registers, and a stored double is rounded.
double rd(double x) {
    // The volatile store forces the rounding; without it the compiler may keep the wider register
    // value.
    volatile double v = x;
    return v;
}

// F = diag(w) S and G = (diag(lift w) S) F of a symmetric S given by its
// dense columns, as the host's sparse operations form them (products
// rounded, sums in order, zero results not stored).
void formed(const std::vector<double>& S, std::size_t n, double lift, std::vector<triplet>& F,
            std::vector<triplet>& G) {
    // w first collects the row sums of S, rounded after each addition, and is then turned into the
    // reciprocals. On the path of three the sums 1, 2, 1 become 1, 0.5, 1.
    std::vector<double> w(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (S[j * n + i] != 0)
                w[i] = rd(w[i] + S[j * n + i]);
    // A point without links keeps 0, which avoids a division by zero. The sum is raised to at
    // least DBL_MIN, so the reciprocal of a subnormal sum cannot overflow.
    for (double& x : w)
        x = x > 0 ? rd(1.0 / std::max(x, DBL_MIN)) : 0.0;
    std::vector<double> Fd(n * n, 0.0), Ld(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (S[j * n + i] != 0) {
                Fd[j * n + i] = rd(w[i] * S[j * n + i]);
                // The lift is multiplied into w and rounded before S comes in, as diag(lift w) S
                // is formed. Another grouping could differ in the last bit and so change how ties
                // fall.
                Ld[j * n + i] = rd(rd(lift * w[i]) * S[j * n + i]);
            }
    for (std::size_t c = 0; c < n; ++c) {
        // Builds one column of G, adding up the columns j of the lifted matrix in ascending order,
        // each scaled by F(j, c). On the path of three with lift 3, G(0,0) = 3 * 0.5 = 1.5 and
        // G(1,1) = 1.5 + 1.5 = 3.
        std::vector<double> acc(n, 0.0);
        for (std::size_t j = 0; j < n; ++j)
            if (Fd[c * n + j] != 0)
                for (std::size_t i = 0; i < n; ++i)
                    if (Ld[j * n + i] != 0)
                        acc[i] = rd(acc[i] + rd(Ld[j * n + i] * Fd[c * n + j]));
        for (std::size_t i = 0; i < n; ++i) {
            if (Fd[c * n + i] != 0)
                F.push_back({i, c, Fd[c * n + i]});
            // F and G are tested separately because their patterns differ: two steps along the
            // path lead from a point back to itself, so G has diagonal entries where F has none.
            if (acc[i] != 0)
                G.push_back({i, c, acc[i]});
        }
    }
}

// The same choices as cpoint_select's file on the formed matrices, in the
// arithmetic of each flavour.
TEST(CoarsePoints, ChoosesAsCpointSelectOnTheFormedMatrices) {
    // quantum 0 leaves the weights as drawn; otherwise they are rounded up to multiples of it.
    struct graph {
        std::size_t n;
        double link_chance, quantum, lift;
    };
    unsigned seed = 1;
    for (const graph& g : {graph{150, 0.04, 0, 3}, graph{200, 0.03, 0.25, 3}, graph{120, 0.1, 0, 0.5},
                           graph{150, 0.04, 0, 0}}) {
        std::mt19937 gen(seed++);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<double> Sd(g.n * g.n, 0.0);
        for (std::size_t i = 0; i < g.n; ++i)
            for (std::size_t j = i + 1; j < g.n; ++j)
                if (u(gen) < g.link_chance) {
                    double v = 0.01 + u(gen);
                    // Rounding up to quarters leaves few distinct weights, for example 0.3 becomes
                    // 0.5, so that ties are frequent, and no weight becomes 0.
                    if (g.quantum > 0)
                        v = g.quantum * std::ceil(v / g.quantum);
                    // Both halves get the same value, since formed expects a symmetric S.
                    Sd[j * g.n + i] = Sd[i * g.n + j] = v;
                }
        std::vector<triplet> St, Ft, Gt;
        for (std::size_t j = 0; j < g.n; ++j)
            for (std::size_t i = 0; i < g.n; ++i)
                if (Sd[j * g.n + i] != 0)
                    St.push_back({i, j, Sd[j * g.n + i]});
        formed(Sd, g.n, g.lift, Ft, Gt);
        array S = standin::sparse(g.n, g.n, St), lift = standin::scalar(g.lift);
        array F = standin::sparse(g.n, g.n, Ft), G = standin::sparse(g.n, g.n, Gt);
        // The reference is the other plug-in, run on the matrices formed here, while coarse_points
        // gets only S and the lift.
        const std::vector<double> want = points(run("cpoint_select", 1, {F.get(), G.get()}));
        EXPECT_EQ(points(run("coarse_points", 1, {S.get(), lift.get()})), want) << g.n << ", lift " << g.lift;
        // Agreement on a nearly empty list would prove little, so more than a tenth of the points
        // must be chosen, over 15 of 150.
        EXPECT_GT(want.size(), g.n / 10);
    }
}

// The four allocations of the 64-bit builds: the selection's block of 3n
// doubles and its block of 3n + 1 indices, the scratch of the gains (three
// doubles and two indices a point), the output.
TEST(CoarsePoints, AllocationFailures) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    struct failure {
        long at;
        std::vector<std::string> prints, warnings;
    };
    // For the three points the sizes are 9 doubles = 72 bytes, 10 indices of 8 bytes = 80, and 3 *
    // (3 + 2) * 8 = 120. The first three failures are printed with their size, while failure of
    // the output appears as a warning.
    const failure cases[] = {
        {1, {"Failed to allocate 72 bytes\n"}, {}},
        {2, {"Failed to allocate 80 bytes\n"}, {}},
        {3, {"Failed to allocate 120 bytes\n"}, {}},
        {4, {}, {"Out of memory."}},
    };
    for (const failure& f : cases) {
        inputs in;
        call_options o;
        o.fail_alloc_at = f.at;
        call_result r = run("coarse_points", 1, in.get(), o);
        EXPECT_EQ(r.prints(), f.prints) << f.at;
        EXPECT_EQ(r.warnings(), f.warnings) << f.at;
        // After any of the failures the output slot stays null, and expect_clean is applied as
        // after a completed call.
        EXPECT_EQ(r[0], nullptr) << f.at;
        expect_clean(r);
    }
    // no points: the empty requests may give null
    array E = standin::sparse(0, 0, {}), lift = standin::scalar(1);
    // With n = 0 only requests 1 and 3 are for zero bytes, so a null answer to them is no failure.
    // Request 2 still asks for 3n + 1 = 1 index and is left out here.
    for (long at : {1L, 3L}) {
        call_options z;
        z.fail_alloc_at = at;
        call_result e = run("coarse_points", 1, {E.get(), lift.get()}, z);
        EXPECT_EQ(points(e).size(), 0u) << at;
    }
}

} // namespace
