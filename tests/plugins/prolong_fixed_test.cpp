// prolong_fixed loaded as a plug-in file through the stand-in host.
#include "dense_reference.hpp"
#include "plugin_util.hpp"

#include <cmath>
#include <functional>
#include <random>

namespace {

using namespace plug;
using standin::triplet;

// A = [[4, 2], [2, 5]], B = 0 (2x1), u = 1, lambda = (1, 1), X_skel = rows (0, 1).
struct inputs {
    // Triplets are {row, column, value}, counted from 0. B stores nothing, so the right-hand side
    // is u * lambda = (1, 1).
    array A = standin::sparse(2, 2, {{0, 0, 4}, {1, 0, 2}, {0, 1, 2}, {1, 1, 5}});
    array B = standin::sparse(2, 1, {});
    array u = standin::column({1});
    array lambda = standin::column({1, 1});
    array S = standin::sparse(2, 1, {{0, 0, 1}, {1, 0, 1}});
    // The raw pointers are taken at the moment of the call, in the plug-in's argument order. A
    // test that replaces a member has to call list() again, and the struct has to outlive the run.
    std::vector<const mxArray*> list() const { return {A.get(), B.get(), u.get(), lambda.get(), S.get()}; }
};

// One row of the table below. change alters the valid defaults first, then arguments picks what to
// pass from the altered set; a null change leaves the defaults as they are.
struct refusal {
    const char* what;
    std::function<void(inputs&)> change;
    std::function<std::vector<const mxArray*>(const inputs&)> arguments; // default: all five
    const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of refusal; a failing case then prints its label instead of raw bytes.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class ProlongFixedRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(ProlongFixedRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    const refusal& c = GetParam();
    inputs in;
    // Calling an empty std::function throws std::bad_function_call, so nullptr has to be tested
    // for first, here and for arguments.
    if (c.change)
        c.change(in);
    std::vector<const mxArray*> a = c.arguments ? c.arguments(in) : in.list();
    call_result r = run("prolong_fixed", 1, a);
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
}

// resize does both jobs: k = 4 cuts X_skel off the end, k = 6 appends A once more. The padding is
// a valid array, so only the count is wrong.
std::vector<const mxArray*> first(const inputs& in, std::size_t k) {
    std::vector<const mxArray*> a = in.list();
    a.resize(k, in.A.get());
    return a;
}

array full2x2() { return standin::full(2, 2, {4, 2, 2, 5}); }

// Rows with two faults pin the order of the checks: the count before the kinds (four inputs with a
// char A), the second input's kind before the fifth's (full B and full X_skel), and rows before
// columns (a 3x4 X_skel).
const refusal refusals[] = {
    {"no inputs", nullptr, [](const inputs&) { return std::vector<const mxArray*>{}; }, "Five inputs required."},
    {"four inputs", nullptr, [](const inputs& in) { return first(in, 4); }, "Five inputs required."},
    {"six inputs", nullptr, [](const inputs& in) { return first(in, 6); }, "Five inputs required."},
    {"four inputs of the wrong kind", [](inputs& in) { in.A = standin::str("A"); },
     [](const inputs& in) { return first(in, 4); }, "Five inputs required."},
    {"full A", [](inputs& in) { in.A = full2x2(); }, nullptr, "First input not a sparse, double, real matrix."},
    {"complex A", [](inputs& in) { in.A = standin::sparse_complex(2, 2, {{0, 0, 1}}); }, nullptr,
     "First input not a sparse, double, real matrix."},
    {"logical A", [](inputs& in) { in.A = standin::sparse_logical(2, 2, {{0, 0, 1}}); }, nullptr,
     "First input not a sparse, double, real matrix."},
    {"full B, and full X_skel", [](inputs& in) { in.B = standin::full(2, 1); in.S = standin::full(2, 1); },
     nullptr, "Second input not a sparse, double, real matrix."},
    {"sparse u", [](inputs& in) { in.u = standin::sparse(1, 1, {{0, 0, 1}}); }, nullptr,
     "Third input not a full, double, real array."},
    {"complex u", [](inputs& in) { in.u = standin::full_complex(1, 1, {1}); }, nullptr,
     "Third input not a full, double, real array."},
    {"char u", [](inputs& in) { in.u = standin::str("u"); }, nullptr, "Third input not a full, double, real array."},
    {"single lambda", [](inputs& in) { in.lambda = standin::full_single(2, 1); }, nullptr,
     "Fourth input not a full, double, real array."},
    {"full X_skel", [](inputs& in) { in.S = standin::full(2, 1, {1, 1}); }, nullptr, "Fifth input not a sparse matrix."},
    {"cell X_skel", [](inputs& in) { in.S = standin::cell({}); }, nullptr, "Fifth input not a sparse matrix."},
    {"A not square", [](inputs& in) { in.A = standin::sparse(2, 3, {}); }, nullptr, "A not square."},
    {"B with other rows", [](inputs& in) { in.B = standin::sparse(3, 1, {}); }, nullptr, "rows(A) != rows(B)"},
    {"X_skel with other rows and columns", [](inputs& in) { in.S = standin::sparse(3, 4, {}); }, nullptr,
     "rows(A) != rows(X_skel)"},
    {"X_skel with other columns", [](inputs& in) { in.S = standin::sparse(2, 2, {}); }, nullptr,
     "cols(B) != cols(X_skel)"},
    {"u too long", [](inputs& in) { in.u = standin::column({1, 1}); }, nullptr,
     "u not a column vector, or rows(u) != cols(B)"},
    {"u a row", [](inputs& in) {
         // B and X_skel get two columns so that the 1x2 u has the right number of elements; only
         // its orientation is left to refuse.
         in.B = standin::sparse(2, 2, {});
         in.S = standin::sparse(2, 2, {});
         in.u = standin::full(1, 2, {1, 1});
     }, nullptr, "u not a column vector, or rows(u) != cols(B)"},
    {"lambda a row", [](inputs& in) { in.lambda = standin::full(1, 2, {1, 1}); }, nullptr,
     "lambda not a column vector, or rows(lambda) != rows(A)"},
    {"lambda too short", [](inputs& in) { in.lambda = standin::column({1}); }, nullptr,
     "lambda not a column vector, or rows(lambda) != rows(A)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProlongFixedRefusal, ::testing::ValuesIn(refusals), case_name());

// det A = 4 * 5 - 2 * 2 = 16 and A^-1 = [[5, -2], [-2, 4]] / 16, so A^-1 (1, 1) = (3, 2) / 16.
TEST(ProlongFixed, TwoByTwoExample) {
    inputs in;
    call_result r = run("prolong_fixed", 1, in.list());
    EXPECT_TRUE(r.messages.empty());
    expect_clean(r);
    standin::csc X = standin::read_sparse(r[0]);
    EXPECT_EQ(X.m, 2u);
    EXPECT_EQ(X.n, 1u);
    ASSERT_EQ(X.ir, (std::vector<std::size_t>{0, 1}));
    EXPECT_NEAR(X.pr[0], 3.0 / 16, 1e-15);
    EXPECT_NEAR(X.pr[1], 1.0 / 8, 1e-15);
}

// With one pattern row per column each local system is 1x1 and x = lambda(i) / A(i, i); the -1
// couplings must not enter. For i = 2 that is 7 / 4.
TEST(ProlongFixed, IdentityPatternGivesLambdaOverDiagonal) {
    const std::size_t n = 5;
    std::vector<triplet> a, s;
    std::vector<double> lambda, u(n, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        a.push_back({i, i, 2.0 + double(i)});
        if (i + 1 < n) {
            a.push_back({i + 1, i, -1});
            a.push_back({i, i + 1, -1});
        }
        s.push_back({i, i, 1});
        lambda.push_back(1.0 + 3.0 * double(i));
    }
    // X_skel is logical here: it only has to be sparse, while A and B must be double as well.
    array A = standin::sparse(n, n, a), B = standin::sparse(n, n, {}), U = standin::column(u),
          L = standin::column(lambda), S = standin::sparse_logical(n, n, s);
    call_result r = run("prolong_fixed", 1, {A.get(), B.get(), U.get(), L.get(), S.get()});
    expect_clean(r);
    std::vector<double> X = standin::dense(r[0]);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_DOUBLE_EQ(X[i * n + i], lambda[i] / (2.0 + double(i)));
}

TEST(ProlongFixed, EmptyColumnsAndEmptyPattern) {
    inputs in;
    // The one entry of B sits in row 1 of column 2, the only column with pattern rows. Columns 0
    // and 1 have none and must show up as repeated column pointers.
    in.B = standin::sparse(2, 3, {{1, 2, 1}});
    in.u = standin::column({1, 1, 1});
    in.S = standin::sparse(2, 3, {{0, 2, 1}, {1, 2, 1}});
    call_result r = run("prolong_fixed", 1, in.list());
    expect_clean(r);
    standin::csc X = standin::read_sparse(r[0]);
    EXPECT_EQ(X.jc, (std::vector<std::size_t>{0, 0, 0, 2}));
    // column 2: A^-1 (B(:,2) + lambda) = A^-1 (1, 2)
    EXPECT_NEAR(X.pr[0], (5.0 * 1 - 2.0 * 2) / 16, 1e-15);
    EXPECT_NEAR(X.pr[1], (-2.0 * 1 + 4.0 * 2) / 16, 1e-15);

    // A pattern with no entries is still a valid call: three columns give four column pointers,
    // all 0, and no message.
    in.S = standin::sparse(2, 3, {});
    call_result e = run("prolong_fixed", 1, in.list());
    expect_clean(e);
    EXPECT_TRUE(e.messages.empty());
    EXPECT_EQ(standin::read_sparse(e[0]).jc, (std::vector<std::size_t>{0, 0, 0, 0}));
}

// MATLAB lets a MEX function assign plhs[0] when nlhs is 0 and shows it as ans, so the result has
// to be there although no output was requested.
TEST(ProlongFixed, NoOutputRequestedStillFillsTheFirstSlot) {
    inputs in;
    call_result r = run("prolong_fixed", 0, in.list());
    ASSERT_NE(r[0], nullptr);
    EXPECT_NEAR(standin::read_sparse(r[0]).pr[0], 3.0 / 16, 1e-15);
}

// Column 0 has only row 0, so 1 / 4 stays finite. Column 1 takes both rows, whose block is [[4,
// 0], [0, 0]]; pr[2] is its row 1, where the zero pivot divides. The bad column must not spoil its
// neighbour.
TEST(ProlongFixed, SingularBlockGivesNonFiniteColumnWithoutMessage) {
    inputs in;
    in.A = standin::sparse(2, 2, {{0, 0, 4}}); // row 1 has no entries: pivot 0
    in.S = standin::sparse(2, 2, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    in.B = standin::sparse(2, 2, {});
    in.u = standin::column({1, 1});
    call_result r = run("prolong_fixed", 1, in.list());
    EXPECT_TRUE(r.messages.empty());
    standin::csc X = standin::read_sparse(r[0]);
    EXPECT_DOUBLE_EQ(X.pr[0], 0.25);
    EXPECT_FALSE(std::isfinite(X.pr[2]));
}

TEST(ProlongFixed, AllocationFailureKeepsTheCopiedPattern) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    inputs in;
    call_options o;
    o.fail_alloc_at = 2; // the scratch block, after the output
    call_result r = run("prolong_fixed", 1, in.list(), o);
    // This failure shows as printed text, not as a warning, and the output from the first
    // allocation is still returned with X_skel's row indices. Its values are left unchecked.
    EXPECT_EQ(r.prints(), std::vector<std::string>{"Failed to allocate 56 bytes\n"});
    EXPECT_TRUE(r.warnings().empty());
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::read_sparse(r[0]).ir, (std::vector<std::size_t>{0, 1}));
    expect_clean(r);
}

TEST(ProlongFixed, OutputThatCannotBeMadeIsReported) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    inputs in;
    call_options o;
    o.fail_alloc_at = 1;
    call_result r = run("prolong_fixed", 1, in.list(), o);
    expect_refused(r, "Out of memory.");
}

TEST(ProlongFixed, RandomSpdMatchesDenseSolves) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> val(-1, 1);
    const std::size_t n = 40, c = 12;
    // Diagonally dominant symmetric A with random off-diagonal couplings.
    std::vector<double> Ad = dense_ref::random_spd(n, gen, val);
    std::vector<double> Bd(n * c, 0.0), u(c), lambda(n);
    std::vector<triplet> pat;
    for (std::size_t i = 0; i < c; ++i) {
        u[i] = val(gen);
        // About 40 / 5 = 8 rows per column enter the pattern, drawn apart from the entries of B,
        // so rows with and without a B value are both solved for.
        for (std::size_t r = 0; r < n; ++r) {
            if (gen() % 3 == 0)
                Bd[i * n + r] = val(gen);
            if (gen() % 5 == 0)
                pat.push_back({r, i, 1});
        }
    }
    for (double& l : lambda)
        l = val(gen);
    array A = standin::sparse_from_dense(n, n, Ad), B = standin::sparse_from_dense(n, c, Bd),
          U = standin::column(u), L = standin::column(lambda), S = standin::sparse(n, c, pat);
    call_result r = run("prolong_fixed", 1, {A.get(), B.get(), U.get(), L.get(), S.get()});
    expect_clean(r);
    standin::csc X = standin::read_sparse(r[0]);
    standin::csc P = standin::read_sparse(S.get());
    // Both pattern checks are fatal because the loop below uses P.jc to index X.pr.
    ASSERT_EQ(X.jc, P.jc);
    ASSERT_EQ(X.ir, P.ir);
    for (std::size_t i = 0; i < c; ++i) {
        std::vector<std::size_t> J(P.ir.begin() + long(P.jc[i]), P.ir.begin() + long(P.jc[i + 1]));
        const std::size_t k = J.size();
        // The reference for column i is A(J, J) x = B(J, i) + u(i) lambda(J). M is stored by
        // columns, so entry (a, b) is at b * k + a. Couplings to rows outside J are left out
        // altogether.
        std::vector<double> M(k * k), rhs(k);
        for (std::size_t a = 0; a < k; ++a) {
            rhs[a] = Bd[i * n + J[a]] + u[i] * lambda[J[a]];
            for (std::size_t b = 0; b < k; ++b)
                M[b * k + a] = Ad[J[b] * n + J[a]];
        }
        std::vector<double> x = dense_ref::solve(M, rhs);
        // The bound 1e-12 * (1 + |x|) acts as an absolute one for small values and as a relative
        // one for large values.
        for (std::size_t a = 0; a < k; ++a)
            EXPECT_NEAR(X.pr[P.jc[i] + a], x[a], 1e-12 * (1 + std::fabs(x[a])));
    }
}

} // namespace
