// The Jacobi conjugate gradients kernel on plain arrays: solutions of small
// systems against their known answers, the ends of the iteration (zero
// right-hand side, step limit, a matrix that is not positive definite), and
// the same bits for every worker count.
#include "krylov/jacobi_cg.hpp"
#include "kernels/index_types.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A compressed-column matrix owned by the test, from (row, column, value)
// entries given column by column, rows ascending.
template <class I>
struct csc {
    I n = 0;
    std::vector<I> jc, ir;
    std::vector<double> pr;
    explicit csc(long order) : n(I(order)), jc(std::size_t(order) + 1, 0) {}
    void add(long i, long j, double v) {
        ir.push_back(I(i));
        pr.push_back(v);
        jc[std::size_t(j) + 1] = I(ir.size());
    }
    void close() {
        for (std::size_t j = 1; j < jc.size(); ++j)
            if (jc[j] < jc[j - 1])
                jc[j] = jc[j - 1];
    }
    csc_view<I> view() const { return {n, n, ir.data(), jc.data(), pr.data()}; }
};

// The 2D Laplacian of a side-by-side grid, diagonal scaled by `scale` per row
// (a matrix whose Jacobi preconditioner matters).
template <class I>
csc<I> laplacian2d(long side, bool scaled) {
    const long n = side * side;
    csc<I> A(n);
    for (long j = 0; j < n; ++j) {
        const long x = j % side, y = j / side;
        const double s = scaled ? 1.0 + double(j % 7) : 1.0;
        if (y > 0)
            A.add(j - side, j, -1);
        if (x > 0)
            A.add(j - 1, j, -1);
        A.add(j, j, 4 * s + 0.01);
        if (x + 1 < side)
            A.add(j + 1, j, -1);
        if (y + 1 < side)
            A.add(j + side, j, -1);
    }
    A.close();
    return A;
}

template <class I>
std::vector<double> times(const csc<I>& A, const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t j = 0; j < x.size(); ++j)
        for (I k = A.jc[j]; k < A.jc[j + 1]; ++k)
            y[std::size_t(A.ir[std::size_t(k)])] += A.pr[std::size_t(k)] * x[j];
    return y;
}

double norm(const std::vector<double>& v) {
    double s = 0;
    for (double a : v)
        s += a * a;
    return std::sqrt(s);
}

template <class I>
class JacobiCg : public ::testing::Test {};
TYPED_TEST_SUITE(JacobiCg, index_types);

TYPED_TEST(JacobiCg, SmallSystemsAgainstTheirSolutions) {
    using I = TypeParam;
    // diagonal: one step; 2-by-2 SPD: at most two steps, exact
    csc<I> D(3);
    D.add(0, 0, 2);
    D.add(1, 1, 4);
    D.add(2, 2, 8);
    D.close();
    std::vector<double> b{2, 2, 2}, x(3);
    jcg_result r;
    ASSERT_TRUE(jacobi_cg(D.view(), b.data(), 1e-12, 10, 1, x.data(), r));
    EXPECT_EQ(r.iterations, 1u);
    EXPECT_DOUBLE_EQ(x[0], 1);
    EXPECT_DOUBLE_EQ(x[1], 0.5);
    EXPECT_DOUBLE_EQ(x[2], 0.25);

    csc<I> M(2);
    M.add(0, 0, 4);
    M.add(1, 0, 1);
    M.add(0, 1, 1);
    M.add(1, 1, 3);
    M.close();
    std::vector<double> c{1, 2}, y(2);
    ASSERT_TRUE(jacobi_cg(M.view(), c.data(), 1e-14, 10, 1, y.data(), r));
    EXPECT_LE(r.iterations, 2u);
    EXPECT_NEAR(y[0], 1.0 / 11, 1e-14);
    EXPECT_NEAR(y[1], 7.0 / 11, 1e-14);
    EXPECT_LE(r.relres, 1e-14);
}

TYPED_TEST(JacobiCg, ReachesTheToleranceOnALaplacian) {
    using I = TypeParam;
    const csc<I> A = laplacian2d<I>(30, true);
    std::vector<double> b(900), x(900);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = 1.0 + double(i % 5);
    jcg_result r;
    ASSERT_TRUE(jacobi_cg(A.view(), b.data(), 1e-10, 1000, 1, x.data(), r));
    std::vector<double> res = times(A, x);
    for (std::size_t i = 0; i < b.size(); ++i)
        res[i] -= b[i];
    EXPECT_LE(norm(res), 1e-10 * norm(b) * 1.001);
    EXPECT_NEAR(r.relres, norm(res) / norm(b), 1e-12);
    EXPECT_GT(r.iterations, 5u);
    EXPECT_LT(r.iterations, 200u);
}

TYPED_TEST(JacobiCg, EndsOfTheIteration) {
    using I = TypeParam;
    const csc<I> A = laplacian2d<I>(10, false);
    std::vector<double> zero(100, 0.0), one(100, 1.0), x(100, 7.0);
    jcg_result r;
    // b = 0: x = 0 without a step
    ASSERT_TRUE(jacobi_cg(A.view(), zero.data(), 1e-8, 50, 1, x.data(), r));
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_EQ(r.relres, 0.0);
    for (double v : x)
        EXPECT_EQ(v, 0.0);
    // no step allowed: x = 0, relres 1
    ASSERT_TRUE(jacobi_cg(A.view(), one.data(), 1e-8, 0, 1, x.data(), r));
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_EQ(r.relres, 1.0);
    // the step limit
    ASSERT_TRUE(jacobi_cg(A.view(), one.data(), 0.0, 3, 1, x.data(), r));
    EXPECT_EQ(r.iterations, 3u);
    EXPECT_GT(r.relres, 0.0);
    EXPECT_LT(r.relres, 1.0);
    // negative definite: no step is taken, x stays 0
    csc<I> N(2);
    N.add(0, 0, -1);
    N.add(1, 1, -2);
    N.close();
    std::vector<double> b{1, 1}, y(2, 5.0);
    ASSERT_TRUE(jacobi_cg(N.view(), b.data(), 1e-8, 10, 1, y.data(), r));
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(r.relres, 1.0);
    // an empty system
    csc<I> E(0);
    ASSERT_TRUE(jacobi_cg(E.view(), nullptr, 1e-8, 10, 1, nullptr, r));
    EXPECT_EQ(r.iterations, 0u);
}

TYPED_TEST(JacobiCg, AMissingDiagonalEntryIsPreconditionedByOne) {
    using I = TypeParam;
    // [0 1; 1 0] has no diagonal: with 1 there the first direction is b,
    // b' T b = 2 > 0 for b = (1, 1), and x = (1, 1) in one step
    csc<I> T(2);
    T.add(1, 0, 1);
    T.add(0, 1, 1);
    T.close();
    std::vector<double> b{1, 1}, x(2);
    jcg_result r;
    ASSERT_TRUE(jacobi_cg(T.view(), b.data(), 1e-12, 10, 1, x.data(), r));
    EXPECT_EQ(r.iterations, 1u);
    EXPECT_DOUBLE_EQ(x[0], 1);
    EXPECT_DOUBLE_EQ(x[1], 1);
}

TYPED_TEST(JacobiCg, SameBitsForEveryWorkerCount) {
    using I = TypeParam;
    const csc<I> A = laplacian2d<I>(120, true);   // 14,400 rows: four blocks of the sums
    std::vector<double> b(A.n);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = std::sin(double(i));
    std::vector<double> x1(A.n);
    jcg_result r1;
    ASSERT_TRUE(jacobi_cg(A.view(), b.data(), 1e-9, 400, 1, x1.data(), r1));
    for (unsigned workers : {2u, 3u, 7u}) {
        SCOPED_TRACE(workers);
        std::vector<double> x(A.n);
        jcg_result r;
        ASSERT_TRUE(jacobi_cg(A.view(), b.data(), 1e-9, 400, workers, x.data(), r));
        EXPECT_EQ(r.iterations, r1.iterations);
        EXPECT_EQ(std::memcmp(&r.relres, &r1.relres, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(x.data(), x1.data(), x.size() * sizeof(double)), 0);
    }
}

TYPED_TEST(JacobiCg, GivenPreconditionerAndCoefficientsSameBitsForEveryWorkerCount) {
    using I = TypeParam;
    const csc<I> A = laplacian2d<I>(120, true);
    std::vector<double> b(A.n), m(A.n);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = 1.0 + std::sin(double(i)) / 2;
        m[i] = 0.2 + 0.01 * double(i % 3);
    }
    const uint64_t steps = 10;
    std::vector<double> x1(A.n), a1(steps), b1(steps);
    jcg_coeffs c1{a1.data(), b1.data(), steps};
    jcg_result r1;
    ASSERT_TRUE(jacobi_cg(A.view(), b.data(), 0.0, steps, 1, x1.data(), r1, m.data(), &c1));
    ASSERT_EQ(r1.iterations, steps);
    // the first step from p = m .* b: alpha = b'(m .* b) / (p' A p)
    std::vector<double> p(A.n);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = m[i] * b[i];
    const std::vector<double> q = times(A, p);
    double rz = 0, pq = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        rz += b[i] * p[i];
        pq += p[i] * q[i];
    }
    EXPECT_NEAR(a1[0], rz / pq, 1e-12 * (rz / pq));
    for (uint64_t k = 0; k < steps; ++k) {
        EXPECT_GT(a1[k], 0.0);
        EXPECT_GT(b1[k], 0.0);
    }
    for (unsigned workers : {2u, 3u, 7u}) {
        SCOPED_TRACE(workers);
        std::vector<double> x(A.n), a(steps), be(steps);
        jcg_coeffs c{a.data(), be.data(), steps};
        jcg_result r;
        ASSERT_TRUE(jacobi_cg(A.view(), b.data(), 0.0, steps, workers, x.data(), r, m.data(), &c));
        EXPECT_EQ(std::memcmp(a.data(), a1.data(), steps * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(be.data(), b1.data(), steps * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(x.data(), x1.data(), x.size() * sizeof(double)), 0);
    }
}

} // namespace
