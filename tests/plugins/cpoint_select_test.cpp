// cpoint_select loaded as a plug-in file through the stand-in host.
#include "plugin_util.hpp"

#include <cctype>
#include <functional>

namespace {

using namespace plug;
using standin::triplet;

array diag3(double v) { return standin::sparse(3, 3, {{0, 0, v}, {1, 1, v}, {2, 2, v}}); }

// Equal diagonal first matrix, empty second: the tie example.
struct inputs {
    array first = diag3(2);
    array second = standin::sparse(3, 3, {});
    std::vector<const mxArray*> list() const { return {first.get(), second.get()}; }
};

struct refusal {
    const char* what;
    std::function<void(inputs&)> change;
    int count; // inputs passed, -1: both
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class CpointSelectRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(CpointSelectRefusal, ShowsOnlyItsMessageAndAssignsNothing) {
    const refusal& c = GetParam();
    inputs in;
    if (c.change)
        c.change(in);
    std::vector<const mxArray*> a = in.list();
    if (c.count >= 0)
        a.resize(std::size_t(c.count), in.first.get());
    call_result r = run("cpoint_select", 1, a);
    expect_refused(r, c.message);
    EXPECT_EQ(r.allocations, 0u);
}

const refusal refusals[] = {
    {"no inputs", nullptr, 0, "Two inputs required."},
    {"one input", nullptr, 1, "Two inputs required."},
    {"three inputs", nullptr, 3, "Two inputs required."},
    {"one input of the wrong kind", [](inputs& in) { in.first = standin::str("x"); }, 1, "Two inputs required."},
    {"full first", [](inputs& in) { in.first = standin::full(3, 3); }, -1, "Sparse inputs required."},
    {"full second", [](inputs& in) { in.second = standin::full(3, 3); }, -1, "Sparse inputs required."},
    {"cell second", [](inputs& in) { in.second = standin::cell({}); }, -1, "Sparse inputs required."},
    {"full first of another shape", [](inputs& in) { in.first = standin::full(2, 3); }, -1,
     "Sparse inputs required."},
    {"first not square", [](inputs& in) { in.first = standin::sparse(3, 4, {}); }, -1, "Square inputs required."},
    {"logical first not square", [](inputs& in) { in.first = standin::sparse_logical(3, 2, {}); }, -1,
     "Square inputs required."},
    {"second with other rows", [](inputs& in) { in.second = standin::sparse(4, 3, {}); }, -1,
     "Same dimension inputs required."},
    {"second with other columns", [](inputs& in) { in.second = standin::sparse(3, 2, {}); }, -1,
     "Same dimension inputs required."},
    {"logical second of another size", [](inputs& in) { in.second = standin::sparse_logical(2, 2, {}); }, -1,
     "Same dimension inputs required."},
    {"logical first", [](inputs& in) { in.first = standin::sparse_logical(3, 3, {{0, 0, 1}}); }, -1,
     "Double precision inputs required."},
    {"logical second", [](inputs& in) { in.second = standin::sparse_logical(3, 3, {}); }, -1,
     "Double precision inputs required."},
};

INSTANTIATE_TEST_SUITE_P(Table, CpointSelectRefusal, ::testing::ValuesIn(refusals), case_name());

// The column of 1-based points of a completed call, after checking it is a
// full real column and the call left nothing behind.
std::vector<double> points(const call_result& r) {
    EXPECT_TRUE(r.messages.empty());
    expect_clean(r);
    const mxArray* C = r[0];
    EXPECT_NE(C, nullptr);
    if (!C)
        return {};
    EXPECT_FALSE(mxIsSparse(C));
    EXPECT_TRUE(mxIsDouble(C));
    EXPECT_FALSE(mxIsComplex(C));
    EXPECT_EQ(mxGetN(C), 1u);
    return standin::values(C);
}

struct result_case {
    const char* what;
    std::size_t n;
    std::vector<triplet> first, second;
    std::vector<double> C;
};

TEST(CpointSelect, ResultsTable) {
    const result_case cases[] = {
        {"equal priorities in heap order", 3, {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}}, {}, {1, 3, 2}},
        {"neighbours lose g and leave", 3, {{0, 0, 0.5}, {1, 0, 0.75}, {0, 1, 0.75}, {1, 1, 0.5}, {2, 1, 0.75},
                                            {1, 2, 0.75}, {2, 2, 0.5}}, {}, {2}},
        {"second matrix raises priority", 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, {{1, 0, 0.5}}, {1, 2, 3}},
        {"negative priorities ordered by value", 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, {{1, 0, -5}, {2, 0, -6}},
         {1, 2, 3}},
        {"exactly 0.9 never admitted", 2, {{0, 0, 0.9}, {1, 1, 0.95}}, {}, {2}},
        {"falling to exactly 0.9 removes", 2, {{0, 0, 3}, {1, 0, 0.9}, {1, 1, 1.8}}, {}, {1}},
        {"nothing admitted: first largest sum", 4, {{0, 0, 0.5}, {1, 1, 0.8}, {3, 3, 0.8}}, {}, {2}},
        {"nothing admitted, no positive sum", 3, {{0, 0, -1}, {2, 2, 0.0}}, {}, {1}},
        {"empty first matrix", 3, {}, {{0, 1, 1}}, {1}},
        {"one point", 1, {{0, 0, 1}}, {}, {1}},
    };
    for (const result_case& c : cases) {
        array A = standin::sparse(c.n, c.n, c.first), B = standin::sparse(c.n, c.n, c.second);
        call_result r = run("cpoint_select", 1, {A.get(), B.get()});
        EXPECT_EQ(points(r), c.C) << c.what;
        EXPECT_EQ(mxGetM(r[0]), c.C.size()) << c.what;
    }
}

TEST(CpointSelect, NoPointsGiveAnEmptyColumn) {
    array A = standin::sparse(0, 0, {}), B = standin::sparse(0, 0, {});
    call_result r = run("cpoint_select", 1, {A.get(), B.get()});
    EXPECT_TRUE(points(r).empty());
    EXPECT_EQ(mxGetM(r[0]), 0u);
    EXPECT_EQ(mxGetN(r[0]), 1u);
}

TEST(CpointSelect, ComplexInputsAreReadByTheirRealParts) {
    array A = standin::sparse_complex(3, 3, {{0, 0, 2}, {1, 1, 2}, {2, 2, 3}});
    array B = standin::sparse_complex(3, 3, {{0, 2, 5}});
    call_result r = run("cpoint_select", 1, {A.get(), B.get()});
    EXPECT_EQ(points(r), (std::vector<double>{3, 1, 2}));
}

TEST(CpointSelect, NoOutputRequestedStillFillsTheFirstSlot) {
    inputs in;
    call_result r = run("cpoint_select", 0, in.list());
    EXPECT_EQ(points(r), (std::vector<double>{1, 3, 2}));
}

// Nothing of one call reaches the next: the same data gives the same
// points whatever ran before, and the fallback point is found anew.
TEST(CpointSelect, EveryCallStartsAfresh) {
    const std::size_t n = 60;
    std::vector<triplet> a, b;
    for (std::size_t i = 0; i < n; ++i) {
        a.push_back({i, i, 0.5 + double(i % 5) / 4});
        if (i + 1 < n) {
            a.push_back({i + 1, i, 0.375});
            a.push_back({i, i + 1, 0.375});
            b.push_back({i + 1, i, 0.25});
        }
    }
    array A = standin::sparse(n, n, a), B = standin::sparse(n, n, b);
    array small = diag3(0.5), other = standin::sparse(3, 3, {{2, 2, 0.7}}), none = standin::sparse(3, 3, {});
    std::vector<double> once = points(run("cpoint_select", 1, {A.get(), B.get()}));
    EXPECT_EQ(points(run("cpoint_select", 1, {other.get(), none.get()})), (std::vector<double>{3}));
    EXPECT_EQ(points(run("cpoint_select", 1, {none.get(), none.get()})), (std::vector<double>{1}));
    EXPECT_EQ(points(run("cpoint_select", 1, {small.get(), small.get()})), (std::vector<double>{1}));
    EXPECT_FALSE(points(run("cpoint_select", 1, {B.get(), A.get()})).empty());
    EXPECT_EQ(points(run("cpoint_select", 1, {A.get(), B.get()})), once);
}

// The three allocations of the 64-bit builds: the block of 3n doubles, the
// block of 3n + 1 indices, the output.
TEST(CpointSelect, AllocationFailures) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    struct failure {
        long at;
        std::vector<std::string> prints, warnings;
    };
    const failure cases[] = {
        {1, {"Failed to allocate 72 bytes\n"}, {}},
        {2, {"Failed to allocate 80 bytes\n"}, {}},
        {3, {}, {"Out of memory."}},
    };
    for (const failure& f : cases) {
        inputs in;
        call_options o;
        o.fail_alloc_at = f.at;
        call_result r = run("cpoint_select", 1, in.list(), o);
        EXPECT_EQ(r.prints(), f.prints) << f.at;
        EXPECT_EQ(r.warnings(), f.warnings) << f.at;
        EXPECT_EQ(r[0], nullptr) << f.at;
        expect_clean(r);
    }
    // no points: the empty request for the doubles may give null
    array E = standin::sparse(0, 0, {});
    call_options z;
    z.fail_alloc_at = 1;
    call_result e = run("cpoint_select", 1, {E.get(), E.get()}, z);
    EXPECT_EQ(points(e).size(), 0u);
    EXPECT_EQ(mxGetN(e[0]), 1u);

    // a size that cannot be had at all
    call_options o;
    o.fail_above_bytes = 1000;
    array A = standin::sparse(100, 100, {}), B = standin::sparse(100, 100, {});
    call_result r = run("cpoint_select", 1, {A.get(), B.get()}, o);
    EXPECT_EQ(r.prints(), std::vector<std::string>{"Failed to allocate 2400 bytes\n"});
    EXPECT_EQ(r[0], nullptr);
    expect_clean(r);
}

} // namespace
