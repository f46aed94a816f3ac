// col_dots loaded as a plug-in file through the stand-in host; only the
// 64-bit flavours ship it.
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

const double nan = std::numeric_limits<double>::quiet_NaN();

class ColDots : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!built("col_dots"))
            GTEST_SKIP() << "col_dots is not made in this flavour";
    }
};

struct inputs {
    array A = standin::sparse(3, 2, {{0, 0, 1}, {2, 0, 2}, {1, 1, 3}});
    array B = standin::sparse(3, 2, {{0, 0, 5}, {2, 0, 7}, {0, 1, 1}});
    std::vector<const mxArray*> list() const { return {A.get(), B.get()}; }
};

using list = std::vector<const mxArray*>;

struct refusal {
    const char* what;
    int nlhs;
    std::function<list(inputs&)> arguments;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class ColDotsRefusal : public ::testing::TestWithParam<refusal> {
  protected:
    void SetUp() override {
        if (!built("col_dots"))
            GTEST_SKIP() << "col_dots is not made in this flavour";
    }
};

TEST_P(ColDotsRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    inputs in;
    call_result r = run("col_dots", GetParam().nlhs, GetParam().arguments(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
}

array full3x2() { return standin::full(3, 2, {1, 0, 2, 0, 3, 0}); }

const refusal refusals[] = {
    {"no inputs", 1, [](inputs&) { return list{}; }, "Two inputs required."},
    {"one input", 1, [](inputs& in) { return list{in.A.get()}; }, "Two inputs required."},
    {"three inputs", 1, [](inputs& in) { return list{in.A.get(), in.B.get(), in.A.get()}; },
     "Two inputs required."},
    {"three inputs, two outputs, wrong kinds", 2, [](inputs& in) {
         in.A = full3x2();
         return list{in.A.get(), in.A.get(), in.A.get()};
     }, "Two inputs required."},
    {"two outputs", 2, [](inputs& in) { return in.list(); }, "One output expected."},
    {"three outputs and a full input", 3, [](inputs& in) { in.A = full3x2(); return in.list(); },
     "One output expected."},
    {"full A", 1, [](inputs& in) { in.A = full3x2(); return in.list(); }, "Sparse real double inputs required."},
    {"complex A", 1, [](inputs& in) { in.A = standin::sparse_complex(3, 2, {{0, 0, 1}}); return in.list(); },
     "Sparse real double inputs required."},
    {"logical A", 1, [](inputs& in) { in.A = standin::sparse_logical(3, 2, {{0, 0, 1}}); return in.list(); },
     "Sparse real double inputs required."},
    {"full B", 1, [](inputs& in) { in.B = full3x2(); return in.list(); }, "Sparse real double inputs required."},
    {"complex B", 1, [](inputs& in) { in.B = standin::sparse_complex(3, 2, {{0, 0, 1}}); return in.list(); },
     "Sparse real double inputs required."},
    {"char B", 1, [](inputs& in) { in.B = standin::str("B"); return in.list(); },
     "Sparse real double inputs required."},
    {"4x2 and 5x2", 1, [](inputs& in) {
         in.A = standin::sparse(4, 2, {});
         in.B = standin::sparse(5, 2, {});
         return in.list();
     }, "Inputs must have equal column lengths."},
    {"0x3 and 1x3", 1, [](inputs& in) {
         in.A = standin::sparse(0, 3, {});
         in.B = standin::sparse(1, 3, {});
         return in.list();
     }, "Inputs must have equal column lengths."},
};

INSTANTIATE_TEST_SUITE_P(Table, ColDotsRefusal, ::testing::ValuesIn(refusals), case_name());

// Runs a completed call and returns out, checking it is an n-by-1 full column.
std::vector<double> dots(const list& in, std::size_t n, int nlhs = 1) {
    call_result r = run("col_dots", nlhs, in);
    EXPECT_TRUE(r.messages.empty()) << r.warning();
    expect_clean(r);
    if (!r[0]) {
        ADD_FAILURE() << "no output";
        return {};
    }
    EXPECT_EQ(mxGetM(r[0]), n);
    EXPECT_EQ(mxGetN(r[0]), 1u);
    EXPECT_FALSE(mxIsSparse(r[0]));
    return standin::values(r[0]);
}

struct value_case {
    const char* what;
    std::size_t m, nA, nB;
    std::vector<triplet> A, B;
    std::vector<double> want;
};

TEST_F(ColDots, ValueTable) {
    const value_case cases[] = {
        {"corresponding columns", 3, 2, 2, {{0, 0, 1}, {2, 0, 2}, {1, 1, 3}}, {{0, 0, 5}, {2, 0, 7}, {0, 1, 1}},
         {19, 0}},
        {"3 and 5 columns give 3 results", 2, 3, 5, {{0, 0, 1}, {1, 1, 2}, {0, 2, 3}},
         {{0, 0, 4}, {1, 1, 5}, {0, 2, 6}, {0, 3, 100}, {1, 4, 100}}, {4, 10, 18}},
        {"5 and 3 columns give 3 results", 2, 5, 3, {{0, 0, 4}, {1, 1, 5}, {0, 2, 6}, {0, 3, 100}, {1, 4, 100}},
         {{0, 0, 1}, {1, 1, 2}, {0, 2, 3}}, {4, 10, 18}},
        {"row lists that do not meet, and an empty column", 4, 2, 2, {{0, 0, 1}, {2, 0, 1}, {1, 1, 9}},
         {{1, 0, 1}, {3, 0, 1}}, {0, 0}},
        {"stored zero contributes 0", 2, 1, 1, {{0, 0, 0.0}, {1, 0, 2}}, {{0, 0, 8}, {1, 0, 3}}, {6}},
        {"stored zero against NaN gives NaN", 2, 1, 1, {{0, 0, 0.0}}, {{0, 0, nan}}, {nan}},
        {"NaN on a row the other column lacks is not met", 2, 1, 1, {{0, 0, nan}, {1, 0, 1}}, {{1, 0, 3}}, {3}},
        {"zero rows", 0, 3, 2, {}, {}, {0, 0}},
        {"no columns in one", 3, 0, 2, {}, {{0, 0, 1}}, {}},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.what);
        array A = standin::sparse(c.m, c.nA, c.A), B = standin::sparse(c.m, c.nB, c.B);
        std::vector<double> out = dots({A.get(), B.get()}, c.want.size());
        ASSERT_EQ(out.size(), c.want.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (std::isnan(c.want[i]))
                EXPECT_TRUE(std::isnan(out[i])) << "column " << i;
            else
                EXPECT_EQ(out[i], c.want[i]) << "column " << i;
        }
    }
}

TEST_F(ColDots, ZeroOutputsRequestedFillsTheFirstSlot) {
    inputs in;
    EXPECT_EQ(dots(in.list(), 2, 0), (std::vector<double>{19, 0}));
}

TEST_F(ColDots, OutputThatCannotBeMadeIsReported) {
    inputs in;
    call_options o;
    o.fail_alloc_at = 1;
    call_result r = run("col_dots", 1, in.list(), o);
    expect_refused(r, "Out of memory.");
}

// Enough columns for several workers, of uneven lengths, with values whose
// sums depend on their order: the same bits whatever OMP_NUM_THREADS says.
TEST_F(ColDots, SameBitsForEveryWorkerCount) {
    const std::size_t m = 5000, n = 30000;
    std::mt19937 gen(4);
    std::vector<triplet> a, b;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t len = j % 97 == 0 ? 200 : 4 + gen() % 12;
        std::vector<std::size_t> rows;
        while (rows.size() < len) {
            const std::size_t r = gen() % m;
            if (std::find(rows.begin(), rows.end(), r) == rows.end())
                rows.push_back(r);
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const double scale = k % 3 == 0 ? 1e16 : 1.0;
            a.push_back({rows[k], j, scale * (double(gen() % 2001) - 1000.0) / 7.0});
            if (k % 2 == 0)
                b.push_back({rows[k], j, (double(gen() % 2001) - 1000.0) / 3.0});
        }
    }
    array A = standin::sparse(m, n, a), B = standin::sparse(m, n, b);
    std::vector<double> one;
    {
        workers_env env("1");
        one = dots({A.get(), B.get()}, n);
    }
    for (const char* workers : {"2", "3", "7"}) {
        workers_env env(workers);
        std::vector<double> out = dots({A.get(), B.get()}, n);
        ASSERT_EQ(out.size(), n);
        EXPECT_EQ(std::memcmp(out.data(), one.data(), n * sizeof(double)), 0) << workers << " workers";
    }
}

} // namespace
