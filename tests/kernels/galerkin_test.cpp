// The Galerkin product kernel on plain arrays: against a dense P' A P,
// exact symmetry and sorted rows, exact zeros left out, and the same bits
// for every worker count.
#include "galerkin/galerkin_product.hpp"
#include "kernels/index_types.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// A compressed-column matrix owned by the test, from a dense column-major one
// (its nonzeros, NaN included).
template <class I>
struct csc {
    // The column starts begin with a single 0, so column j spans jc[j] to jc[j + 1] and a matrix
    // without columns still has a readable jc[0].
    I m = 0, n = 0;
    std::vector<I> jc{0}, ir;
    std::vector<double> pr;
    csc(long rows, long cols, const std::vector<double>& dense) : m(I(rows)), n(I(cols)) {
        for (long j = 0; j < cols; ++j) {
            for (long i = 0; i < rows; ++i) {
                const double v = dense[std::size_t(j * rows + i)];
                // NaN compares unequal to 0.0, so it passes this test and is stored; -0.0 compares
                // equal and is dropped.
                if (v != 0.0) {
                    ir.push_back(I(i));
                    pr.push_back(v);
                }
            }
            // Pushed once per column, also for an empty one, which then repeats the previous end.
            jc.push_back(I(ir.size()));
        }
    }
    // Borrows the vectors, so the matrix must outlive the view.
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.data()}; }
};

// What the kernel gives: column starts, rows, values.
template <class I>
struct product {
    std::vector<I> jc, ir;
    std::vector<double> pr;
};

// Runs the kernel's stages in order: build, count, size the output, emit. The caller owns the
// output arrays, so the count has to be known before the emit step can be given anywhere to write.
template <class I>
product<I> galerkin(const csc<I>& A, const csc<I>& P, unsigned workers) {
    galerkin_upper<I> U;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // product cannot do.
    EXPECT_TRUE(galerkin_upper_build(A.view(), P.view(), workers, U));
    const uint64_t nnz = galerkin_nnz(U);
    product<I> r;
    r.jc.resize(std::size_t(P.n) + 1);
    r.ir.resize(nnz);
    r.pr.resize(nnz);
    csc_out<I> out{P.n, P.n, I(nnz), r.ir.data(), r.jc.data(), r.pr.data()};
    galerkin_emit(U, out);
    // Released only after the emit step, which takes U as its input; the result lives in r's own
    // vectors.
    mem_free(U.block);
    return r;
}

// Dense P' A P, column-major nc-by-nc.
std::vector<double> dense_galerkin(long n, long nc, const std::vector<double>& A, const std::vector<double>& P) {
    // Forms A P first and then P' (A P), using every entry, zeros included. The two triangles of R
    // are summed separately, so R itself may be symmetric only up to rounding.
    std::vector<double> AP(std::size_t(n * nc), 0.0), R(std::size_t(nc * nc), 0.0);
    for (long j = 0; j < nc; ++j)
        for (long k = 0; k < n; ++k)
            for (long r = 0; r < n; ++r)
                AP[std::size_t(j * n + r)] += A[std::size_t(k * n + r)] * P[std::size_t(j * n + k)];
    for (long j = 0; j < nc; ++j)
        for (long i = 0; i < nc; ++i)
            for (long r = 0; r < n; ++r)
                R[std::size_t(j * nc + i)] += P[std::size_t(i * n + r)] * AP[std::size_t(j * n + r)];
    return R;
}

// The product as a dense matrix, checking rows ascending in every column.
template <class I>
std::vector<double> to_dense(const product<I>& p, long nc) {
    // Entries that are not stored stay 0 here, so a stored zero cannot be told from a missing one;
    // tests that care must also look at the entry count.
    std::vector<double> d(std::size_t(nc * nc), 0.0);
    for (long j = 0; j < nc; ++j)
        for (I q = p.jc[std::size_t(j)]; q < p.jc[std::size_t(j) + 1]; ++q) {
            if (q > p.jc[std::size_t(j)]) {
                // Strictly less, so a repeated row fails as well; otherwise the later value would
                // silently overwrite the earlier one in d.
                EXPECT_LT(p.ir[std::size_t(q) - 1], p.ir[std::size_t(q)]) << "column " << j;
            }
            d[std::size_t(j * nc) + std::size_t(p.ir[std::size_t(q)])] = p.pr[std::size_t(q)];
        }
    return d;
}

// Random symmetric A of about `density` off-diagonal entries, a positive
// diagonal, and a random P whose every row has at most `per_row` entries.
void random_pair(std::mt19937& gen, long n, long nc, double density, int per_row, std::vector<double>& A,
                 std::vector<double>& P) {
    std::uniform_real_distribution<double> u(-1, 1), coin(0, 1);
    A.assign(std::size_t(n * n), 0.0);
    P.assign(std::size_t(n * nc), 0.0);
    for (long i = 0; i < n; ++i) {
        A[std::size_t(i * n + i)] = 4 + coin(gen);
        // Only pairs with j > i are drawn, and one value is written to both places, so A is
        // symmetric to the last bit.
        for (long j = i + 1; j < n; ++j)
            if (coin(gen) < density)
                A[std::size_t(j * n + i)] = A[std::size_t(i * n + j)] = u(gen);
        // Two draws may hit the same column; the later value then replaces the earlier, which is
        // why per_row is only an upper bound.
        for (int t = 0; t < per_row; ++t)
            P[std::size_t((long(gen() % std::size_t(nc))) * n + i)] = u(gen);
    }
}

template <class I>
class Galerkin : public ::testing::Test {};
TYPED_TEST_SUITE(Galerkin, index_types);

TYPED_TEST(Galerkin, SmallCasesAgainstTheDenseProduct) {
    using I = TypeParam;
    struct small {
        const char* what;
        long n, nc;
        std::vector<double> A, P;   // column-major
        std::vector<double> want;   // column-major nc-by-nc
    };
    // First case traced: P's first column is (1, 1, 0, 0), A times it is (1, 1, -1, 0), and the
    // products with P's two columns are 2 and -1. In the cancellation case the columns (1, 1) and
    // (1, -1) give 1 - 1 = 0 off the diagonal.
    const small cases[] = {
        {"1D Laplacian onto two aggregates", 4, 2, {2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2},
         {1, 1, 0, 0, 0, 0, 1, 1}, {2, -1, -1, 2}},
        {"identity A gives P'P", 3, 2, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 0, 0, 3, 4}, {5, 6, 6, 25}},
        {"an empty column of P gives an empty row and column", 3, 3, {2, 1, 0, 1, 2, 1, 0, 1, 2},
         {1, 0, 0, 0, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"cancellation to exactly 0 is not stored", 2, 2, {1, 0, 0, 1}, {1, 1, 1, -1}, {2, 0, 0, 2}},
        {"no coarse columns", 3, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {}},
        {"no rows", 0, 2, {}, {}, {0, 0, 0, 0}},
    };
    for (const small& c : cases) {
        SCOPED_TRACE(c.what);
        csc<I> A(c.n, c.n, c.A), P(c.n, c.nc, c.P);
        product<I> r = galerkin(A, P, 1);
        // Exact comparison is possible because the inputs are small integers, whose products and
        // sums doubles hold without rounding.
        EXPECT_EQ(to_dense(r, c.nc), c.want);
        // Catches stored zeros, which the dense comparison above cannot see.
        std::size_t nonzero = 0;
        for (double v : c.want)
            nonzero += v != 0.0;
        EXPECT_EQ(r.ir.size(), nonzero);
    }
}

TYPED_TEST(Galerkin, NaNIsCarriedAndKept) {
    using I = TypeParam;
    // The dense reference is no use here: it multiplies zeros too, and 0 * NaN would spread NaN to
    // other entries. The sparse product must give just the two diagonal entries.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    csc<I> A(2, 2, {1, 0, 0, nan}), P(2, 2, {1, 0, 0, 1});
    product<I> r = galerkin(A, P, 1);
    ASSERT_EQ(r.pr.size(), 2u);
    EXPECT_EQ(r.pr[0], 1.0);
    EXPECT_TRUE(std::isnan(r.pr[1]));
}

TYPED_TEST(Galerkin, RandomMatchesDenseAndIsExactlySymmetric) {
    using I = TypeParam;
    std::mt19937 gen(7);
    const long sizes[][2] = {{1, 1}, {10, 3}, {60, 20}, {150, 40}};
    for (const auto& s : sizes) {
        const long n = s[0], nc = s[1];
        SCOPED_TRACE(n);
        std::vector<double> Ad, Pd;
        random_pair(gen, n, nc, 0.1, 2, Ad, Pd);
        csc<I> A(n, n, Ad), P(n, nc, Pd);
        const std::vector<double> got = to_dense(galerkin(A, P, 1), nc);
        const std::vector<double> want = dense_galerkin(n, nc, Ad, Pd);
        // The tolerance is relative to the largest entry, since an entry that nearly cancels can
        // have a large error relative to itself.
        double scale = 0;
        for (double v : want)
            scale = std::fmax(scale, std::fabs(v));
        for (long j = 0; j < nc; ++j)
            for (long i = 0; i < nc; ++i) {
                EXPECT_NEAR(got[std::size_t(j * nc + i)], want[std::size_t(j * nc + i)], 1e-14 * scale);
                // No tolerance here: the entries (i, j) and (j, i) must be the same number, not
                // two roundings of it.
                EXPECT_EQ(got[std::size_t(j * nc + i)], got[std::size_t(i * nc + j)]);
            }
    }
}

TYPED_TEST(Galerkin, SameBitsForEveryWorkerCount) {
    using I = TypeParam;
    std::mt19937 gen(11);
    const long n = 900, nc = 300;
    std::vector<double> Ad, Pd;
    random_pair(gen, n, nc, 0.01, 3, Ad, Pd);
    csc<I> A(n, n, Ad), P(n, nc, Pd);
    const product<I> one = galerkin(A, P, 1);
    // 2 and 3 divide both 900 and 300, while 7 divides neither.
    for (unsigned w : {2u, 3u, 7u}) {
        SCOPED_TRACE(w);
        const product<I> many = galerkin(A, P, w);
        EXPECT_EQ(many.jc, one.jc);
        EXPECT_EQ(many.ir, one.ir);
        ASSERT_EQ(many.pr.size(), one.pr.size());
        // Comparing bytes tells 0.0 from -0.0, which == would not.
        for (std::size_t q = 0; q < one.pr.size(); ++q)
            ASSERT_EQ(std::memcmp(&many.pr[q], &one.pr[q], sizeof(double)), 0) << "entry " << q;
    }
}

TYPED_TEST(Galerkin, RowFormOfP) {
    using I = TypeParam;
    // P = [1 0; 2 3; 0 4]: rows {0:1}, {0:2, 1:3}, {1:4}
    csc<I> P(3, 2, {1, 2, 0, 0, 3, 4});
    // The row starts need 3 rows + 1 = 4 places and the entries 4; the equal lengths are a
    // coincidence of this P.
    std::vector<I> rp(4), rc(4);
    std::vector<double> rv(4);
    galerkin_rows(P.view(), rp.data(), rc.data(), rv.data());
    EXPECT_EQ(rp, (std::vector<I>{0, 1, 3, 4}));
    EXPECT_EQ(rc, (std::vector<I>{0, 0, 1, 1}));
    EXPECT_EQ(rv, (std::vector<double>{1, 2, 3, 4}));
}

} // namespace
