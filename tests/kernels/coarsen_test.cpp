// Coarse-point selection: the heap operations and the selection loop.
#include "coarsening/coarsen.hpp"
#include "host/standin.hpp"
#include "kernels/index_types.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

namespace {

struct entry {
    long row, col;
    double value;
};

// An owned compressed-column matrix of index type I, rows ascending.
template <class I>
struct matrix {
    I n = 0;
    std::vector<I> jc, ir;
    std::vector<double> pr;
    matrix(long size, std::vector<entry> e) : n(I(size)), jc(std::size_t(size) + 1, 0) {
        std::sort(e.begin(), e.end(),
                  [](const entry& a, const entry& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
        for (const entry& x : e) {
            ir.push_back(I(x.row));
            pr.push_back(x.value);
            ++jc[std::size_t(x.col) + 1];
        }
        for (std::size_t j = 0; j < std::size_t(size); ++j)
            jc[j + 1] += jc[j];
        ir.push_back(0); // keeps data() valid for an empty matrix
        pr.push_back(0);
    }
    csc_view<I> view() const { return {n, n, ir.data(), jc.data(), pr.data()}; }
};

// The chosen points and the fallback point of one selection.
struct outcome {
    std::vector<long> C;
    long max_initial;
};

// P is the type of heap positions: the index type, or the 32 bits the
// plug-ins use wherever n allows.
template <class I, class P = I>
outcome select(const matrix<I>& first, const matrix<I>& second) {
    coarsen_state<I, P> st;
    EXPECT_TRUE(coarsen_setup(st, first.view(), second.view()));
    coarsen(st);
    outcome o{std::vector<long>(st.C, st.C + st.C_n), long(st.max_initial)};
    EXPECT_EQ(st.heap_n, P(0));
    coarsen_release(st);
    return o;
}

// Every waiting point sits in its slot, no other point has one, each slot's
// key is 2g + q of its point, and no slot holds a larger priority than its
// parent.
template <class I, class P>
::testing::AssertionResult heap_ok(const coarsen_state<I, P>& st) {
    std::vector<int> seen(std::size_t(st.n), 0);
    for (P k = 1; k <= st.heap_n; ++k) {
        const P i = slot_at(st, k).point;
        if (st.heapinv[i] != k)
            return ::testing::AssertionFailure() << "heapinv of point " << i << " is not " << k;
        ++seen[std::size_t(i)];
        if (slot_at(st, k).key != 2 * st.gq[i].g + st.gq[i].q)
            return ::testing::AssertionFailure() << "stale key at slot " << k;
        if (k > 1 && slot_at(st, P(k / 2)).key < slot_at(st, k).key)
            return ::testing::AssertionFailure() << "slot " << k << " above its parent";
    }
    for (P i = 0; i < P(st.n); ++i)
        if (!seen[std::size_t(i)] && st.heapinv[i] != 0)
            return ::testing::AssertionFailure() << "point " << i << " has a slot but does not wait";
    return ::testing::AssertionSuccess();
}

template <class I>
class Coarsen : public ::testing::Test {};
TYPED_TEST_SUITE(Coarsen, index_types);

const double above = std::nextafter(0.9, 1.0);

struct select_case {
    const char* what;
    long n;
    std::vector<entry> first, second;
    std::vector<long> C; // from 0
    long max_initial;
};

TYPED_TEST(Coarsen, CasesTable) {
    using I = TypeParam;
    const select_case cases[] = {
        {"equal diagonal: inserted 0, 1, 2, taken 0, 2, 1", 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, {}, {0, 2, 1}, 0},
        {"second matrix lifts point 1 past the tie order", 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, {{1, 0, 0.5}},
         {0, 1, 2}, 0},
        {"column sum of exactly 0.9 is never admitted", 2, {{0, 0, 0.9}, {1, 1, above}}, {}, {1}, 1},
        {"g falling to exactly 0.9 removes the point", 2, {{0, 0, 3}, {1, 0, 0.9}, {1, 1, 1.8}}, {}, {0}, 0},
        {"g falling to just above 0.9 keeps it", 2, {{0, 0, 3}, {1, 0, above}, {1, 1, 2 * above}}, {}, {0, 1}, 0},
        {"removed by the first matrix, untouched by the second", 2, {{0, 0, 3}, {1, 0, 0.9}, {1, 1, 1.8}},
         {{1, 0, 100}}, {0}, 0},
        {"nothing admitted: first point of largest sum", 4, {{0, 0, 0.5}, {1, 1, 0.8}, {3, 3, 0.8}}, {}, {}, 1},
        {"no positive sum: point 0", 2, {{0, 0, -1}, {1, 1, -2}}, {}, {}, 0},
        {"empty first matrix", 3, {}, {{1, 0, 1}}, {}, 0},
        {"empty column leaves the other sums alone", 3, {{0, 0, 2}, {0, 2, 1}, {2, 2, 0.5}}, {}, {0, 2}, 0},
        {"stored diagonal of the chosen point is skipped", 2, {{0, 0, 5}, {1, 0, 0.5}, {0, 1, 0.5}, {1, 1, 5}}, {},
         {0, 1}, 0},
        {"no points", 0, {}, {}, {}, 0},
    };
    for (const select_case& c : cases) {
        outcome o = select(matrix<I>(c.n, c.first), matrix<I>(c.n, c.second));
        EXPECT_EQ(o.C, c.C) << c.what;
        EXPECT_EQ(o.max_initial, c.max_initial) << c.what;
    }
}

TYPED_TEST(Coarsen, ExactArithmeticBehindTheThresholdCases) {
    EXPECT_EQ(1.8 - 0.9, 0.9);
    EXPECT_EQ(2 * above - above, above);
    EXPECT_GT(above, cpoint_threshold);
}

// Random heap: priorities raised, lowered and points deleted at random
// slots, the way the selection moves them, with the invariant after each.
TYPED_TEST(Coarsen, HeapStaysOrderedUnderRandomOperations) {
    using I = TypeParam;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> val(0, 10);
    const long n = 300;
    coarsen_state<I> st{};
    std::vector<point_measures> gq(n);
    std::vector<typename coarsen_state<I>::slot> slots(n);
    std::vector<I> inv(n), C(n);
    st.n = I(n);
    st.gq = gq.data();
    st.slots = slots.data();
    st.heapinv = inv.data();
    st.C = C.data();
    auto h = [&](I i) { return 2 * gq[i].g + gq[i].q; };
    for (long i = 0; i < n; ++i)
        // coarse values so that equal priorities are frequent
        gq[i] = {i % 7 == 0 ? 0.5 : std::floor(val(gen)) + 1, 0.0};
    heap_init(st);
    ASSERT_TRUE(heap_ok(st));
    while (st.heap_n > 0) {
        const unsigned what = gen() % 4;
        const I k = I(1 + gen() % std::uint64_t(st.heap_n));
        const I i = slot_at(st, k).point;
        if (what == 0) {
            const double top = slot_at(st, I(1)).key;
            const I c = heap_delete(st, I(1));
            EXPECT_EQ(h(c), top);
            EXPECT_EQ(inv[c], I(0));
        } else if (what == 1) {
            heap_delete(st, k);
            EXPECT_EQ(inv[i], I(0));
        } else if (what == 2) {
            gq[i].q = gq[i].q + std::floor(val(gen));
            heap_sift_up(st, k, i, h(i));
        } else {
            gq[i].g = gq[i].g - std::floor(val(gen)) / 4;
            heap_sift_down(st, k, i, h(i));
        }
        ASSERT_TRUE(heap_ok(st)) << "after operation " << what;
    }
}

// A random symmetric-pattern pair of matrices; `negative` mixes in negative
// weights. Weights are continuous, so priorities practically never tie.
template <class I>
std::pair<matrix<I>, matrix<I>> random_pair(std::mt19937& gen, long n, bool negative) {
    std::uniform_real_distribution<double> val(0.05, 0.6);
    std::vector<entry> a, b;
    for (long i = 0; i < n; ++i)
        for (long j = i + 1; j < std::min(n, i + 12); ++j) {
            if (gen() % 2 == 0) {
                double v = val(gen), w = val(gen);
                if (negative && gen() % 4 == 0)
                    v = -v;
                a.push_back({i, j, v});
                a.push_back({j, i, w});
            }
            if (gen() % 3 == 0) {
                double v = val(gen);
                if (negative && gen() % 4 == 0)
                    v = -v;
                b.push_back({i, j, v});
                b.push_back({j, i, val(gen)});
            }
        }
    return {matrix<I>(n, a), matrix<I>(n, b)};
}

// The plain definition: the waiting point of largest h is chosen next.
template <class I>
std::vector<long> by_search(const matrix<I>& A, const matrix<I>& B) {
    const long n = long(A.n);
    std::vector<double> g(n, 0.0), q(n, 0.0), h(n);
    std::vector<char> waits(n);
    for (long i = 0; i < n; ++i) {
        for (I e = A.jc[i]; e < A.jc[i + 1]; ++e)
            g[i] = g[i] + A.pr[e];
        h[i] = g[i] + g[i];
        waits[i] = g[i] > 0.9;
    }
    std::vector<long> C;
    for (;;) {
        long c = -1;
        for (long i = 0; i < n; ++i)
            if (waits[i] && (c < 0 || h[i] > h[c]))
                c = i;
        if (c < 0)
            return C;
        C.push_back(c);
        waits[c] = 0;
        for (I e = A.jc[c]; e < A.jc[c + 1]; ++e) {
            const long b = long(A.ir[e]);
            if (!waits[b])
                continue;
            g[b] = g[b] - A.pr[e];
            h[b] = 2 * g[b] + q[b];
            waits[b] = g[b] > 0.9;
        }
        for (I e = B.jc[c]; e < B.jc[c + 1]; ++e) {
            const long b = long(B.ir[e]);
            if (waits[b]) {
                q[b] = q[b] + B.pr[e];
                h[b] = 2 * g[b] + q[b];
            }
        }
    }
}

// Step by step on random data: the heap invariant after every choice and
// its neighbour updates, the same choices as the plain search, and the same
// result as the whole loop. With negative weights too: the re-sift follows
// the direction in which the priority moved.
TYPED_TEST(Coarsen, RandomSelectionKeepsTheHeapAndChoosesTheLargest) {
    using I = TypeParam;
    std::mt19937 gen(17);
    for (bool negative : {false, true})
        for (long n : {1L, 2L, 40L, 700L}) {
            auto [A, B] = random_pair<I>(gen, n, negative);
            coarsen_state<I> st;
            ASSERT_TRUE(coarsen_setup(st, A.view(), B.view()));
            init_metrics(st);
            heap_init(st);
            st.C_n = 0;
            ASSERT_TRUE(heap_ok(st));
            while (st.heap_n > 0) {
                coarsen_step(st);
                ASSERT_TRUE(heap_ok(st)) << "n " << n << " after choice " << st.C_n;
            }
            std::vector<long> stepped(st.C, st.C + st.C_n);
            coarsen_release(st);
            EXPECT_EQ(stepped, by_search(A, B)) << "n " << n << " negative " << negative;
            EXPECT_EQ(select(A, B).C, stepped);
            EXPECT_FALSE(stepped.empty() && n > 2);
        }
}

// The selection as first written: separate g, q, h arrays and a heap of
// point numbers, each comparison reading h through the heap. Kept as the
// reference for the order of choices, which every layout must reproduce.
struct reference_selection {
    std::vector<double> g, q, h;
    std::vector<long> heap, inv, C;
    long heap_n = 0;

    void up(long k, long i, double x) {
        while (k > 1) {
            const long p = heap[k / 2];
            if (h[p] >= x)
                break;
            heap[k] = p;
            inv[p] = k;
            k = k / 2;
        }
        heap[k] = i;
        inv[i] = k;
    }
    void down(long k, long i, double x) {
        while (k <= heap_n / 2) {
            long c = 2 * k;
            if (c < heap_n && h[heap[c + 1]] > h[heap[c]])
                c = c + 1;
            const long p = heap[c];
            if (x >= h[p])
                break;
            heap[k] = p;
            inv[p] = k;
            k = c;
        }
        heap[k] = i;
        inv[i] = k;
    }
    long remove(long k) {
        const long i = heap[k];
        inv[i] = 0;
        const long last = heap[heap_n];
        heap_n = heap_n - 1;
        if (k == heap_n + 1)
            return i;
        if (k > 1 && h[last] > h[heap[k / 2]])
            up(k, last, h[last]);
        else
            down(k, last, h[last]);
        return i;
    }
    template <class I>
    std::vector<long> run(const matrix<I>& A, const matrix<I>& B) {
        const long n = long(A.n);
        g.assign(n, 0.0);
        q.assign(n, 0.0);
        h.assign(n, 0.0);
        heap.assign(n + 1, 0);
        inv.assign(n, 0);
        C.clear();
        for (long i = 0; i < n; ++i) {
            for (I e = A.jc[i]; e < A.jc[i + 1]; ++e)
                g[i] = g[i] + A.pr[e];
            h[i] = g[i] + g[i];
        }
        heap_n = 0;
        for (long i = 0; i < n; ++i)
            if (!(g[i] <= cpoint_threshold)) {
                heap_n = heap_n + 1;
                up(heap_n, i, h[i]);
            }
        while (heap_n > 0) {
            const long c = remove(1);
            C.push_back(c);
            for (I e = A.jc[c]; e < A.jc[c + 1]; ++e) {
                const long b = long(A.ir[e]);
                if (inv[b] == 0)
                    continue;
                const double v = A.pr[e];
                g[b] = g[b] - v;
                h[b] = 2 * g[b] + q[b];
                if (g[b] <= cpoint_threshold)
                    remove(inv[b]);
                else if (v < 0)
                    up(inv[b], b, h[b]);
                else
                    down(inv[b], b, h[b]);
            }
            for (I e = B.jc[c]; e < B.jc[c + 1]; ++e) {
                const long b = long(B.ir[e]);
                if (inv[b] == 0)
                    continue;
                const double v = B.pr[e];
                q[b] = q[b] + v;
                h[b] = 2 * g[b] + q[b];
                if (v < 0)
                    down(inv[b], b, h[b]);
                else
                    up(inv[b], b, h[b]);
            }
        }
        return C;
    }
};

// Tie-heavy inputs: grid Laplacians with equal weights (every interior point
// ties with every other), coarse random weights, NaNs and negative weights.
template <class I>
std::pair<matrix<I>, matrix<I>> tie_heavy_pair(std::mt19937& gen, int kind, long side) {
    const long n = side * side;
    std::vector<entry> a, b;
    for (long p = 0; p < n; ++p) {
        const long x = p % side, y = p / side;
        const long nb[4] = {x > 0 ? p - 1 : -1, x + 1 < side ? p + 1 : -1, y > 0 ? p - side : -1,
                            y + 1 < side ? p + side : -1};
        for (long r : nb) {
            if (r < 0)
                continue;
            double v = 0.375, w = 0.25;
            if (kind >= 1) {
                v = double(1 + gen() % 4) / 8;
                w = double(gen() % 4) / 4;
            }
            if (kind == 2 && gen() % 50 == 0)
                v = NAN;
            if (kind == 2 && gen() % 40 == 0)
                w = NAN;
            if (kind == 3 && gen() % 6 == 0)
                v = -v;
            if (kind == 3 && gen() % 6 == 0)
                w = -w;
            a.push_back({r, p, v});
            b.push_back({r, p, w});
        }
        if (kind == 1 && gen() % 5 == 0)
            a.push_back({p, p, 0.5});
    }
    return {matrix<I>(n, a), matrix<I>(n, b)};
}

// The choices of choose(A, B, wide) (wide: positions of the index type,
// else of 32 bits) against the reference's, on tie-heavy grids of every kind
// and of the given sides.
template <class I, class Choose>
void expect_reference_choices(std::mt19937& gen, std::initializer_list<long> sides, Choose choose) {
    const char* kinds[] = {"equal weights", "coarse weights", "with NaNs", "with negative weights"};
    for (int kind = 0; kind < 4; ++kind)
        for (long side : sides) {
            auto [A, B] = tie_heavy_pair<I>(gen, kind, side);
            reference_selection ref;
            const std::vector<long> expected = ref.run(A, B);
            EXPECT_EQ(choose(A, B, true), expected) << kinds[kind] << ", side " << side;
            EXPECT_EQ(choose(A, B, false), expected) << kinds[kind] << ", side " << side << ", 32 bits";
        }
}

// With positions of the index type and of 32 bits alike.
TYPED_TEST(Coarsen, SameChoicesAsTheReferenceOnTieHeavyInputs) {
    using I = TypeParam;
    std::mt19937 gen(29);
    expect_reference_choices<I>(gen, {1L, 2L, 7L, 40L, 150L}, [](const matrix<I>& A, const matrix<I>& B, bool wide) {
        return wide ? select(A, B).C : select<I, uint32_t>(A, B).C;
    });
}

// The choices with the look two choices ahead, which coarsen takes only for
// inputs larger than the caches, on inputs of any size.
template <class I, class P>
std::vector<long> select_looking_further(const matrix<I>& first, const matrix<I>& second) {
    coarsen_state<I, P> st;
    EXPECT_TRUE(coarsen_setup(st, first.view(), second.view()));
    const bool bits_hold = coarsen_init(st);
    st.C_n = 0;
    coarsen_run<I, P, true>(st, bits_hold);
    std::vector<long> C(st.C, st.C + st.C_n);
    EXPECT_EQ(st.heap_n, P(0));
    coarsen_release(st);
    return C;
}

// Looking further ahead only asks for memory: the choices stay the
// reference's, on the tie-heavy inputs (whose ties decide which of the top's
// children and last slots rise next) and on a grid large enough that coarsen
// looks further by itself.
TYPED_TEST(Coarsen, LookingFurtherAheadKeepsTheChoices) {
    using I = TypeParam;
    std::mt19937 gen(31);
    expect_reference_choices<I>(gen, {3L, 4L, 5L, 40L, 150L}, [](const matrix<I>& A, const matrix<I>& B, bool wide) {
        return wide ? select_looking_further<I, I>(A, B) : select_looking_further<I, uint32_t>(A, B);
    });
    auto [A, B] = tie_heavy_pair<I>(gen, 0, 320);
    EXPECT_TRUE(coarsen_looks_further(A.view(), B.view()));
    reference_selection ref;
    EXPECT_EQ((select<I, uint32_t>(A, B).C), ref.run(A, B));
}

// by_bits orders every pair of priorities in [+0, +inf] as their values
// do, and says which priorities lie there.
TEST(CoarsenKeyOrder, BitsOrderLikeValuesInsideTheRange) {
    const double inside[] = {0.0, 5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308, 1e-300, 0.9,
                             cpoint_threshold, 1.0, std::nextafter(1.0, 2.0), 3.0, 1e300, DBL_MAX, INFINITY};
    for (double a : inside) {
        EXPECT_TRUE(by_bits::holds(a)) << a;
        for (double b : inside) {
            EXPECT_EQ(by_bits::of(a) > by_bits::of(b), a > b) << a << " " << b;
            EXPECT_EQ(by_bits::of(a) >= by_bits::of(b), a >= b) << a << " " << b;
        }
    }
    const double outside[] = {-0.0, -5e-324, -1.0, -INFINITY, NAN, -NAN};
    for (double a : outside)
        EXPECT_FALSE(by_bits::holds(a)) << a;
}

// A side-by-side grid with the equal weights of the tie-heavy inputs, some
// entries set to other values (both matrices keep the grid's pattern).
struct grid_change {
    int matrix; // 0: first, 1: second
    long row, col;
    double value;
};

template <class I>
std::pair<matrix<I>, matrix<I>> changed_grid(long side, const std::vector<grid_change>& changes) {
    const long n = side * side;
    std::vector<entry> m[2];
    for (long p = 0; p < n; ++p) {
        const long x = p % side, y = p / side;
        const long nb[4] = {x > 0 ? p - 1 : -1, x + 1 < side ? p + 1 : -1, y > 0 ? p - side : -1,
                            y + 1 < side ? p + side : -1};
        for (long r : nb)
            if (r >= 0) {
                m[0].push_back({r, p, 0.375});
                m[1].push_back({r, p, 0.25});
            }
    }
    for (const grid_change& c : changes)
        for (entry& e : m[c.matrix])
            if (e.row == c.row && e.col == c.col)
                e.value = c.value;
    return {matrix<I>(n, m[0]), matrix<I>(n, m[1])};
}

// The choices and the final g and q of every point.
struct selection_state {
    std::vector<long> C;
    std::vector<double> g, q;
};

template <class I, class P>
selection_state select_state(const matrix<I>& A, const matrix<I>& B) {
    coarsen_state<I, P> st;
    EXPECT_TRUE(coarsen_setup(st, A.view(), B.view()));
    coarsen(st);
    selection_state o{std::vector<long>(st.C, st.C + st.C_n), {}, {}};
    for (I i = 0; i < A.n; ++i) {
        o.g.push_back(st.gq[i].g);
        o.q.push_back(st.gq[i].q);
    }
    coarsen_release(st);
    return o;
}

// Same doubles, bit for bit (NaNs included).
::testing::AssertionResult same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) != 0)
        return ::testing::AssertionFailure() << "the values differ";
    return ::testing::AssertionSuccess();
}

// A priority outside [+0, +inf] appears in the middle of a choice: the
// selection goes on comparing by value from the entry where it appeared,
// neither skipping that entry nor applying the column's earlier entries
// twice, so the choices and every g and q are the reference's.
TYPED_TEST(Coarsen, PriorityLeavingTheBitOrderMidChoiceKeepsTheChoices) {
    using I = TypeParam;
    struct switch_case {
        const char* what;
        std::vector<grid_change> changes;
    };
    // side 6: interior points start at priority 3, edge points at 2.25, and
    // corners wait not at all; the first choice is 7, with the neighbours 1,
    // 6 (edges, removed by its first-matrix pass), 8 and 13; point 14 has the
    // neighbours 8, 13, 15, 20; the fifth choice is 22
    const switch_case cases[] = {
        {"infinite link: 14 and 15 lead, and inf - inf leaves a NaN at 15, the third entry of 14",
         {{0, 15, 14, INFINITY}, {0, 14, 15, INFINITY}}},
        {"negative second weight at the fourth entry of the first choice, after a raise", {{1, 13, 7, -100}}},
        {"NaN second weight at the first waiting entry of the first choice", {{1, 8, 7, NAN}}},
        {"negative second weights at the fifth choice, 22", {{1, 16, 22, -100}, {1, 28, 22, -100}}},
        {"several negative priorities, compared by value", {{1, 13, 7, -100}, {1, 8, 7, -50}, {1, 20, 14, -7}}},
        {"NaN first weight: a NaN column sum, by value from the start", {{0, 20, 14, NAN}}},
        {"negative zero weights and tied infinite priorities stay in bit order",
         {{0, 8, 7, -0.0}, {1, 8, 7, -0.0}, {0, 13, 14, INFINITY}, {0, 22, 21, INFINITY}}},
    };
    for (const switch_case& c : cases) {
        auto [A, B] = changed_grid<I>(6, c.changes);
        reference_selection ref;
        const std::vector<long> expected = ref.run(A, B);
        for (const selection_state& got : {select_state<I, I>(A, B), select_state<I, uint32_t>(A, B)}) {
            EXPECT_EQ(got.C, expected) << c.what;
            EXPECT_TRUE(same_bits(got.g, ref.g)) << c.what;
            EXPECT_TRUE(same_bits(got.q, ref.q)) << c.what;
        }
    }
}

TYPED_TEST(Coarsen, BlocksAreGivenBack) {
    using I = TypeParam;
    const std::size_t before = standin::live_blocks();
    matrix<I> A(3, {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}}), B(3, {});
    select(A, B);
    EXPECT_EQ(standin::live_blocks(), before);
    EXPECT_EQ(coarsen_double_bytes(I(3)), 72u);
    EXPECT_EQ(coarsen_index_bytes(I(3)), 10 * sizeof(I));
    EXPECT_EQ(coarsen_index_bytes(I(0)), sizeof(I));
}

} // namespace
