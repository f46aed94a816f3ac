// The weak-link pruning kernel (heap orders, drop rule, emitted pattern) and
// the diagonal least-squares inverse.
#include "kernels/index_types.hpp"
#include "transforms/diagonal_fit.hpp"
#include "transforms/prune_links.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

struct entry {
    std::size_t row, col;
    double value;
};

// A compressed-column matrix over owned arrays, entries given column by column.
template <class I>
struct csc_arrays {
    std::vector<I> jc, ir;
    std::vector<double> pr;
    I n = 0;
    // Takes the entries in any order and builds the three arrays in three steps: sort by (col,
    // row), count per column, running sum. The triangle table further down has two entries in each
    // of three columns, so jc holds 0, 2, 2, 2 after counting and 0, 2, 4, 6 at the end.
    csc_arrays(std::size_t order, std::vector<entry> e) : n(I(order)) {
        // The sort is stable, so entries given twice at one position stay in the order in which
        // the caller listed them.
        std::stable_sort(e.begin(), e.end(), [](const entry& a, const entry& b) {
            return std::tie(a.col, a.row) < std::tie(b.col, b.row);
        });
        jc.assign(order + 1, 0);
        for (const entry& x : e) {
            // Counted one slot to the right, so that the running sum below turns slot j into the
            // start of column j and the last slot into the total.
            ++jc[x.col + 1];
            ir.push_back(I(x.row));
            pr.push_back(x.value);
        }
        for (std::size_t j = 0; j < order; ++j)
            jc[j + 1] += jc[j];
    }
    // The view borrows the memory of the vectors, so this object has to outlive it and the vectors
    // must not grow meanwhile.
    csc_view<I> view() const { return {n, n, ir.data(), jc.data(), pr.data()}; }
};

using position = std::pair<std::size_t, std::size_t>;

// The kept positions (row, col), 0-based, in the order the kernel returns them.
template <class I>
std::vector<position> kept_links(std::size_t n, const std::vector<entry>& e, double threshold) {
    csc_arrays<I> A(n, e);
    link_record* links = nullptr;
    uint64_t kept = 0;
    // The kernel returns an array of its own making through links. The caller owns it and gives it
    // back with mem_free once the positions are copied out. The last argument is the worker count.
    EXPECT_TRUE(prune_links(A.view(), threshold, &links, &kept, 1));
    std::vector<position> out;
    for (uint64_t k = 0; k < kept; ++k)
        out.push_back({std::size_t(links[k].row), std::size_t(links[k].col)});
    mem_free(links);
    return out;
}

template <class I>
class Transforms : public ::testing::Test {};
TYPED_TEST_SUITE(Transforms, index_types);

std::vector<link_record> records(const std::vector<entry>& e) {
    std::vector<link_record> r;
    for (const entry& x : e)
        r.push_back({x.row, x.col, x.value});
    return r;
}

std::vector<position> positions(const std::vector<link_record>& r) {
    std::vector<position> p;
    for (const link_record& x : r)
        p.push_back({std::size_t(x.row), std::size_t(x.col)});
    return p;
}

// With equal weights no record climbs or sinks, so only the extractions move them. Traced with the
// reference sort below: the root (0,1) goes to the last slot and (1,2) takes its place, giving
// (1,2), (0,2), (0,1). Then the root (1,2) goes to slot 1 and (0,2) becomes the first.
TEST(LinkHeapSort, EqualWeightsTakeTheHeapOrder) {
    // Collected column by column: (0,1), (0,2), (1,2); the heap gives
    // (0,2), (1,2), (0,1), which is neither that order nor its reverse.
    std::vector<link_record> r = records({{0, 1, 1}, {0, 2, 1}, {1, 2, -1}});
    link_heap_sort<link_heavier>(r.data(), r.size());
    EXPECT_EQ(positions(r), (std::vector<position>{{0, 2}, {1, 2}, {0, 1}}));
}

// A comparison with NaN is false both ways, so a NaN record behaves like a tie with its neighbour.
// Two records therefore just change places in the single extraction: the NaN collected second ends
// up first, the NaN collected first ends up last.
TEST(LinkHeapSort, NaNNeverMovesSoItsPlaceDependsOnTheCollection) {
    std::vector<link_record> a = records({{0, 1, 1}, {0, 2, nan}});
    link_heap_sort<link_heavier>(a.data(), a.size());
    EXPECT_EQ(positions(a), (std::vector<position>{{0, 2}, {0, 1}}));
    std::vector<link_record> b = records({{0, 1, nan}, {0, 2, 1}});
    link_heap_sort<link_heavier>(b.data(), b.size());
    EXPECT_EQ(positions(b), (std::vector<position>{{0, 2}, {0, 1}}));
}

TEST(LinkHeapSort, OrdersRandomRecordsAndKeepsThemAll) {
    std::mt19937 gen(3);
    for (std::size_t m : {0, 1, 2, 5, 64, 1000}) {
        std::vector<link_record> r;
        for (std::size_t k = 0; k < m; ++k)
            r.push_back({gen() % 50, 50 + gen() % 50, double(int(gen() % 21) - 10)}); // many ties
        std::vector<link_record> w = r;
        link_heap_sort<link_heavier>(w.data(), w.size());
        // The lightest record comes first. No NaN is drawn in this test, so neighbours can be
        // compared with a plain less-or-equal.
        for (std::size_t k = 1; k < m; ++k)
            EXPECT_LE(std::fabs(w[k - 1].value), std::fabs(w[k].value));
        // The order among ties is the heap's own, so input and output are both sorted by this key
        // before their positions are compared. Positions can repeat here, and a lost or doubled
        // record would shift the lists against each other.
        auto key = [](const link_record& x) { return std::make_tuple(x.col, x.row, x.value); };
        auto less = [&](const link_record& x, const link_record& y) { return key(x) < key(y); };
        std::vector<link_record> a = r, b = w;
        std::sort(a.begin(), a.end(), less);
        std::sort(b.begin(), b.end(), less);
        EXPECT_EQ(positions(a), positions(b));

    }
}

// The two sorts as first written: one heap sort, on weight and on position.
// Kept as the reference that the kernel's order must reproduce.
template <bool (*greater)(const link_record&, const link_record&)>
void reference_heap_sort(link_record* a, uint64_t m) {
    // Builds the heap by letting each record climb past lighter parents. The test is strict, so a
    // record equal to its parent stays below it; a test that let equals climb would change the
    // order of ties.
    for (uint64_t i = 1; i < m; ++i) {
        const link_record x = a[i];
        uint64_t p = i;
        while (p > 0 && greater(x, a[(p - 1) / 2])) {
            a[p] = a[(p - 1) / 2];
            p = (p - 1) / 2;
        }
        a[p] = x;
    }
    // Moves the root, the greatest record left, behind the shrinking heap, so the array ends in
    // ascending order. h runs from m - 1 down to 1; with m of 0 or 1 the condition fails at once
    // and nothing is touched.
    for (uint64_t h = m; h-- > 1;) {
        const link_record x = a[h];
        a[h] = a[0];
        uint64_t p = 0;
        for (;;) {
            const uint64_t l = 2 * p + 1, r = 2 * p + 2;
            if (l >= h)
                break;
            // The right child is taken only if it exists and is strictly greater, so on a tie the
            // left one rises. This choice is part of the order that the kernel must reproduce.
            const uint64_t c = (r < h && greater(a[r], a[l])) ? r : l;
            if (!greater(a[c], x))
                break;
            a[p] = a[c];
            p = c;
        }
        a[p] = x;
    }
}

// The weight of a link is its magnitude, so -1 and 1 tie, and a NaN is never heavier than anything
// nor anything heavier than it.
bool reference_heavier(const link_record& a, const link_record& b) { return std::fabs(a.value) > std::fabs(b.value); }
// Compares by column, then by row. Distinct positions never tie under this rule, so the sorted
// order is unique whatever order the records arrive in.
bool reference_later(const link_record& a, const link_record& b) {
    return a.col != b.col ? a.col > b.col : a.row > b.row;
}

// The whole kernel as first written, on records collected column-major.
std::vector<link_record> reference_prune(std::vector<link_record> r, std::size_t n, double threshold) {
    // Ascending weight comes first because prune_drop is to meet the weakest links first; which of
    // several equal links goes depends on the order this sort leaves them in.
    reference_heap_sort<reference_heavier>(r.data(), r.size());
    // One sum of dropped weight for each row and column index, all starting from zero.
    std::vector<double> s(n, 0.0);
    // prune_drop returns the number of links it keeps and leaves them at the front, so cutting the
    // vector to that length removes the dropped ones.
    r.resize(prune_drop(r.data(), r.size(), threshold, s.data()));
    reference_heap_sort<reference_later>(r.data(), r.size());
    return r;
}

bool same_records(const std::vector<link_record>& a, const link_record* b, uint64_t m) {
    if (a.size() != m)
        return false;
    for (uint64_t k = 0; k < m; ++k)
        if (a[k].row != b[k].row || a[k].col != b[k].col ||
            std::memcmp(&a[k].value, &b[k].value, sizeof(double)) != 0)
            return false;
    return true;
}

TEST(LinkHeapSort, WeightOrderIsTheReferenceOrderOnTieHeavyRecords) {
    std::mt19937 gen(11);
    for (std::size_t m : {0, 1, 2, 3, 7, 100, 5000, 100000}) {
        std::vector<link_record> r;
        for (std::size_t k = 0; k < m; ++k) {
            // Nine values from -1 to 1 in quarter steps have only five magnitudes, so long runs of
            // ties are certain in the larger sizes.
            double v = double(int(gen() % 9) - 4) / 4;
            if (gen() % 97 == 0)
                v = nan;
            // The row is the running number k, which makes each record unique, so two tied records
            // in exchanged places are seen as a difference.
            r.push_back({k, k + 1 + gen() % 3, v});
        }
        std::vector<link_record> want = r, got = r;
        reference_heap_sort<reference_heavier>(want.data(), want.size());
        link_heap_sort<link_heavier>(got.data(), got.size());
        EXPECT_TRUE(same_records(want, got.data(), got.size())) << m << " records";
    }
}

// Distinct positions in any order come out in (col, row) order, across the
// ranges of the distribution pass and within them, for small and wide matrices.
TEST(LinkPositionSort, SortsDistinctPositions) {
    std::mt19937_64 gen(13);
    // The sizes step across 256 by one on either side, and the last one needs column numbers wider
    // than 32 bits.
    for (uint64_t n : {uint64_t(2), uint64_t(255), uint64_t(256), uint64_t(257), uint64_t(5000), uint64_t(1) << 40})
        for (std::size_t m : {0, 1, 2, 50, 20000}) {
            std::vector<link_record> r;
            std::set<std::pair<uint64_t, uint64_t>> seen;
            // A matrix of order n has n(n-1)/2 positions above the diagonal, and the loop has to
            // stop when they are used up: for n = 2 only (0,1) exists, so asking for two records
            // would never end. For n = 2^40 the product wraps in 64 bits, but half of what
            // remains, 2^63 - 2^39, is still far above 20000.
            while (r.size() < m && seen.size() < n * (n - 1) / 2) {
                const uint64_t col = 1 + gen() % (n - 1), row = gen() % col;
                if (seen.insert({col, row}).second)
                    r.push_back({row, col, double(r.size())});
            }
            std::vector<link_record> want = r;
            reference_heap_sort<reference_later>(want.data(), want.size());
            for (unsigned workers : {1u, 2u, 3u, 7u}) {
                std::vector<link_record> got = r;
                link_position_sort(got.data(), got.size(), n, workers);
                EXPECT_TRUE(same_records(want, got.data(), got.size()))
                    << "n " << n << ", " << m << " records, workers " << workers;
            }
        }
}

struct prune_case {
    const char* what;
    std::size_t n;
    std::vector<entry> entries;
    double threshold;
    std::vector<position> kept; // 0-based (row, col), position order
};

const std::vector<entry> triangle = {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {1, 0, 1}, {2, 0, 1}, {2, 1, 1}};

// Threshold 2 on the triangle: the heap order is (0,2), (1,2), (0,1). The first is dropped, which
// puts 1 on indices 0 and 2; each of the others would bring one of these to 2, which is not below
// the threshold, so both stay. At 2.5 a sum of 2 is still below, and all three go. In the hub case
// (0,1) survives because the record collected first is the root and is extracted to the last
// place.
const prune_case prune_cases[] = {
    {"three equal links, threshold 2", 3, triangle, 2, {{0, 1}, {1, 2}}},
    {"three equal links, threshold 2.5", 3, triangle, 2.5, {}},
    {"a negative link weighs its magnitude", 3, {{0, 1, 1}, {0, 2, -1}, {1, 2, 1}}, 2, {{0, 1}, {1, 2}}},
    {"threshold equal to the weakest weight", 3, triangle, 1, {{0, 1}, {0, 2}, {1, 2}}},
    {"threshold zero", 3, triangle, 0, {{0, 1}, {0, 2}, {1, 2}}},
    {"negative threshold", 3, triangle, -5, {{0, 1}, {0, 2}, {1, 2}}},
    {"NaN threshold", 3, triangle, nan, {{0, 1}, {0, 2}, {1, 2}}},
    {"diagonal and lower triangle are ignored", 3, {{0, 0, 1}, {1, 0, 1}, {2, 1, 5}, {2, 2, 3}}, 10, {}},
    {"one by one", 1, {{0, 0, 7}}, 10, {}},
    {"no columns", 0, {}, 10, {}},
    {"stored zeros are no links", 3, {{0, 1, 0.0}, {0, 2, -0.0}, {1, 2, 4}}, 1, {{1, 2}}},
    {"NaN sorted first stops every drop", 3, {{0, 1, 1}, {0, 2, nan}}, 10, {{0, 1}, {0, 2}}},
    {"NaN sorted last is kept alone", 3, {{0, 1, nan}, {0, 2, 1}}, 10, {{0, 1}}},
    // Weights 1 (0,1), 2 (1,2), 3 (2,3), 4 (0,3) on a 4-cycle, threshold 4.5:
    // drop 1 at 0 and 1; drop 2 at 1 (3 < 4.5) and 2; 3 at 2 gives 5: kept;
    // 4 at 0 gives 5: kept.
    {"weakest first along a cycle", 4, {{0, 1, 1}, {1, 2, -2}, {2, 3, 3}, {0, 3, 4}}, 4.5, {{0, 3}, {2, 3}}},
    // One heavy hub: links of weight 1 from 0 to 1..4; threshold 3.5 drops
    // three of them at 0 (sum 3), the fourth would reach 4.
    {"budget at a hub", 5, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}}, 3.5, {{0, 1}}},
};

TYPED_TEST(Transforms, PruneTable) {
    for (const prune_case& c : prune_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kept_links<TypeParam>(c.n, c.entries, c.threshold), c.kept);
    }
}

// Tie-heavy random matrices, with NaNs and stored zeros: the kernel keeps
// exactly the links, in exactly the order, of the sorts as first written.
TYPED_TEST(Transforms, SameKeptLinksAsTheReferenceOnTieHeavyInputs) {
    using I = TypeParam;
    std::mt19937 gen(7);
    for (std::size_t n : {2, 9, 300, 3000})
        for (double threshold : {0.3, 1.0, 2.6, 40.0}) {
            std::vector<entry> e;
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t i = j >= 12 ? j - 12 : 0; i < j + 3 && i < n; ++i)
                    if (gen() % 3 != 0) {
                        // Steps of one half from -1.5 to 1.5, so about one entry in seven is a
                        // stored zero, which must not count as a link.
                        double v = double(int(gen() % 7) - 3) / 2;
                        if (gen() % 211 == 0)
                            v = nan;
                        e.push_back({i, j, v});
                    }
            csc_arrays<I> A(n, e);
            // Repeats by hand what counts as a link: strictly above the diagonal and not zero,
            // taken column by column. NaN differs from 0.0 and is collected. The order matters,
            // since the heap's treatment of ties depends on it.
            std::vector<link_record> collected;
            for (std::size_t j = 0; j < n; ++j)
                for (I k = A.jc[j]; k < A.jc[j + 1]; ++k)
                    if (std::size_t(A.ir[k]) < j && A.pr[k] != 0.0)
                        collected.push_back({uint64_t(A.ir[k]), j, A.pr[k]});
            const std::vector<link_record> want = reference_prune(collected, n, threshold);
            // The reference result is computed once, and each worker count has to match it record
            // for record.
            for (unsigned workers : {1u, 2u, 3u, 7u}) {
                link_record* links = nullptr;
                uint64_t kept = 0;
                ASSERT_TRUE(prune_links(A.view(), threshold, &links, &kept, workers));
                EXPECT_TRUE(same_records(want, links, kept))
                    << "n " << n << ", threshold " << threshold << ", workers " << workers;
                mem_free(links);
            }
        }
}

TYPED_TEST(Transforms, DroppedWeightStaysBelowThresholdAtEveryIndex) {
    using I = TypeParam;
    std::mt19937 gen(5);
    const std::size_t n = 60;
    for (double threshold : {0.5, 2.0, 7.0}) {
        std::vector<entry> e;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < j; ++i)
                if (gen() % 6 == 0)
                    e.push_back({i, j, double(int(gen() % 7) - 3) * 0.5});
        std::vector<position> kept = kept_links<I>(n, e, threshold);
        // The order by (col, row) is tested first and ends the test on failure, because the binary
        // search below needs it.
        ASSERT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](const position& a, const position& b) {
            return std::tie(a.second, a.first) < std::tie(b.second, b.first);
        }));
        std::vector<double> dropped(n, 0.0);
        std::vector<bool> lost(n, false);
        for (const entry& x : e) {
            // A stored zero is missing from the kept links without having been dropped, so it must
            // not enter the sums.
            if (x.value == 0.0)
                continue;
            position p{x.row, x.col};
            if (!std::binary_search(kept.begin(), kept.end(), p, [](const position& a, const position& b) {
                    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
                })) {
                // A dropped link weighs on both of its ends. The weights are multiples of 0.5, so
                // these sums are exact and do not depend on the order in which the kernel added
                // them.
                dropped[x.row] += std::fabs(x.value);
                dropped[x.col] += std::fabs(x.value);
                lost[x.row] = lost[x.col] = true;
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (lost[i]) {
                EXPECT_LT(dropped[i], threshold);
            }
        // A kept link could not have been dropped on top of everything dropped.
        for (const position& p : kept) {
            double w = 0;
            for (const entry& x : e)
                if (x.row == p.first && x.col == p.second)
                    w = std::fabs(x.value);
            // The sums only grow while links are dropped, so a link refused at some earlier moment
            // must also be refused against the final sums. It is enough that one of its two ends
            // would reach the threshold.
            EXPECT_FALSE(threshold > dropped[p.first] + w && threshold > dropped[p.second] + w);
        }
    }
}

TYPED_TEST(Transforms, EmitSetsStartsOfEmptyAndTrailingColumns) {
    using I = TypeParam;
    // Two links in column 2 and one in column 4 of a matrix of order 6 give the starts 0, 0, 0, 2,
    // 2, 3, 3. The arrays are filled with 77 beforehand, so a start left unwritten shows. The
    // weights 5, -3 and 9 all come out as 1.
    const link_record links[] = {{0, 2, 5}, {1, 2, -3}, {0, 4, 9}};
    std::vector<I> jc(7, I(77)), ir(3, I(77));
    std::vector<double> pr(3, 77);
    csc_out<I> B{6, 6, 3, ir.data(), jc.data(), pr.data()};
    prune_emit(B, links, 3);
    EXPECT_EQ(jc, (std::vector<I>{0, 0, 0, 2, 2, 3, 3}));
    EXPECT_EQ(ir, (std::vector<I>{0, 1, 0}));
    EXPECT_EQ(pr, (std::vector<double>{1, 1, 1}));

    std::vector<I> jc0(4, I(77));
    // With no links the row and value arrays may be null, but all four column starts still have to
    // be written.
    csc_out<I> E{3, 3, 0, nullptr, jc0.data(), nullptr};
    prune_emit(E, static_cast<const link_record*>(nullptr), 0);
    EXPECT_EQ(jc0, (std::vector<I>{0, 0, 0, 0}));
}

struct fit_case {
    const char* what;
    std::size_t n;
    std::vector<entry> entries;
    std::vector<double> want; // NaN where NaN is expected
};

// The expected value is the diagonal entry over the sum of squares of its column: 2 / (4 + 1) =
// 0.4, and 4 / (9 + 16 + 144) = 4/169. An absent diagonal counts as 0, and a column with no
// entries or only zeros is 0/0, hence NaN.
const fit_case fit_cases[] = {
    {"empty column gives NaN", 2, {{0, 0, 2}}, {0.5, nan}},
    {"stored zeros give NaN", 2, {{0, 0, 0.0}, {1, 0, 0.0}, {1, 1, 1}}, {nan, 1}},
    {"no diagonal gives 0", 2, {{1, 0, 3}, {1, 1, 2}}, {0, 0.5}},
    {"identity", 2, {{0, 0, 1}, {1, 1, 1}}, {1, 1}},
    {"two by two example", 2, {{0, 0, 2}, {1, 0, 1}, {1, 1, 3}}, {0.4, 1.0 / 3}},
    {"negative diagonal", 1, {{0, 0, -4}}, {-0.25}},
    {"off-diagonal entries above and below", 3, {{0, 1, 3}, {1, 1, 4}, {2, 1, 12}}, {nan, 4.0 / 169, nan}},
    {"no columns", 0, {}, {}},
};

TYPED_TEST(Transforms, DiagonalFitTable) {
    using I = TypeParam;
    for (const fit_case& c : fit_cases) {
        SCOPED_TRACE(c.what);
        csc_arrays<I> A(c.n, c.entries);
        std::vector<double> out(c.n, -99);
        diagonal_fit<I>(out.data(), A.n, A.jc.data(), A.ir.data(), A.pr.data(), 1);
        ASSERT_EQ(out.size(), c.want.size());
        for (std::size_t i = 0; i < c.n; ++i) {
            // NaN equals nothing, itself included, so an expected NaN needs its own check.
            if (std::isnan(c.want[i]))
                EXPECT_TRUE(std::isnan(out[i])) << i;
            else
                EXPECT_DOUBLE_EQ(out[i], c.want[i]) << i;
        }
    }
}

// Columns split among workers: the same bits for every worker count.
TYPED_TEST(Transforms, DiagonalFitSameBitsForEveryWorkerCount) {
    using I = TypeParam;
    std::mt19937 gen(19);
    const std::size_t n = 4000;
    std::vector<entry> e;
    for (std::size_t j = 0; j < n; ++j)
        for (int k = 0; k < 6; ++k)
            e.push_back({k == 0 ? j : gen() % n, j, double(int(gen() % 9) - 4) / 3});
    csc_arrays<I> A(n, e);
    std::vector<double> one(n);
    diagonal_fit<I>(one.data(), A.n, A.jc.data(), A.ir.data(), A.pr.data(), 1);
    for (unsigned workers : {2u, 3u, 7u}) {
        std::vector<double> out(n, -7);
        diagonal_fit<I>(out.data(), A.n, A.jc.data(), A.ir.data(), A.pr.data(), workers);
        // The comparison is by bytes, so NaN results count as well. The fill of -7 exposes a
        // column that no worker wrote.
        EXPECT_EQ(0, std::memcmp(out.data(), one.data(), n * sizeof(double))) << workers << " workers";
    }
}

TYPED_TEST(Transforms, DiagonalFitLastDuplicateDiagonalWins) {
    using I = TypeParam;
    // Two stored entries in row 0 of column 0 (not well formed, but defined).
    const I jc[] = {0, 2}, ir[] = {0, 0};
    // Both entries enter the sum, 9 + 16 = 25, while the numerator is the later one, 4.
    const double pr[] = {3, 4};
    double out = 0;
    diagonal_fit<I>(&out, I(1), jc, ir, pr, 1);
    EXPECT_DOUBLE_EQ(out, 4.0 / 25);
}

TYPED_TEST(Transforms, DiagonalFitPrecisionOfTheBuild) {
    using I = TypeParam;
    // Column (0.1, 0.1, 0.4): the double and the extended evaluation of
    // 0.1 / (0.01 + 0.01 + 0.16) round to different doubles.
    const I jc[] = {0, 3, 3, 3}, ir[] = {0, 1, 2};
    const double pr[] = {0.1, 0.1, 0.4};
    double out[3];
    diagonal_fit<I>(out, I(3), jc, ir, pr, 1);
    volatile double s = 0; // rounded to double at every step
    for (double v : pr) {
        // The product gets its own volatile variable so that it too is rounded to double before it
        // is added.
        volatile double p = v * v;
        s = s + p;
    }
    const double in_double = pr[0] / s;
    long double S = 0;
    for (double v : pr)
        S = S + static_cast<long double>(v) * v;
    const double in_extended = static_cast<double>(static_cast<long double>(pr[0]) / S);
    // If both evaluations gave the same double, the check below could not tell them apart, so the
    // test stops here.
    ASSERT_NE(in_double, in_extended);
    const bool extended = std::is_same<I, int32_t>::value;
    // Exact equality is needed, because a comparison with a tolerance would accept either result.
    // The 32-bit index type is expected to give the extended one.
    EXPECT_EQ(out[0], extended ? in_extended : in_double);
}

} // namespace
