// local_inverse_sum loaded as a plug-in file through the stand-in host.
#include "dense_reference.hpp"
#include "plugin_util.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace plug;
using standin::triplet;

// A = [[4, 2], [2, 5]], u = 2, X_skel = rows (0, 1), T_skel full 2x2.
struct inputs {
    array A = standin::sparse(2, 2, {{0, 0, 4}, {1, 0, 2}, {0, 1, 2}, {1, 1, 5}});
    array u = standin::column({2});
    array X = standin::sparse(2, 1, {{0, 0, 1}, {1, 0, 1}});
    array T = standin::sparse_logical(2, 2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    std::vector<const mxArray*> list() const { return {A.get(), u.get(), X.get(), T.get()}; }
};

struct refusal {
    const char* what;
    std::function<void(inputs&)> change;
    std::size_t count; // inputs passed (the first ones, padded with A)
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class LocalInverseSumRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(LocalInverseSumRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    const refusal& c = GetParam();
    inputs in;
    if (c.change)
        c.change(in);
    std::vector<const mxArray*> a = in.list();
    a.resize(c.count, in.A.get());
    call_result r = run("local_inverse_sum", 1, a);
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
}

const refusal refusals[] = {
    {"no inputs", nullptr, 0, "Four inputs required."},
    {"three inputs", nullptr, 3, "Four inputs required."},
    {"five inputs", nullptr, 5, "Four inputs required."},
    {"three inputs of the wrong kind", [](inputs& in) { in.A = standin::str("A"); }, 3, "Four inputs required."},
    {"full A", [](inputs& in) { in.A = standin::full(2, 2, {4, 2, 2, 5}); }, 4,
     "First input not a sparse, double, real matrix."},
    {"complex A", [](inputs& in) { in.A = standin::sparse_complex(2, 2, {{0, 0, 1}}); }, 4,
     "First input not a sparse, double, real matrix."},
    {"logical A", [](inputs& in) { in.A = standin::sparse_logical(2, 2, {{0, 0, 1}}); }, 4,
     "First input not a sparse, double, real matrix."},
    {"sparse u, and full T_skel", [](inputs& in) {
         in.u = standin::sparse(1, 1, {{0, 0, 1}});
         in.T = standin::full(2, 2);
     }, 4, "Second input not a full, double, real array."},
    {"complex u", [](inputs& in) { in.u = standin::full_complex(1, 1, {1}); }, 4,
     "Second input not a full, double, real array."},
    {"single u", [](inputs& in) { in.u = standin::full_single(1, 1); }, 4,
     "Second input not a full, double, real array."},
    {"full X_skel", [](inputs& in) { in.X = standin::full(2, 1, {1, 1}); }, 4, "Third input not a sparse matrix."},
    {"full T_skel", [](inputs& in) { in.T = standin::full(2, 2, {1, 1, 1, 1}); }, 4,
     "Four input not a sparse matrix."},
    {"cell T_skel", [](inputs& in) { in.T = standin::cell({}); }, 4, "Four input not a sparse matrix."},
    {"A not square", [](inputs& in) { in.A = standin::sparse(2, 3, {}); }, 4, "A not square."},
    {"X_skel with other rows", [](inputs& in) { in.X = standin::sparse(3, 1, {}); }, 4, "rows(A) != rows(X_skel)"},
    {"T_skel with other columns", [](inputs& in) { in.T = standin::sparse(2, 3, {}); }, 4,
     "A, T_skel must be the same shape."},
    {"T_skel with other rows", [](inputs& in) { in.T = standin::sparse(3, 2, {}); }, 4,
     "A, T_skel must be the same shape."},
    {"u too long", [](inputs& in) { in.u = standin::column({1, 1}); }, 4,
     "u not a column vector, or rows(u) != cols(X_skel)"},
    {"u a row", [](inputs& in) {
         in.X = standin::sparse(2, 2, {});
         in.u = standin::full(1, 2, {1, 1});
     }, 4, "u not a column vector, or rows(u) != cols(X_skel)"},
    {"T_skel lacking an off-diagonal position", [](inputs& in) {
         in.T = standin::sparse(2, 2, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}});
     }, 4, "T_skel does not hold the pattern of X_skel."},
    {"T_skel with an empty column", [](inputs& in) { in.T = standin::sparse(2, 2, {{0, 0, 1}, {1, 0, 1}}); }, 4,
     "T_skel does not hold the pattern of X_skel."},
};

INSTANTIATE_TEST_SUITE_P(Table, LocalInverseSumRefusal, ::testing::ValuesIn(refusals), case_name());

std::vector<double> dense_of(const call_result& r) { return standin::dense(r[0]); }

TEST(LocalInverseSum, SmallExamples) {
    struct example {
        const char* what;
        std::vector<triplet> X;
        std::size_t c;
        std::vector<double> u;
        std::vector<triplet> T;
        std::vector<double> want; // column-major 2x2
    };
    const std::vector<triplet> full = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    const example cases[] = {
        {"one column, weight 2", {{0, 0, 1}, {1, 0, 1}}, 1, {2}, full, {1.25, -0.5, -0.5, 1}},
        {"two overlapping columns", {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 2, {1, 1}, full,
         {9.0 / 16, -1.0 / 8, -1.0 / 8, 1.0 / 4}},
        {"positions no block covers hold 0", {{1, 0, 1}}, 1, {1}, full, {0, 0, 0, 0.2}},
        {"an empty pattern column adds nothing", {{0, 1, 1}}, 3, {7, 2, 7}, {{0, 0, 1}}, {1, 0, 0, 0}},
        {"a pattern without columns", {}, 0, {}, full, {0, 0, 0, 0}},
    };
    for (const example& c : cases) {
        SCOPED_TRACE(c.what);
        inputs in;
        in.X = standin::sparse(2, c.c, c.X);
        in.u = c.c ? standin::column(c.u) : standin::full(0, 1);
        in.T = standin::sparse_logical(2, 2, c.T);
        call_result r = run("local_inverse_sum", 1, in.list());
        EXPECT_TRUE(r.messages.empty());
        expect_clean(r);
        standin::csc T = standin::read_sparse(r[0]);
        standin::csc S = standin::read_sparse(in.T.get());
        EXPECT_EQ(T.jc, S.jc);
        EXPECT_EQ(T.ir, S.ir);
        std::vector<double> got = dense_of(r);
        for (std::size_t q = 0; q < 4; ++q)
            EXPECT_NEAR(got[q], c.want[q], 1e-15) << q;
    }
}

TEST(LocalInverseSum, NoOutputRequestedStillFillsTheFirstSlot) {
    inputs in;
    call_result r = run("local_inverse_sum", 0, in.list());
    ASSERT_NE(r[0], nullptr);
    EXPECT_NEAR(standin::dense(r[0])[0], 1.25, 1e-15);
}

TEST(LocalInverseSum, SingularBlockReachesTheTermEvenWithWeightZero) {
    inputs in;
    in.A = standin::sparse(2, 2, {{0, 0, 4}}); // row 1 empty: pivot 0
    in.u = standin::column({0});
    call_result r = run("local_inverse_sum", 1, in.list());
    EXPECT_TRUE(r.messages.empty());
    std::vector<double> T = standin::dense(r[0]);
    EXPECT_TRUE(std::isnan(T[3]));
}

TEST(LocalInverseSum, AllocationFailures) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    inputs in;
    call_options o;
    o.fail_alloc_at = 1;
    expect_refused(run("local_inverse_sum", 1, in.list(), o), "Out of memory.");

    o.fail_alloc_at = 2; // the scratch block: 3 + 2 * 4 doubles
    call_result r = run("local_inverse_sum", 1, in.list(), o);
    EXPECT_EQ(r.prints(), std::vector<std::string>{"Failed to allocate 88 bytes\n"});
    EXPECT_TRUE(r.warnings().empty());
    ASSERT_NE(r[0], nullptr);
    standin::csc T = standin::read_sparse(r[0]);
    EXPECT_EQ(T.ir, (std::vector<std::size_t>{0, 1, 0, 1}));
    EXPECT_EQ(T.pr, (std::vector<double>{0, 0, 0, 0}));
    expect_clean(r);
}

// Two pattern columns of equal count may share a second scratch block; when
// it cannot be had, each block is computed alone, with the same values and
// no message.
TEST(LocalInverseSum, FailedPairScratchKeepsTheValues) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    inputs in;
    in.u = standin::column({2, 3});
    in.X = standin::sparse(2, 2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    call_result whole = run("local_inverse_sum", 1, in.list());
    ASSERT_NE(whole[0], nullptr);
    const std::vector<double> want = standin::read_sparse(whole[0]).pr;
    call_options o;
    o.fail_alloc_at = 3; // after the output and the scratch block
    call_result r = run("local_inverse_sum", 1, in.list(), o);
    ASSERT_NE(r[0], nullptr);
    const std::vector<double> got = standin::read_sparse(r[0]).pr;
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
    expect_clean(r);
}

TEST(LocalInverseSum, RandomSpdMatchesDenseInverses) {
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> val(-1, 1);
    const std::size_t n = 30, c = 15;
    std::vector<double> Ad = dense_ref::random_spd(n, gen, val);
    std::vector<double> u(c);
    std::vector<triplet> pat;
    std::vector<std::vector<std::size_t>> J(c);
    for (std::size_t i = 0; i < c; ++i) {
        u[i] = val(gen);
        for (std::size_t r = 0; r < n; ++r)
            if (gen() % 5 == 0) {
                pat.push_back({r, i, 1});
                J[i].push_back(r);
            }
    }
    // Reference sum, and a T_skel holding X X' plus a few extra positions.
    std::vector<double> want(n * n, 0.0);
    std::vector<bool> held(n * n, false);
    for (std::size_t i = 0; i < c; ++i) {
        const std::size_t k = J[i].size();
        std::vector<double> M(k * k);
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = 0; b < k; ++b) {
                M[b * k + a] = Ad[J[i][b] * n + J[i][a]];
                held[J[i][b] * n + J[i][a]] = true;
            }
        std::vector<double> R = dense_ref::inverse(M, k);
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = 0; b < k; ++b)
                want[J[i][b] * n + J[i][a]] += u[i] * u[i] * R[b * k + a];
    }
    std::vector<triplet> tp;
    for (std::size_t q = 0; q < n * n; ++q)
        if (held[q] || gen() % 10 == 0)
            tp.push_back({q % n, q / n, 1});
    array A = standin::sparse_from_dense(n, n, Ad), U = standin::column(u), X = standin::sparse(n, c, pat),
          T = standin::sparse_logical(n, n, tp);
    call_result r = run("local_inverse_sum", 1, {A.get(), U.get(), X.get(), T.get()});
    EXPECT_TRUE(r.messages.empty());
    expect_clean(r);
    std::vector<double> got = standin::dense(r[0]);
    for (std::size_t q = 0; q < n * n; ++q)
        EXPECT_NEAR(got[q], want[q], 1e-13) << q;
}

} // namespace
