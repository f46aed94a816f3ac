// constraint_multipliers loaded as a plug-in file through the stand-in host:
// its refusals in order, a small solve with an uncovered row, the same bits
// as gram_pattern, local_inverse_sum and jacobi_cg called one after the
// other (for several OMP_NUM_THREADS), and the paths of exhausted memory.
#include "plugin_util.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>

namespace {

using namespace plug;
using standin::triplet;
using list = std::vector<const mxArray*>;

struct inputs {
    // A = [4 2 0; 2 5 0; 0 0 1], one pattern column on rows 0 and 1, u = 2:
    // T = 4 inv(A(1:2, 1:2)) on rows 0, 1 and lambda = A(1:2, 1:2) / 4 * [1; 1]
    array A = standin::sparse(3, 3, {{0, 0, 4}, {1, 0, 2}, {0, 1, 2}, {1, 1, 5}, {2, 2, 1}});
    array u = standin::column({2});
    array X = standin::sparse_logical(3, 1, {{0, 0, 1}, {1, 0, 1}});
    array tol = standin::scalar(1e-12);
    array maxit = standin::scalar(10);
    list get() const { return {A.get(), u.get(), X.get(), tol.get(), maxit.get()}; }
};

struct refusal {
    const char* what;
    int nlhs;
    std::function<list(inputs&)> arguments;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class ConstraintMultipliersRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(ConstraintMultipliersRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    inputs in;
    call_result r = run("constraint_multipliers", GetParam().nlhs, GetParam().arguments(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
}

const refusal refusals[] = {
    {"no inputs", 1, [](inputs&) { return list{}; }, "Five inputs required."},
    {"four inputs", 1, [](inputs& in) { list l = in.get(); l.pop_back(); return l; }, "Five inputs required."},
    {"six inputs", 1, [](inputs& in) { list l = in.get(); l.push_back(in.tol.get()); return l; },
     "Five inputs required."},
    {"four outputs", 4, [](inputs& in) { return in.get(); }, "At most three outputs."},
    {"full A", 1, [](inputs& in) { in.A = standin::full(3, 3); return in.get(); },
     "First input not a sparse, double, real matrix."},
    {"complex A", 1, [](inputs& in) { in.A = standin::sparse_complex(3, 3, {{0, 0, 1}}); return in.get(); },
     "First input not a sparse, double, real matrix."},
    {"logical A", 1, [](inputs& in) { in.A = standin::sparse_logical(3, 3, {{0, 0, 1}}); return in.get(); },
     "First input not a sparse, double, real matrix."},
    {"sparse u", 1, [](inputs& in) { in.u = standin::sparse(1, 1, {{0, 0, 2}}); return in.get(); },
     "Second input not a full, double, real array."},
    {"single u", 1, [](inputs& in) { in.u = standin::full_single(1, 1); return in.get(); },
     "Second input not a full, double, real array."},
    {"full X", 1, [](inputs& in) { in.X = standin::full(3, 1, {1, 1, 0}); return in.get(); },
     "Third input not a sparse matrix."},
    {"negative tol", 1, [](inputs& in) { in.tol = standin::scalar(-1e-8); return in.get(); },
     "Fourth input not a non-negative real scalar."},
    {"NaN tol", 1, [](inputs& in) { in.tol = standin::scalar(std::nan("")); return in.get(); },
     "Fourth input not a non-negative real scalar."},
    {"two tolerances", 1, [](inputs& in) { in.tol = standin::column({1e-8, 1e-8}); return in.get(); },
     "Fourth input not a non-negative real scalar."},
    {"fractional maxit", 1, [](inputs& in) { in.maxit = standin::scalar(2.5); return in.get(); },
     "Fifth input not a non-negative whole number."},
    {"infinite maxit", 1, [](inputs& in) { in.maxit = standin::scalar(INFINITY); return in.get(); },
     "Fifth input not a non-negative whole number."},
    {"negative maxit", 1, [](inputs& in) { in.maxit = standin::scalar(-1); return in.get(); },
     "Fifth input not a non-negative whole number."},
    {"A not square", 1,
     [](inputs& in) { in.A = standin::sparse(3, 4, {{0, 0, 1}}); return in.get(); }, "A not square."},
    {"X of other rows", 1,
     [](inputs& in) { in.X = standin::sparse_logical(2, 1, {{0, 0, 1}}); return in.get(); },
     "rows(A) != rows(X)"},
    {"u of other length", 1, [](inputs& in) { in.u = standin::column({2, 2}); return in.get(); },
     "u not a column vector, or rows(u) != cols(X)"},
    {"u a row", 1,
     [](inputs& in) {
         in.X = standin::sparse_logical(3, 2, {{0, 0, 1}, {1, 1, 1}});
         in.u = standin::full(1, 2, {1, 1});
         return in.get();
     },
     "u not a column vector, or rows(u) != cols(X)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConstraintMultipliersRefusal, ::testing::ValuesIn(refusals), case_name());

TEST(ConstraintMultipliers, SolvesOnTheCoveredRowsAndLeavesTheOthersAtZero) {
    inputs in;
    call_result r = run("constraint_multipliers", 3, in.get());
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    ASSERT_NE(r[1], nullptr);
    ASSERT_NE(r[2], nullptr);
    const std::vector<double> lambda = standin::values(r[0]);
    ASSERT_EQ(lambda.size(), 3u);
    EXPECT_NEAR(lambda[0], 1.5, 1e-12);
    EXPECT_NEAR(lambda[1], 1.75, 1e-12);
    EXPECT_EQ(lambda[2], 0.0);
    EXPECT_FALSE(std::signbit(lambda[2]));
    const double steps = standin::values(r[1])[0];
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 2);
    EXPECT_LE(standin::values(r[2])[0], 1e-12);
}

TEST(ConstraintMultipliers, NoOutputRequestedFillsTheFirstSlot) {
    inputs in;
    call_result r = run("constraint_multipliers", 0, in.get());
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::values(r[0]).size(), 3u);
}

TEST(ConstraintMultipliers, NoCoveredRowGivesZeroInNoSteps) {
    inputs in;
    in.X = standin::sparse_logical(3, 1, {});
    call_result r = run("constraint_multipliers", 3, in.get());
    expect_clean(r);
    ASSERT_NE(r[2], nullptr);
    EXPECT_EQ(standin::values(r[0]), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(standin::values(r[1])[0], 0.0);
    EXPECT_EQ(standin::values(r[2])[0], 0.0);
}

// A 2D Laplacian of side s with a random positive diagonal shift, and
// pattern columns of up to 9 rows around random grid points; every 7th row
// is left out of every column, so those rows are uncovered.
struct level {
    std::size_t n = 0, c = 0;
    std::vector<triplet> a, x;
    std::vector<double> u;
};

level make_level(std::size_t s, std::size_t c, unsigned seed) {
    std::mt19937 gen(seed);
    level L;
    L.n = s * s;
    L.c = c;
    for (std::size_t j = 0; j < L.n; ++j) {
        const std::size_t r = j % s, q = j / s;
        if (q > 0)
            L.a.push_back({j - s, j, -1});
        if (r > 0)
            L.a.push_back({j - 1, j, -1});
        L.a.push_back({j, j, 4 + double(gen() % 100) / 100});
        if (r + 1 < s)
            L.a.push_back({j + 1, j, -1});
        if (q + 1 < s)
            L.a.push_back({j + s, j, -1});
    }
    for (std::size_t i = 0; i < c; ++i) {
        const std::size_t centre = gen() % L.n;
        std::set<std::size_t> rows;
        for (long dq = -1; dq <= 1; ++dq)
            for (long dr = -1; dr <= 1; ++dr) {
                const long p = long(centre) + dq * long(s) + dr;
                if (p >= 0 && p < long(L.n) && p % 7 != 3 && gen() % 4 != 0)
                    rows.insert(std::size_t(p));
            }
        for (std::size_t r : rows)
            L.x.push_back({r, i, 1});
        L.u.push_back(0.5 + double(gen() % 100) / 100);
    }
    return L;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(ConstraintMultipliers, SameBitsAsTheThreePlugInsOneAfterTheOther) {
    const level L = make_level(90, 3000, 11);
    array A = standin::sparse(L.n, L.n, L.a), u = standin::column(L.u);
    array X = standin::sparse_logical(L.n, L.c, L.x);
    array tol = standin::scalar(1e-10), maxit = standin::scalar(300);

    call_result p = run("gram_pattern", 1, {X.get()});
    ASSERT_NE(p[0], nullptr);
    call_result t = run("local_inverse_sum", 1, {A.get(), u.get(), X.get(), p[0]});
    ASSERT_NE(t[0], nullptr);
    // b: 1 where the column of T is not empty
    const standin::csc T = standin::read_sparse(t[0]);
    std::vector<double> b(L.n);
    std::size_t uncovered = 0;
    for (std::size_t j = 0; j < L.n; ++j) {
        b[j] = T.jc[j + 1] > T.jc[j] ? 1 : 0;
        uncovered += b[j] == 0;
    }
    ASSERT_GT(uncovered, L.n / 7);
    array bb = standin::column(b);
    call_result want = run("jacobi_cg", 3, {t[0], bb.get(), tol.get(), maxit.get()});
    ASSERT_NE(want[2], nullptr);
    EXPECT_LT(standin::values(want[2])[0], 1e-10);

    for (const char* workers : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(workers);
        workers_env env(workers);
        call_result r = run("constraint_multipliers", 3, {A.get(), u.get(), X.get(), tol.get(), maxit.get()});
        EXPECT_TRUE(r.messages.empty()) << r.warning();
        expect_clean(r);
        ASSERT_NE(r[2], nullptr);
        const std::vector<double> lambda = standin::values(r[0]);
        EXPECT_TRUE(same_bits(lambda, standin::values(want[0])));
        EXPECT_EQ(standin::values(r[1]), standin::values(want[1]));
        EXPECT_TRUE(same_bits(standin::values(r[2]), standin::values(want[2])));
        for (std::size_t j = 0; j < L.n; ++j) {
            if (b[j] == 0) {
                ASSERT_EQ(lambda[j], 0.0) << "row " << j;
            }
        }
    }
}

TEST(ConstraintMultipliers, EveryFailedAllocationIsReportedAndLeavesNothing) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    const level L = make_level(60, 1500, 5);
    array A = standin::sparse(L.n, L.n, L.a), u = standin::column(L.u);
    array X = standin::sparse_logical(L.n, L.c, L.x);
    array tol = standin::scalar(1e-10), maxit = standin::scalar(300);
    const list in{A.get(), u.get(), X.get(), tol.get(), maxit.get()};
    workers_env env("4");
    call_result full = run("constraint_multipliers", 3, in);
    ASSERT_NE(full[0], nullptr);
    const std::size_t allocations = full.allocations;
    ASSERT_GE(allocations, 6u);  // three outputs, the pattern's scratch, T, the values' scratch, the solve's
    for (std::size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run("constraint_multipliers", 3, in, o);
        EXPECT_EQ(r.blocks_left, 0u);
        EXPECT_TRUE(r.faults.empty());
        const std::vector<std::string> prints = r.prints(), warnings = r.warnings();
        if (k <= 3) {   // the outputs
            EXPECT_EQ(r[0], nullptr);
            EXPECT_EQ(r.arrays_left, 0u);
            EXPECT_EQ(warnings, std::vector<std::string>{"Out of memory."});
            EXPECT_TRUE(prints.empty());
        } else if (r[0]) {
            // only a block of several workers may fail: one worker goes on
            EXPECT_TRUE(r.messages.empty()) << r.warning();
            EXPECT_TRUE(same_bits(standin::values(r[0]), standin::values(full[0])));
        } else {
            EXPECT_EQ(r.arrays_left, 0u);
            ASSERT_EQ(prints.size(), 1u);
            EXPECT_EQ(prints[0].rfind("Failed to allocate ", 0), 0u) << prints[0];
            EXPECT_TRUE(warnings.empty());
        }
    }
}

} // namespace
