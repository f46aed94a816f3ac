// The constraint multipliers on plain arrays: the internal T against
// gram_pattern's and interp_lmop's kernels called one after the other, lambda
// against jacobi_cg on that T, exact zeros on the uncovered rows, and the
// same bits for every worker count.
#include "interpolation/constraint_multipliers.hpp"
#include "kernels/index_types.hpp"
#include "kernels/interp_inputs.hpp"

#include <cstring>
#include <vector>

namespace {

using namespace interp_inputs;

// The pattern of interp_inputs with every row r % 5 == 2 taken out: those
// rows are in no column.
template <class I>
csc<I> pattern_with_gaps(uint64_t n, uint64_t c, uint64_t most, lcg& g) {
    // P is drawn in full before the filter runs, so dropping rows does not change how far g
    // advances. A column with rows 2, 3, 7 keeps just row 3, because 2 and 7 both leave remainder
    // 2.
    const csc<I> P = pattern<I>(n, c, most, g);
    csc<I> X;
    X.m = P.m;
    X.n = P.n;
    for (I i = 0; i < P.n; ++i) {
        for (I t = P.jc[i]; t < P.jc[i + 1]; ++t)
            if (P.ir[t] % 5 != 2)
                X.ir.push_back(P.ir[t]);
        // The end offset is stored even when the filter emptied the column, so X keeps P.n
        // columns. The loop adds no leading 0 and relies on a new csc already having it.
        X.jc.push_back(static_cast<I>(X.ir.size()));
    }
    return X;
}

// T from the two kernels called separately, as gram_pattern and
// local_inverse_sum compute it.
template <class I>
csc<I> separate_t(const csc<I>& A, const std::vector<double>& u, const csc<I>& X, unsigned workers) {
    gram_work<I> W;
    // gram_begin has to come first: it sets W.total, the length S.ir must have before gram_fill
    // writes into it.
    EXPECT_TRUE(gram_begin(X.view(), workers, W));
    csc<I> S;
    S.m = S.n = X.m;
    S.jc.assign(std::size_t(X.m) + 1, I(0));
    S.ir.assign(W.total, I(0));
    gram_fill(W, X.view(), S.ir.data(), S.jc.data(), static_cast<unsigned char*>(nullptr));
    gram_end(W);
    csc<I> T = S;
    // The -1.0 marks value slots that no kernel has filled. The out below points straight into T's
    // arrays, so they must not be resized before interp_lmop returns.
    T.pr.assign(S.ir.size(), -1.0);
    csc_out<I> out{T.m, T.n, 0, T.ir.data(), T.jc.data(), T.pr.data()};
    lmop_copy_pattern(out, S.view(), workers);
    EXPECT_TRUE(interp_lmop(out, A.view(), u.data(), X.view(), workers));
    return T;
}

// Comparing bytes tells 0.0 from -0.0 and lets identical NaN patterns match. For n == 0 memcmp is
// skipped, as the pointers may then be null.
template <class T>
bool same_bits(const std::vector<T>& a, const T* b, std::size_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n * sizeof(T)) == 0);
}

template <class I>
class ConstraintMultipliers : public ::testing::Test {};
TYPED_TEST_SUITE(ConstraintMultipliers, index_types);

TYPED_TEST(ConstraintMultipliers, SameTAndLambdaAsTheSeparateKernelsForEveryWorkerCount) {
    using I = TypeParam;
    struct shape {
        const char* what;
        uint64_t n, c, most;
    } shapes[] = {
        {"one row in one column", 1, 1, 1},
        {"short columns, more columns than rows", 600, 900, 4},
        {"wide columns, chunks of several blocks", 9000, 3000, 14},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        // The seed depends on the shape alone, so a run can be repeated. A, X and u are drawn from
        // g in turn, and reordering them would change the data.
        lcg g(s.n + s.c);
        const csc<I> A = spd<I>(s.n, 12, 4, g);
        const csc<I> X = pattern_with_gaps<I>(s.n, s.c, s.most, g);
        const std::vector<double> u = values(s.c, g);
        const csc<I> T = separate_t(A, u, X, 1);
        std::vector<double> b(s.n);
        // Column j of T is empty when row j is in no column of X, so b is 1 on covered rows and 0
        // on the others.
        for (uint64_t j = 0; j < s.n; ++j)
            b[j] = T.jc[j + 1] > T.jc[j] ? 1.0 : 0.0;
        std::vector<double> want(s.n);
        jcg_result wr;
        ASSERT_TRUE(jacobi_cg(T.view(), b.data(), 1e-10, 400, 1, want.data(), wr));
        if (s.n > 1) {
            EXPECT_GT(wr.iterations, 0u);
        }

        for (unsigned workers : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(workers);
            cm_work<I> C;
            ASSERT_TRUE(cm_begin(A.view(), u.data(), X.view(), workers, workers, C));
            // These checks read T and b inside C, so they must stay ahead of cm_end.
            EXPECT_TRUE(same_bits(T.jc, C.T.jc, std::size_t(s.n) + 1));
            EXPECT_TRUE(same_bits(T.ir, C.T.ir, T.ir.size()));
            EXPECT_TRUE(same_bits(T.pr, C.T.pr, T.pr.size()));
            EXPECT_TRUE(same_bits(b, C.b, b.size()));
            // With -1.0 as the start value, an uncovered row that cm_solve failed to write would
            // not pass for a zero.
            std::vector<double> lambda(s.n, -1.0);
            jcg_result r;
            ASSERT_TRUE(cm_solve(C, 1e-10, 400, workers, lambda.data(), r));
            cm_end(C);
            EXPECT_TRUE(same_bits(want, lambda.data(), lambda.size()));
            EXPECT_EQ(r.iterations, wr.iterations);
            EXPECT_EQ(r.relres, wr.relres);
            for (uint64_t j = 0; j < s.n; ++j)
                if (b[j] == 0) {
                    // 0.0 == -0.0 is true, so this line alone would accept a negative zero; the
                    // signbit check rules it out.
                    ASSERT_EQ(lambda[j], 0.0) << "row " << j;
                    ASSERT_FALSE(std::signbit(lambda[j])) << "row " << j;
                }
        }
    }
}

TYPED_TEST(ConstraintMultipliers, SmallSystemsAgainstTheirSolutions) {
    using I = TypeParam;
    // A = [4 2 0; 2 5 0; 0 0 1]
    const csc<I> A = from_columns<I>(3, {{{0, 4}, {1, 2}}, {{0, 2}, {1, 5}}, {{2, 1}}});
    // x lists the columns as (row, value) pairs with rows from 0, while the notes below count from
    // 1. The weight u enters T squared: in the first case u = 2 gives the factor 4 and lambda = [4
    // + 2; 2 + 5] / 4 = [1.5; 1.75]; in the third, u = 3 gives T = 9 at row 2 and lambda 1/9.
    struct small_case {
        const char* what;
        std::vector<std::vector<std::pair<uint64_t, double>>> x;
        std::vector<double> u, lambda;
    } cases[] = {
        // T = 4 inv(A(1:2, 1:2)): lambda = A(1:2, 1:2) * [1; 1] / 4
        {"one column on rows 0, 1; row 2 uncovered", {{{0, 1}, {1, 1}}}, {2}, {1.5, 1.75, 0}},
        // T = diag(1/4, 1/5, 1): lambda = diag(A)
        {"every row its own column", {{{0, 1}}, {{1, 1}}, {{2, 1}}}, {1, 1, 1}, {4, 5, 1}},
        // a column without rows adds nothing
        {"an empty column beside row 2", {{}, {{2, 1}}}, {7, 3}, {0, 0, 1.0 / 9}},
        {"no columns", {}, {}, {0, 0, 0}},
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(c.what);
        const csc<I> X = from_columns<I>(3, c.x);
        cm_work<I> C;
        ASSERT_TRUE(cm_begin(A.view(), c.u.data(), X.view(), 1, 1, C));
        std::vector<double> lambda(3, -1.0);
        jcg_result r;
        // In exact arithmetic conjugate gradients need at most 3 steps for 3 unknowns, so 10
        // leaves room for rounding.
        ASSERT_TRUE(cm_solve(C, 1e-14, 10, 1, lambda.data(), r));
        cm_end(C);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(lambda[std::size_t(j)], c.lambda[std::size_t(j)], 1e-13) << "row " << j;
    }
}

} // namespace
