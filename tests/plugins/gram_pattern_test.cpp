// gram_pattern loaded as a plug-in file through the stand-in host: its
// refusals in order, the pattern of X X' for logical and double X (stored
// zeros count), a pattern large enough to be split, and the paths of
// exhausted memory.
#include "plugin_util.hpp"

#include <functional>
#include <random>
#include <set>

namespace {

using namespace plug;
using standin::triplet;
using list = std::vector<const mxArray*>;

struct refusal {
    const char* what;
    int nlhs;
    std::function<std::vector<array>()> arguments;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

array small_x() { return standin::sparse_logical(3, 2, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 1, 1}}); }

const refusal refusals[] = {
    {"no inputs", 1, [] { return std::vector<array>{}; }, "One input required."},
    {"two inputs", 1, [] { std::vector<array> v; v.push_back(small_x()); v.push_back(small_x()); return v; },
     "One input required."},
    {"two inputs, the first full", 1,
     [] { std::vector<array> v; v.push_back(standin::full(2, 2)); v.push_back(small_x()); return v; },
     "One input required."},
    {"two outputs", 2, [] { std::vector<array> v; v.push_back(small_x()); return v; }, "One output expected."},
    {"two outputs of a full input", 2,
     [] { std::vector<array> v; v.push_back(standin::full(2, 2)); return v; }, "One output expected."},
    {"full double", 1, [] { std::vector<array> v; v.push_back(standin::full(3, 2)); return v; },
     "First input not a sparse matrix."},
    {"string", 1, [] { std::vector<array> v; v.push_back(standin::str("X")); return v; },
     "First input not a sparse matrix."},
};

class GramPatternRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(GramPatternRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    const std::vector<array> in = GetParam().arguments();
    call_result r = run("gram_pattern", GetParam().nlhs, args(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, GramPatternRefusal, ::testing::ValuesIn(refusals), case_name());

// The pattern of X X' from the entries of X (their values ignored), as the
// dense 0/1 matrix of order m.
std::vector<double> reference(std::size_t m, std::size_t n, const std::vector<triplet>& x) {
    std::vector<std::vector<std::size_t>> cols(n);
    for (const triplet& t : x)
        cols[t.col].push_back(t.row);
    std::vector<double> d(m * m, 0.0);
    for (const auto& c : cols)
        for (std::size_t a : c)
            for (std::size_t b : c)
                d[b * m + a] = 1;
    return d;
}

// A logical n-by-n result with rows ascending and every value true.
void expect_pattern(const mxArray* P, std::size_t m) {
    ASSERT_NE(P, nullptr);
    EXPECT_TRUE(mxIsSparse(P));
    EXPECT_TRUE(mxIsLogical(P));
    EXPECT_EQ(mxGetM(P), m);
    EXPECT_EQ(mxGetN(P), m);
    const standin::csc c = standin::read_sparse(P);
    for (std::size_t j = 0; j < c.n; ++j)
        for (std::size_t t = c.jc[j] + 1; t < c.jc[j + 1]; ++t)
            EXPECT_LT(c.ir[t - 1], c.ir[t]) << "column " << j;
    for (unsigned char v : c.lg)
        EXPECT_EQ(v, 1);
}

struct product_case {
    const char* what;
    std::size_t m, n;
    std::vector<triplet> x;
    bool logical;
};

const product_case product_cases[] = {
    {"logical 3x2", 3, 2, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 1, 1}}, true},
    {"double with a stored zero and a negative value", 3, 2, {{0, 0, 0.0}, {2, 0, -3}, {1, 1, 2}}, false},
    {"no columns", 4, 0, {}, true},
    {"no rows", 0, 3, {}, false},
    {"a row in no column", 4, 3, {{0, 0, 1}, {3, 2, 1}, {0, 2, 1}}, true},
};

void PrintTo(const product_case& c, std::ostream* os) { *os << c.what; }

class GramPatternProduct : public ::testing::TestWithParam<product_case> {};

TEST_P(GramPatternProduct, IsThePatternOfXXt) {
    const product_case& c = GetParam();
    array X = c.logical ? standin::sparse_logical(c.m, c.n, c.x) : standin::sparse(c.m, c.n, c.x);
    call_result r = run("gram_pattern", 1, {X.get()});
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    expect_pattern(r[0], c.m);
    EXPECT_EQ(standin::dense(r[0]), reference(c.m, c.n, c.x));
}

INSTANTIATE_TEST_SUITE_P(Table, GramPatternProduct, ::testing::ValuesIn(product_cases), case_name());

TEST(GramPattern, NoOutputRequestedFillsTheFirstSlot) {
    array X = small_x();
    call_result r = run("gram_pattern", 0, {X.get()});
    expect_clean(r);
    expect_pattern(r[0], 3);
    EXPECT_EQ(standin::dense(r[0]), (std::vector<double>{1, 1, 0, 1, 1, 1, 0, 1, 1}));
}

// Columns of up to 12 rows near a random centre: enough work for several
// workers.
std::vector<triplet> banded_entries(std::mt19937& gen, std::size_t m, std::size_t n) {
    std::vector<triplet> x;
    for (std::size_t j = 0; j < n; ++j) {
        std::set<std::size_t> rows;
        const std::size_t centre = gen() % m, k = 1 + gen() % 12;
        while (rows.size() < k)
            rows.insert((centre + gen() % 400) % m);
        for (std::size_t r : rows)
            x.push_back({r, j, 1});
    }
    return x;
}

TEST(GramPattern, LargePatternSplitAmongWorkers) {
    std::mt19937 gen(7);
    const std::size_t m = 3000, n = 40000;
    const std::vector<triplet> x = banded_entries(gen, m, n);
    array X = standin::sparse_logical(m, n, x);
    call_result r = run("gram_pattern", 1, {X.get()});
    expect_clean(r);
    expect_pattern(r[0], m);
    EXPECT_EQ(standin::dense(r[0]), reference(m, n, x));
}

TEST(GramPattern, EveryFailedAllocationIsReportedAndLeavesNothing) {
    std::mt19937 gen(3);
    // large enough for several workers, whose block may fail alone
    const std::vector<triplet> x = banded_entries(gen, 2000, 20000);
    array X = standin::sparse_logical(2000, 20000, x);
    const std::vector<double> want = reference(2000, 20000, x);
    const std::size_t allocations = run("gram_pattern", 1, {X.get()}).allocations;
    ASSERT_GE(allocations, 2u);  // the scratch block, the output
    for (std::size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        call_options o;
        o.fail_alloc_at = long(k);
        call_result r = run("gram_pattern", 1, {X.get()}, o);
        EXPECT_EQ(r.blocks_left, 0u);
        EXPECT_EQ(r.arrays_left, 0u);
        EXPECT_TRUE(r.faults.empty());
        if (r[0]) {
            // only the several workers' block may fail: one worker goes on
            EXPECT_TRUE(r.messages.empty()) << r.warning();
            EXPECT_EQ(standin::dense(r[0]), want);
        } else if (k == allocations) {
            EXPECT_EQ(r.warnings(), std::vector<std::string>{"Out of memory."});
            EXPECT_TRUE(r.prints().empty());
        } else {
            const std::vector<std::string> prints = r.prints();
            ASSERT_EQ(prints.size(), 1u);
            EXPECT_EQ(prints[0].rfind("Failed to allocate ", 0), 0u) << prints[0];
            EXPECT_TRUE(r.warnings().empty());
        }
    }
    // every allocation failing: the one block is reported, nothing else
    call_options all;
    all.fail_alloc_from = 1;
    call_result r = run("gram_pattern", 1, {X.get()}, all);
    EXPECT_EQ(r[0], nullptr);
    EXPECT_EQ(r.prints().size(), 1u);
    EXPECT_TRUE(r.warnings().empty());
    EXPECT_EQ(r.blocks_left, 0u);
}

} // namespace
