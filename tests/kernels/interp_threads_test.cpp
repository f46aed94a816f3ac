// The three interpolation kernels give the same bits for every worker count,
// and the bits they gave before they ran on several workers (hashes pinned
// from the one-worker code, every NaN counted as one value).
#include "interpolation/interp.hpp"
#include "interpolation/interp_lmop.hpp"
#include "interpolation/interp_skel.hpp"
#include "kernels/index_types.hpp"
#include "kernels/interp_inputs.hpp"
#include "host/standin.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>


namespace {

using namespace interp_inputs;

// Whether two arrays hold the same bits, NaN payloads included.
bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

template <class I>
class InterpThreads : public ::testing::Test {};
TYPED_TEST_SUITE(InterpThreads, index_types);

// --------------------------------------------------------- prolong_fixed

struct fixed_case {
    const char* what;
    uint64_t seed, n, c, least, most; // column counts drawn from [least, most]
    bool singular; // a zero diagonal entry: infinities and NaN in some columns
    uint64_t pinned;
};

template <class I>
std::vector<double> run_fixed(const fixed_case& fc, unsigned workers) {
    lcg g(fc.seed);
    csc<I> A = spd<I>(fc.n, 40, 4, g);
    if (fc.singular)
        for (I j = 0; j < A.n; j += 37)
            for (I e = A.jc[j]; e < A.jc[j + 1]; ++e)
                if (A.ir[e] == j)
                    A.pr[e] = 0;
    csc<I> S = pattern<I>(fc.n, fc.c, fc.most, g, fc.least);
    csc<I> B = sparse<I>(fc.n, fc.c, 6, g);
    std::vector<double> u = values(fc.c, g), lambda = values(fc.n, g);
    std::vector<I> ir = S.ir, jc = S.jc;
    std::vector<double> pr(S.ir.size(), -7.0);
    csc_out<I> X{A.m, S.n, 0, ir.data(), jc.data(), pr.data()};
    interp(X, A.view(), B.view(), u.data(), lambda.data(), workers);
    return pr;
}

// Neighbouring columns of equal counts go through the two-lane kernels
// together: the equal-count cases pin that they give the bits of one column
// at a time, also where one lane is singular and its partner is not, and on
// both sides of the largest count that pairs.
const fixed_case fixed_cases[] = {
    {"600 rows, 400 columns up to 30 rows", 1, 600, 400, 0, 30, false, 0x4c3cb500dde5efdd},
    {"2000 rows, 900 columns up to 12 rows", 2, 2000, 900, 0, 12, false, 0x2c4bdd4d5ad2de05},
    {"singular blocks", 3, 500, 300, 0, 20, true, 0x3e857c9eef952e72},
    {"columns of 13 rows each", 7, 900, 600, 13, 13, false, 0x70967f095e18dcc9},
    {"columns of 9 rows each, singular blocks", 8, 700, 400, 9, 9, true, 0xf08352e598e81232},
    {"columns of 32 or 33 rows", 9, 600, 200, 32, 33, false, 0x3d1d021cf010fb0d},
};

TYPED_TEST(InterpThreads, FixedPatternBits) {
    for (const fixed_case& c : fixed_cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> one = run_fixed<TypeParam>(c, 1);
        hash h;
        h.add_nan_as_one(one.data(), one.size());
        EXPECT_EQ(h.h, c.pinned) << std::hex << h.h;
        for (unsigned workers : {2u, 3u, 7u})
            EXPECT_TRUE(same_bits(run_fixed<TypeParam>(c, workers), one)) << workers << " workers";
    }
}

// ----------------------------------------------------- local_inverse_sum

struct lmop_case {
    const char* what;
    uint64_t seed, n, c, most;
    uint64_t pinned;
    uint64_t least = 0;
};

template <class I>
std::vector<double> run_lmop(const lmop_case& lc, unsigned workers, const lmop_tuning& tune = lmop_tuning{}) {
    lcg g(lc.seed);
    csc<I> A = spd<I>(lc.n, 30, 4, g);
    csc<I> X = pattern<I>(lc.n, lc.c, lc.most, g, lc.least);
    csc<I> T = product_pattern(X);
    std::vector<double> u = values(lc.c, g);
    std::vector<double> pr(T.ir.size(), -7.0);
    csc_out<I> out{T.m, T.n, 0, T.ir.data(), T.jc.data(), pr.data()};
    interp_lmop(out, A.view(), u.data(), X.view(), workers, tune);
    return pr;
}

const lmop_case lmop_cases[] = {
    {"400 rows, 300 columns up to 20 rows", 4, 400, 300, 20, 0x6b81fda65bda89b7},
    {"300 rows, 120 columns up to 49 rows", 5, 300, 120, 49, 0x0505b4f9ff34782e},
    {"1500 rows, 1500 columns up to 9 rows", 6, 1500, 1500, 9, 0x7ea3d604b6f18add},
    // neighbours of equal counts, which may be computed two at a time: all
    // columns of one count (but the empty ones), a mix of equal and unequal
    // neighbours, and counts beyond the pairs' bound
    {"400 rows, 300 columns of 25 rows", 7, 400, 300, 25, 0xd6cbda134c74bc50, 25},
    {"600 rows, 500 columns of 8 or 9 rows", 8, 600, 500, 9, 0x6b7cef5251a97849, 8},
    {"300 rows, 80 columns of 1 or 2 rows", 9, 300, 80, 2, 0x0033b77f9ee1e0eb, 1},
    {"400 rows, 40 columns of 70 or 71 rows", 10, 400, 40, 71, 0x06e9c104ffc91bde, 70},
};

TYPED_TEST(InterpThreads, LocalInverseSumBits) {
    for (const lmop_case& c : lmop_cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> one = run_lmop<TypeParam>(c, 1);
        hash h;
        h.add_nan_as_one(one.data(), one.size());
        EXPECT_EQ(h.h, c.pinned) << std::hex << h.h;
        for (unsigned workers : {2u, 3u, 7u})
            EXPECT_TRUE(same_bits(run_lmop<TypeParam>(c, workers), one)) << workers << " workers";
        // the round path, with chunks of a few blocks each, and of one block
        // (smaller than the largest)
        EXPECT_TRUE(same_bits(run_lmop<TypeParam>(c, 3, lmop_tuning{2000, lmop_slot_doubles, true}), one));
        EXPECT_TRUE(same_bits(run_lmop<TypeParam>(c, 3, lmop_tuning{1, lmop_slot_doubles, true}), one));
    }
}

// Inputs of the segments' path: a banded pattern (unless `scattered`),
// optionally with its rows only in the first and last `ends` rows.
struct seg_case {
    const char* what;
    uint64_t seed, n, c, most, least;
    bool scattered;
    uint64_t ends;   // 0: rows anywhere
    uint64_t slots;  // doubles of shared slots
    bool taken;      // whether the segments' path takes it at 7 workers
};

template <class I>
struct seg_inputs {
    csc<I> A, X, T;
    std::vector<double> u;
    explicit seg_inputs(const seg_case& sc) {
        lcg g(sc.seed);
        A = spd<I>(sc.n, 30, 4, g);
        csc<I> P = pattern<I>(sc.ends ? 2 * sc.ends : sc.n, sc.c, sc.most, g, sc.least);
        if (sc.ends) {
            // rows [0, ends) stay, rows [ends, 2 ends) move to the last ones
            P.m = static_cast<I>(sc.n);
            for (I& r : P.ir)
                if (r >= static_cast<I>(sc.ends))
                    r = static_cast<I>(r + sc.n - 2 * sc.ends);
        }
        X = sc.scattered ? P : by_first_row(P);
        T = product_pattern(X);
        u = values(sc.c, g);
    }
    std::vector<double> one() const {
        std::vector<double> pr(T.ir.size(), -7.0);
        csc_out<I> out{T.m, T.n, 0, const_cast<I*>(T.ir.data()), const_cast<I*>(T.jc.data()), pr.data()};
        interp_lmop(out, A.view(), u.data(), X.view(), 1);
        return pr;
    }
    // the segments' path alone; empty when it declines
    std::vector<double> segments(unsigned workers, uint64_t slots, par_spawn_fn spawn = pthread_create,
                                 bool slow_owners = false, bool split_first = false) const {
        std::vector<double> pr(T.ir.size(), -7.0);
        csc_out<I> out{T.m, T.n, 0, const_cast<I*>(T.ir.data()), const_cast<I*>(T.jc.data()), pr.data()};
        const csc_view<I> Xv = X.view();
        if (!lmop_segments_path(out, A.view(), u.data(), Xv, workers, static_cast<uint64_t>(max_col_nnz(Xv)), slots,
                                spawn, slow_owners, split_first))
            return {};
        return pr;
    }
};

const seg_case seg_cases[] = {
    {"banded, up to 9 rows", 21, 3000, 3000, 9, 0, false, 0, lmop_slot_doubles, true},
    {"banded, 20 to 25 rows", 22, 2000, 1500, 25, 20, false, 0, lmop_slot_doubles, true},
    // columns spanning 150 rows meet several segments each
    {"banded, columns meeting many segments", 23, 600, 600, 49, 40, false, 0, lmop_slot_doubles, true},
    {"banded, slots for a few blocks only", 24, 3000, 3000, 12, 0, false, 0, 3000, true},
    {"banded, no slots", 25, 4000, 4000, 6, 0, false, 0, 0, true},
    // no column reaches the rows in between: segments without columns
    {"rows only at both ends", 26, 5000, 1200, 10, 0, false, 100, lmop_slot_doubles, true},
    {"scattered columns", 27, 4000, 4000, 12, 0, true, 0, lmop_slot_doubles, false},
    {"banded, many columns computed twice", 28, 300, 300, 49, 40, false, 0, 0, false},
};

// Whenever the segments' path takes a pattern, the bits are those of one
// worker, for every worker count; a pattern far from banded goes elsewhere.
TYPED_TEST(InterpThreads, LocalInverseSumSegments) {
    for (const seg_case& c : seg_cases) {
        SCOPED_TRACE(c.what);
        const seg_inputs<TypeParam> in(c);
        const std::vector<double> one = in.one();
        for (unsigned workers : {2u, 3u, 7u}) {
            SCOPED_TRACE(workers);
            const std::vector<double> got = in.segments(workers, c.slots);
            if (workers == 7) {
                EXPECT_EQ(!got.empty(), c.taken);
            }
            if (!got.empty()) {
                EXPECT_TRUE(same_bits(got, one));
            }
            // segments' workers that yield before each block, so that the
            // others, out of segments, compute many of their blocks (into
            // shared slots or the pool, or not at all when the pool is
            // full); and, second, the others split their walks before
            // helping: the upper rows of a segment merged by a second
            // worker from some column on
            for (bool split_first : {false, true}) {
                SCOPED_TRACE(split_first ? "slow owners, walks split" : "slow owners, helped");
                const std::vector<double> slow = in.segments(workers, c.slots, pthread_create, true, split_first);
                EXPECT_EQ(slow.empty(), got.empty());
                if (!slow.empty()) {
                    EXPECT_TRUE(same_bits(slow, one));
                }
            }
        }
    }
}

// The segments' path holds at most, per worker, the one-worker scratch and
// a pair region, plus two offsets, a flag and a claim per pattern column,
// the buckets' tables and the slots' budget, which the helpers' pool shares
// (budgets that hold some of the blocks that several segments share, or
// none).
TYPED_TEST(InterpThreads, LocalInverseSumSegmentsScratchBound) {
    const seg_case& c = seg_cases[3];
    const seg_inputs<TypeParam> in(c);
    const uint64_t a = static_cast<uint64_t>(max_col_nnz(in.X.view())), b = a < 64 ? a : 64;
    const std::size_t per_worker = (a * (a + 1) / 2 + a * (a + 2) + 4 * b + 2 * b * (b + 1) + 32) * sizeof(double);
    for (const uint64_t slots : {uint64_t(0), uint64_t(3000), uint64_t(20000)}) {
        for (unsigned workers : {2u, 7u}) {
            SCOPED_TRACE(workers);
            standin::reset_peak_bytes();
            ASSERT_FALSE(in.segments(workers, slots).empty());
            const std::size_t bound = workers * per_worker +
                                      c.c * (2 * sizeof(uint64_t) + sizeof(par_flag) + sizeof(uint32_t)) +
                                      lmop_buckets * (sizeof(double) + sizeof(uint16_t)) + sizeof(uint64_t) +
                                      slots * sizeof(double);
            EXPECT_LE(standin::peak_bytes(), bound) << "slots " << slots;
        }
    }
}

// Thread creation that fails for chosen calls.
std::atomic<unsigned> lmop_spawn_calls{0};
unsigned lmop_spawn_fail_mask = 0; // bit k set: call k fails

int lmop_flaky_spawn(pthread_t* t, const pthread_attr_t* attr, void* (*f)(void*), void* arg) {
    const unsigned k = lmop_spawn_calls.fetch_add(1);
    if (k < 32 && ((lmop_spawn_fail_mask >> k) & 1u))
        return EAGAIN;
    return pthread_create(t, attr, f, arg);
}

// Threads that fail to start leave their segments to the others: same bits,
// also when no thread starts.
TYPED_TEST(InterpThreads, LocalInverseSumSegmentsWithoutSomeThreads) {
    const seg_inputs<TypeParam> in(seg_cases[2]);
    const std::vector<double> one = in.one();
    for (const unsigned mask : {0x3fu, 0x1u, 0x20u, 0x15u}) {
        SCOPED_TRACE(mask);
        lmop_spawn_calls = 0;
        lmop_spawn_fail_mask = mask;
        const std::vector<double> got = in.segments(7, lmop_slot_doubles, lmop_flaky_spawn);
        EXPECT_EQ(lmop_spawn_calls.load(), 6u);
        EXPECT_TRUE(same_bits(got, one));
    }
}

// ---------------------------------------------------------- prolong_grow

struct grow_case {
    const char* what;
    uint64_t seed, n, p, per_col;
    double shift, tolerance;
    uint64_t pinned;
};

// The pattern's jc, ir and nzmax and the vector w, as one array of bits;
// scratch: the most bytes the call held at once, less P's final blocks.
template <class I>
std::vector<double> run_grow(const grow_case& gc, unsigned workers, uint64_t ring_words = skel_ring_auto,
                             std::size_t* scratch = nullptr) {
    lcg g(gc.seed);
    csc<I> A = spd<I>(gc.n, 20, 3, g);
    csc<I> B = sparse<I>(gc.n, gc.p, gc.per_col, g);
    std::vector<double> D(gc.n), u = values(gc.p, g);
    for (I j = 0; j < A.n; ++j)
        for (I e = A.jc[j]; e < A.jc[j + 1]; ++e)
            if (A.ir[e] == j)
                D[j] = A.pr[e] * gc.shift;
    std::vector<double> w(gc.n, -7.0);
    csc_out<I> P{};
    standin::reset_peak_bytes();
    EXPECT_TRUE(interp_skel(P, w.data(), A.view(), B.view(), D.data(), u.data(), gc.tolerance, workers, ring_words));
    if (scratch)
        *scratch = standin::peak_bytes() - (static_cast<std::size_t>(P.n) + 1 + static_cast<std::size_t>(P.nzmax)) * sizeof(I);
    std::vector<double> out = w;
    for (I j = 0; j <= P.n; ++j)
        out.push_back(static_cast<double>(P.jc[j]));
    for (I e = 0; e < P.jc[P.n]; ++e)
        out.push_back(static_cast<double>(P.ir[e]));
    out.push_back(static_cast<double>(P.nzmax));
    mem_free(P.ir);
    mem_free(P.jc);
    return out;
}

const grow_case grow_cases[] = {
    {"800 rows, 300 columns, the pattern grows", 7, 800, 300, 4, 2.0, 0.1, 0x2a9c83bd15a8da0b},
    {"columns of more than 35 rows", 8, 800, 300, 4, 4.0, 0.005, 0x2aeb0abbd36947bb},
    {"D = diag(A)", 9, 800, 300, 4, 1.0, 0.5, 0x2146b6c70310ecf2},
    {"negative pivots", 10, 500, 200, 3, 0.5, 0.5, 0x44401a01c1e97e0e},
    {"20000 rows, 6000 columns", 11, 20000, 6000, 4, 2.0, 0.1, 0xd13376fa73cd05c5},
};

TYPED_TEST(InterpThreads, GreedyPatternBits) {
    for (const grow_case& c : grow_cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> one = run_grow<TypeParam>(c, 1);
        const std::size_t n = static_cast<std::size_t>(c.n);
        hash h;
        h.add_nan_as_one(one.data(), n);
        std::vector<uint64_t> pattern(one.begin() + long(n), one.end());
        h.add_indices(pattern.data(), pattern.size());
        EXPECT_EQ(h.h, c.pinned) << std::hex << h.h;
        for (unsigned workers : {2u, 3u, 7u})
            EXPECT_TRUE(same_bits(run_grow<TypeParam>(c, workers), one)) << workers << " workers";
        // logs that hold a few columns, and logs smaller than one column: many
        // abandoned columns and rounds, logs grown between them
        EXPECT_TRUE(same_bits(run_grow<TypeParam>(c, 3, 600), one));
        EXPECT_TRUE(same_bits(run_grow<TypeParam>(c, 3, 2), one));
    }
}

// On several workers the call holds at most the one-worker scratch times the
// number of workers, and more than the one-worker scratch (the workers did
// run), with the same bits; also when the factor's order grows.
TYPED_TEST(InterpThreads, GreedyPatternScratchBound) {
    const grow_case cases[] = {
        grow_cases[4],
        {"20000 rows, columns of more than 35 rows", 12, 20000, 3000, 4, 4.0, 0.002, 0},
    };
    for (const grow_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t one_bytes = 0;
        const std::vector<double> one = run_grow<TypeParam>(c, 1, skel_ring_auto, &one_bytes);
        for (unsigned workers : {2u, 3u, 7u}) {
            SCOPED_TRACE(workers);
            std::size_t bytes = 0;
            EXPECT_TRUE(same_bits(run_grow<TypeParam>(c, workers, skel_ring_auto, &bytes), one));
            EXPECT_GT(bytes, one_bytes);
            EXPECT_LE(bytes, workers * one_bytes);
        }
    }
}

} // namespace
