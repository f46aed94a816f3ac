// prolong_grow loaded as a plug-in file through the stand-in host.
#include "dense_reference.hpp"
#include "plugin_util.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

namespace {

using namespace plug;
using standin::triplet;

// A = [[4, 1], [1, 5]], B = (1, 2)', D = diag(A), u = 1, tolerance 0.
struct inputs {
    array A = standin::sparse(2, 2, {{0, 0, 4}, {1, 0, 1}, {0, 1, 1}, {1, 1, 5}});
    array B = standin::sparse(2, 1, {{0, 0, 1}, {1, 0, 2}});
    array D = standin::column({4, 5});
    array u = standin::column({1});
    array tol = standin::scalar(0);
    std::vector<const mxArray*> list() const { return {A.get(), B.get(), D.get(), u.get(), tol.get()}; }
};

struct refusal {
    const char* what;
    std::function<void(inputs&)> change;
    std::size_t count; // inputs passed (the first ones, padded with A)
    int nlhs;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class ProlongGrowRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(ProlongGrowRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    const refusal& c = GetParam();
    inputs in;
    if (c.change)
        c.change(in);
    std::vector<const mxArray*> a = in.list();
    a.resize(c.count, in.A.get());
    call_result r = run("prolong_grow", c.nlhs, a);
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// Rows with two faults pin the order of the checks: input count, output count, kinds from the
// first input to the fifth, then sizes, and the sign of the tolerance last. So -1 with a u of the
// wrong length reports u, and a 2x1 tolerance with a 2x3 A reports the tolerance. A NaN tolerance
// is not refused; DiagonalOperatorTable covers it.
const refusal refusals[] = {
    {"no inputs", nullptr, 0, 2, "Five inputs required."},
    {"four inputs and one output", nullptr, 4, 1, "Five inputs required."},
    {"six inputs", nullptr, 6, 2, "Five inputs required."},
    {"one output", nullptr, 5, 1, "Two outputs required."},
    {"three outputs, and full A", [](inputs& in) { in.A = standin::full(2, 2); }, 5, 3, "Two outputs required."},
    {"no output", nullptr, 5, 0, "Two outputs required."},
    {"full A", [](inputs& in) { in.A = standin::full(2, 2, {4, 1, 1, 5}); }, 5, 2,
     "First input not a sparse, double, real matrix."},
    {"logical A", [](inputs& in) { in.A = standin::sparse_logical(2, 2, {{0, 0, 1}}); }, 5, 2,
     "First input not a sparse, double, real matrix."},
    {"complex B", [](inputs& in) { in.B = standin::sparse_complex(2, 1, {{0, 0, 1}}); }, 5, 2,
     "Second input not a sparse, double, real matrix."},
    {"sparse D", [](inputs& in) { in.D = standin::sparse(2, 1, {{0, 0, 1}}); }, 5, 2,
     "Third input not a full, double, real array."},
    {"single D, and complex u", [](inputs& in) {
         in.D = standin::full_single(2, 1);
         in.u = standin::full_complex(1, 1);
     }, 5, 2, "Third input not a full, double, real array."},
    {"char u", [](inputs& in) { in.u = standin::str("u"); }, 5, 2, "Fourth input not a full, double, real array."},
    {"sparse tolerance", [](inputs& in) { in.tol = standin::sparse(1, 1, {{0, 0, 1}}); }, 5, 2,
     "Fifth input not a double real scalar."},
    {"complex tolerance", [](inputs& in) { in.tol = standin::full_complex(1, 1, {1}); }, 5, 2,
     "Fifth input not a double real scalar."},
    {"tolerance 1x2", [](inputs& in) { in.tol = standin::full(1, 2); }, 5, 2, "Fifth input not a double real scalar."},
    {"tolerance 2x1, and A not square", [](inputs& in) {
         in.tol = standin::full(2, 1);
         in.A = standin::sparse(2, 3, {});
     }, 5, 2, "Fifth input not a double real scalar."},
    {"empty tolerance", [](inputs& in) { in.tol = standin::full(0, 0); }, 5, 2, "Fifth input not a double real scalar."},
    {"A not square", [](inputs& in) { in.A = standin::sparse(2, 3, {}); }, 5, 2, "A not square."},
    {"B with other rows", [](inputs& in) { in.B = standin::sparse(3, 1, {}); }, 5, 2, "rows(A) != rows(B)"},
    {"D a row", [](inputs& in) { in.D = standin::full(1, 2, {4, 5}); }, 5, 2,
     "D not a column vector, or rows(D) != rows(A)"},
    {"D too short", [](inputs& in) { in.D = standin::column({4}); }, 5, 2,
     "D not a column vector, or rows(D) != rows(A)"},
    {"u too long", [](inputs& in) { in.u = standin::column({1, 1}); }, 5, 2,
     "u not a column vector, or rows(u) != cols(B)"},
    {"u a row", [](inputs& in) {
         // B gets two columns so that the 1x2 u has the right number of elements and fails by its
         // shape alone.
         in.B = standin::sparse(2, 2, {});
         in.u = standin::full(1, 2, {1, 1});
     }, 5, 2, "u not a column vector, or rows(u) != cols(B)"},
    {"negative tolerance", [](inputs& in) { in.tol = standin::scalar(-1e-300); }, 5, 2,
     "Fifth input not a non-negative scalar."},
    {"minus infinity", [](inputs& in) { in.tol = standin::scalar(-INFINITY); }, 5, 2,
     "Fifth input not a non-negative scalar."},
    {"negative tolerance and a bad u", [](inputs& in) {
         in.tol = standin::scalar(-1);
         in.u = standin::column({1, 1});
     }, 5, 2, "u not a column vector, or rows(u) != cols(B)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProlongGrowRefusal, ::testing::ValuesIn(refusals), case_name());

struct grown {
    standin::csc P;
    std::vector<double> w;
};

// Runs a valid call and checks what holds whatever the operator, so the tests below state only
// their own numbers: no message, P logical with true in each stored entry, and w of length
// rows(A).
grown grow(const mxArray* A, const mxArray* B, const std::vector<double>& D, const std::vector<double>& u,
           double tolerance) {
    array Dv = standin::column(D), uv = standin::column(u), t = standin::scalar(tolerance);
    call_result r = run("prolong_grow", 2, {A, B, Dv.get(), uv.get(), t.get()});
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    grown g;
    // ASSERT macros return without a value and do not compile in a function that returns grown, so
    // a missing output is recorded with ADD_FAILURE before either pointer is read.
    if (!r[0] || !r[1]) {
        ADD_FAILURE() << "no outputs";
        return g;
    }
    g.P = standin::read_sparse(r[0]);
    g.w = standin::values(r[1]);
    EXPECT_EQ(g.P.pr.size(), 0u);
    EXPECT_EQ(g.P.lg, std::vector<unsigned char>(g.P.ir.size(), 1));
    EXPECT_EQ(g.w.size(), standin::read_sparse(A).m);
    return g;
}

TEST(ProlongGrow, TwoByTwoTakesBothRows) {
    inputs in;
    grown g = grow(in.A.get(), in.B.get(), {4, 5}, {1}, 0);
    EXPECT_EQ(g.P.jc, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(g.P.ir, (std::vector<std::size_t>{0, 1}));
    // w = A^-1 (1, 2)' = (3, 7) / 19
    EXPECT_NEAR(g.w[0], 3.0 / 19, 1e-15);
    EXPECT_NEAR(g.w[1], 7.0 / 19, 1e-15);
}

// For a diagonal operator the candidates never change: rows are taken in
// decreasing order of |B(r)| / sqrt(D(r)), the earlier first on ties, while
// the remaining sum of |B(r) / D(r)| is above half the tolerance.
TEST(ProlongGrow, DiagonalOperatorTable) {
    struct example {
        const char* what;
        std::vector<double> b; // the one column of B (0: not stored)
        std::vector<double> D;
        double tolerance;
        std::vector<std::size_t> rows; // taken, ascending
    };
    // For b = (1, -2, 3, 0.5) and D = 1 the sum starts at 6.5. Tolerance 6 sets the limit 3: row 2
    // goes first and leaves 3.5, row 1 leaves 1.5, stop. Tolerance 7 sets the limit 3.5: after row
    // 2 the remaining 3.5 is not above it, so row 1 stays out. With NaN the comparison is false
    // from the start.
    const example cases[] = {
        {"all rows at tolerance 0", {1, -2, 3, 0.5}, {1, 2, 3, 4}, 0, {0, 1, 2, 3}},
        {"largest ratio first, stop on the remaining sum", {1, -2, 3, 0.5}, {1, 1, 1, 1}, 6, {1, 2}},
        {"a remaining sum equal to half the tolerance stops", {1, -2, 3, 0.5}, {1, 1, 1, 1}, 7, {2}},
        {"tie keeps the smaller row", {0, 1, 0, 1}, {1, 1, 1, 1}, 2, {1}},
        {"stop test is strict", {0, 1, 0, 1}, {1, 1, 1, 1}, 4, {}},
        {"tolerance above every sum", {5, 5, 5, 5}, {1, 1, 1, 1}, 1e300, {}},
        {"a NaN tolerance chooses nothing", {5, 5, 5, 5}, {1, 1, 1, 1}, nan, {}},
    };
    for (const example& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = c.b.size();
        std::vector<triplet> a, bt;
        for (std::size_t i = 0; i < n; ++i) {
            a.push_back({i, i, 100.0 + double(i)}); // the stored diagonal plays no part
            if (c.b[i] != 0)
                bt.push_back({i, 0, c.b[i]});
        }
        array A = standin::sparse(n, n, a), B = standin::sparse(n, 1, bt);
        // u scales w but has no part in the choice: the expected rows follow from b, D and the
        // tolerance, and each taken row gets 3 * b / D.
        grown g = grow(A.get(), B.get(), c.D, {3}, c.tolerance);
        EXPECT_EQ(g.P.ir, c.rows);
        for (std::size_t i = 0; i < n; ++i) {
            bool taken = std::find(c.rows.begin(), c.rows.end(), i) != c.rows.end();
            EXPECT_NEAR(g.w[i], taken ? 3 * c.b[i] / c.D[i] : 0.0, 1e-15) << i;
        }
    }
}

TEST(ProlongGrow, EmptyAndZeroColumnsStayEmpty) {
    array A = standin::sparse(3, 3, {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}, {1, 0, 1}, {0, 1, 1}});
    // Column 0 of B stores nothing and column 1 only zeros; both must give no rows. Column 2
    // starts at row 1, and row 0, absent from B there, joins through A(0, 1) = 1: with x(1) = 4 /
    // 2 = 2 it is left with -2. Row 2 is coupled to neither and stays out even at tolerance 0.
    array B = standin::sparse(3, 3, {{0, 1, 0}, {2, 1, 0}, {1, 2, 4}});
    grown g = grow(A.get(), B.get(), {2, 2, 2}, {5, 5, 1}, 0);
    EXPECT_EQ(g.P.jc, (std::vector<std::size_t>{0, 0, 0, 2}));
    EXPECT_EQ(g.P.ir, (std::vector<std::size_t>{0, 1}));
}

TEST(ProlongGrow, StoredDiagonalOfAHasNoEffect) {
    std::vector<triplet> off = {{1, 0, -1}, {0, 1, -1}, {2, 1, -1}, {1, 2, -1}, {3, 2, -0.5}, {2, 3, -0.5}};
    std::vector<triplet> with = off;
    for (std::size_t i = 0; i < 4; ++i)
        with.push_back({i, i, 1e6 * double(i + 1)});
    array A1 = standin::sparse(4, 4, off), A2 = standin::sparse(4, 4, with);
    array B = standin::sparse(4, 2, {{0, 0, 1}, {3, 0, 0.5}, {1, 1, -2}, {2, 1, 1}});
    for (double tol : {0.0, 0.3, 1.0}) {
        grown g1 = grow(A1.get(), B.get(), {3, 3, 3, 3}, {1, -2}, tol);
        grown g2 = grow(A2.get(), B.get(), {3, 3, 3, 3}, {1, -2}, tol);
        EXPECT_EQ(g1.P.jc, g2.P.jc);
        EXPECT_EQ(g1.P.ir, g2.P.ir);
        // Exact equality of doubles needs the stored diagonal, none in A1 and up to 4e6 in A2, to
        // stay out of the arithmetic; a tolerance here could hide a small influence.
        EXPECT_EQ(g1.w, g2.w);
    }
}


// w must be sum_j u(j) M_S^-1 B(S, j), M_S = A(S, S) with D on its diagonal,
// for the rows S that P holds in column j.
void expect_w_solves(const grown& g, const std::vector<double>& Ad, const std::vector<double>& Bd,
                     const std::vector<double>& D, const std::vector<double>& u, double rel) {
    const std::size_t n = D.size();
    // Columns may share rows, so want adds up over the columns as w does; a row taken in no column
    // stays 0.
    std::vector<double> want(n, 0.0);
    for (std::size_t j = 0; j + 1 < g.P.jc.size(); ++j) {
        std::vector<std::size_t> S(g.P.ir.begin() + long(g.P.jc[j]), g.P.ir.begin() + long(g.P.jc[j + 1]));
        // Rows are taken by ratio, not by number, so ascending order in P does not come about by
        // itself. A failing ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(std::is_sorted(S.begin(), S.end()));
        ASSERT_TRUE(std::adjacent_find(S.begin(), S.end()) == S.end());
        const std::size_t k = S.size();
        std::vector<double> M(k * k), rhs(k);
        for (std::size_t a = 0; a < k; ++a) {
            rhs[a] = Bd[j * n + S[a]];
            // The diagonal comes from D even where Ad holds another value, as with chain, which
            // stores 2 while its callers pass 2.5.
            for (std::size_t b = 0; b < k; ++b)
                M[b * k + a] = a == b ? D[S[a]] : Ad[S[b] * n + S[a]];
        }
        std::vector<double> x = dense_ref::solve(M, rhs);
        for (std::size_t a = 0; a < k; ++a)
            want[S[a]] += u[j] * x[a];
    }
    // The slack is relative to the largest entry of want, so rows with small or zero values get
    // the same absolute slack. If want is all zero, the slack is 0 and w must be exactly 0.
    double scale = 0;
    for (double v : want)
        scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(g.w[i], want[i], rel * scale) << i;
}

// A 1D Laplacian-like chain of order n with D = 2.5.
std::vector<double> chain(std::size_t n) {
    std::vector<double> Ad(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        Ad[i * n + i] = 2;
        if (i + 1 < n)
            Ad[(i + 1) * n + i] = Ad[i * n + i + 1] = -1;
    }
    return Ad;
}

TEST(ProlongGrow, LongColumnGrowsTheFactorTwice) {
    // One full column of B at tolerance 0 takes all 100 rows: the factor
    // buffer passes orders 35, 70 and 140.
    const std::size_t n = 100;
    // B is positive and the couplings are -1, so each row taken adds to what its neighbours still
    // lack and nothing cancels: at tolerance 0 the column ends only when all rows are in. Order
    // 100 lies between 70 and 140, hence two growth steps from 35.
    std::vector<double> Ad = chain(n), Bd(n), D(n, 2.5);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> val(0.5, 1.5);
    for (double& b : Bd)
        b = val(gen);
    array A = standin::sparse_from_dense(n, n, Ad), B = standin::sparse_from_dense(n, 1, Bd);
    grown g = grow(A.get(), B.get(), D, {-1.5}, 0);
    EXPECT_EQ(g.P.ir.size(), n);
    expect_w_solves(g, Ad, Bd, D, {-1.5}, 1e-12);
}

TEST(ProlongGrow, PatternOutgrowsTwiceTheEntriesOfB) {
    // One entry per column of B; each column then reaches along the chain, so
    // the pattern passes 2 nnz(B) several times.
    const std::size_t n = 60, p = 3;
    // With 2.5 on the diagonal and -1 beside it the solution roughly halves per row away from the
    // entry (2.5 = 2 + 1/2), so at tolerance 1e-6 a column reaches some twenty rows to each side,
    // or up to the end of the chain.
    std::vector<double> Ad = chain(n), Bd(n * p, 0.0), D(n, 2.5), u = {1, 2, -1};
    Bd[0 * n + 5] = 1;
    Bd[1 * n + 30] = -2;
    Bd[2 * n + 59] = 0.5;
    array A = standin::sparse_from_dense(n, n, Ad), B = standin::sparse_from_dense(n, p, Bd);
    grown g = grow(A.get(), B.get(), D, u, 1e-6);
    // B has 3 entries, so the first room for row indices is 6; with more than 12 rows, doubling it
    // once is not enough.
    EXPECT_GT(g.P.ir.size(), 4 * p);
    expect_w_solves(g, Ad, Bd, D, u, 1e-12);
}

TEST(ProlongGrow, RandomOperatorsAgainstDenseSolves) {
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> val(-1, 1);
    const std::size_t n = 40, p = 10;
    std::vector<double> Ad(n * n, 0.0), D(n), Bd(n * p, 0.0), u(p);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (gen() % 5 == 0)
                Ad[j * n + i] = Ad[i * n + j] = val(gen);
    // D exceeds the sum of the absolute couplings in its row by 0.5. Each block M_S is then
    // strictly diagonally dominant, hence nonsingular whatever rows are taken. Ad has no diagonal
    // here, so the term j = i adds 0.
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.5;
        for (std::size_t j = 0; j < n; ++j)
            s += std::fabs(Ad[j * n + i]);
        D[i] = s;
    }
    for (std::size_t q = 0; q < n * p; ++q)
        if (gen() % 6 == 0)
            Bd[q] = val(gen);
    for (double& x : u)
        x = val(gen);
    array A = standin::sparse_from_dense(n, n, Ad), B = standin::sparse_from_dense(n, p, Bd);
    // The rows taken may differ with the tolerance, but w has to solve the block of whatever rows
    // P holds, so no expected pattern is needed.
    for (double tol : {0.0, 0.05, 0.5}) {
        SCOPED_TRACE(tol);
        grown g = grow(A.get(), B.get(), D, u, tol);
        expect_w_solves(g, Ad, Bd, D, u, 1e-12);
    }
}

TEST(ProlongGrow, EveryAllocationFailureLeavesNothingBehind) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    // A column of 40 rows: the pattern's ir and the factor both grow.
    const std::size_t n = 40;
    // Positive entries and -1 couplings draw in all 40 rows. That is past the first 2 * 2 = 4 row
    // indices and past factor order 35, so both buffers have to be enlarged.
    std::vector<double> Ad = chain(n), Bd(n, 0.0);
    Bd[0] = 1;
    Bd[20] = 1;
    array A = standin::sparse_from_dense(n, n, Ad), B = standin::sparse_from_dense(n, 1, Bd);
    array D = standin::column(std::vector<double>(n, 2.5)), u = standin::column({1}), t = standin::scalar(0);
    std::vector<const mxArray*> in = {A.get(), B.get(), D.get(), u.get(), t.get()};
    // A run without failures counts the allocations; the loop below then fails each one in turn,
    // counting from 1.
    call_result ok = run("prolong_grow", 2, in);
    ASSERT_TRUE(ok.messages.empty());
    ASSERT_GE(ok.allocations, 9u); // w, jc, ir, 4 scratch blocks, growth, P
    for (std::size_t k = 1; k <= ok.allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run("prolong_grow", 2, in, o);
        // Both outputs or neither: even when only the last allocation, P, fails, the finished w
        // must not be returned.
        for (const array& a : r.out)
            EXPECT_EQ(a.get(), nullptr);
        expect_clean(r);
        // The first (w) and the last (P) allocations belong to the outputs and report by a
        // warning; the blocks in between print the size they asked for.
        if (k == 1 || k == ok.allocations) {
            EXPECT_EQ(r.warnings(), std::vector<std::string>{"Out of memory."});
            EXPECT_TRUE(r.prints().empty());
        } else {
            EXPECT_TRUE(r.warnings().empty());
            ASSERT_EQ(r.prints().size(), 1u);
            EXPECT_EQ(r.prints()[0].rfind("Failed to allocate ", 0), 0u);
        }
    }
    // The first scratch blocks have the sizes of their layout.
    const std::pair<long, std::string> sized[] = {
        {2, "Failed to allocate 16 bytes\n"},    // jc: 2 indices
        {3, "Failed to allocate 32 bytes\n"},    // ir: 2 nnz(B) indices
        {4, "Failed to allocate 1280 bytes\n"},  // 4n doubles
        {5, "Failed to allocate 1280 bytes\n"},  // 4n indices
        {6, "Failed to allocate 40 bytes\n"},    // n bytes
        {7, "Failed to allocate 5040 bytes\n"},  // the factor of order 35
    };
    // Indices and doubles take 8 bytes each: jc has 1 + 1 entries, ir 2 * 2, and the next two
    // blocks 4 * 40 = 160. The factor is a packed triangle: 35 * 36 / 2 = 630 doubles, or 5040
    // bytes.
    for (const auto& s : sized) {
        call_options o;
        o.fail_alloc_at = s.first;
        EXPECT_EQ(run("prolong_grow", 2, in, o).prints(), std::vector<std::string>{s.second});
    }
}

} // namespace
