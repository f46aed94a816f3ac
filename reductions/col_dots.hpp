// out(i) = sum over rows k of A(k,i) B(k,i) for the first n columns of A and
// B, found by merging the ascending row lists of the two columns; the
// products are added in ascending row order from 0.0. Columns that are empty
// in either matrix leave out(i) as it is (the caller gives zeros).
#pragma once

#include "common/parallel.hpp"
#include "common/views.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Stored entries (of both matrices) a worker should have at least.
constexpr std::size_t dots_grain = std::size_t(1) << 16;

// p when keep holds, else +0.0, by masking its bits: the product is always
// formed and no branch depends on the rows (a compiler turns "keep ? p : 0.0"
// into a jump around the product, taken at random).
inline double dots_keep_if(double p, bool keep) {
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits &= uint64_t(0) - uint64_t(keep);
    std::memcpy(&p, &bits, sizeof p);
    return p;
}

// +0.0, the value both factors of a step point to when its rows differ.
inline constexpr double dots_zero = 0.0;

#if defined(__GNUC__) && defined(__x86_64__)
// The factors of a step: va and vb as they are when the rows are equal, else
// both &dots_zero (+0.0 * +0.0 = +0.0), by conditional moves. Compilers make
// a jump of this select, taken at random, or form the product and mask it,
// which costs more instructions than two moves.
template <class U>
inline void dots_factors(U ra, U rb, const double*& va, const double*& vb) {
    __asm__("cmp %[rb], %[ra]\n\tcmovne %[z], %[va]\n\tcmovne %[z], %[vb]"
            : [va] "+r"(va), [vb] "+r"(vb)
            : [ra] "r"(ra), [rb] "r"(rb), [z] "r"(&dots_zero)
            : "cc");
}
#define COL_DOTS_ADD(a, b, ra, rb, sum)                            \
    do {                                                           \
        const double* va = Apr + a;                                \
        const double* vb = Bpr + b;                                \
        dots_factors(ra, rb, va, vb);                              \
        sum += *va * *vb;                                          \
    } while (0)
#else
#define COL_DOTS_ADD(a, b, ra, rb, sum) sum += dots_keep_if(Apr[a] * Bpr[b], ra == rb)
#endif

// One step of the merge of one column, without a branch (which of the two
// rows is smaller is a coin toss to the processor's predictor): a common row
// adds its product and moves both lists, otherwise the list with the smaller
// row moves and 0.0 is added. The sum starts at +0.0 and so is never -0.0,
// and adding +0.0 leaves every other value as it is: the result is the sum
// of the common products in ascending row order.
// Rows are compared as unsigned numbers (U), which orders the rows 0..m-1 as
// signed numbers do; a move is then one subtract-with-borrow after the
// compare. Positions are 64-bit, so that 32-bit indices need no widening
// before each load.
#define COL_DOTS_STEP(a, b, sum)                                   \
    do {                                                           \
        const U ra = U(Air[a]), rb = U(Bir[b]);                    \
        COL_DOTS_ADD(a, b, ra, rb, sum);                           \
        a += std::size_t(ra <= rb);                                \
        b += std::size_t(rb <= ra);                                \
    } while (0)

// The merge of one column in progress: its two lists' positions and ends,
// and its sum so far.
template <class I>
struct dots_lane {
    I col;
    std::size_t a, a_end, b, b_end;
    double sum;
};

// Starts column i in a lane; false when the column is empty in either
// matrix (it keeps the caller's value and needs no merge).
template <class I>
inline bool dots_lane_start(dots_lane<I>& l, const I* Ajc, const I* Bjc, I i) {
    l = {i, std::size_t(Ajc[i]), std::size_t(Ajc[i + 1]), std::size_t(Bjc[i]), std::size_t(Bjc[i + 1]), 0.0};
    return l.a < l.a_end && l.b < l.b_end;
}

// Entries ahead of a column's start that a lane starting it asks the cache
// for, in each of the four arrays.
constexpr std::size_t dots_ahead = 128;

// Columns [begin, end) in two lanes. Each step of a merge waits for the rows
// its previous step loaded; the merges of two columns are independent, so
// the lanes step side by side, and a lane whose column is done writes it and
// takes the next column at once.
template <class I>
void col_dots_columns(double* out, const csc_view<I>& A, const csc_view<I>& B, I begin, I end) {
    using U = typename std::make_unsigned<I>::type;
    const I* Air = A.ir;
    const I* Ajc = A.jc;
    const double* Apr = A.pr;
    const I* Bir = B.ir;
    const I* Bjc = B.jc;
    const double* Bpr = B.pr;
    I next = begin;
    // the next column with work for a lane, or false when none is left
    auto take = [&](dots_lane<I>& l) {
        while (next < end)
            if (dots_lane_start(l, Ajc, Bjc, next++)) {
                __builtin_prefetch(Air + l.a + dots_ahead);
                __builtin_prefetch(Bir + l.b + dots_ahead);
                __builtin_prefetch(Apr + l.a + dots_ahead);
                __builtin_prefetch(Bpr + l.b + dots_ahead);
                return true;
            }
        return false;
    };
    dots_lane<I> x, y;
    bool x_on = take(x), y_on = x_on && take(y);
    while (x_on && y_on) {
        while (x.a < x.a_end && x.b < x.b_end && y.a < y.a_end && y.b < y.b_end) {
            COL_DOTS_STEP(x.a, x.b, x.sum);
            COL_DOTS_STEP(y.a, y.b, y.sum);
        }
        if (!(x.a < x.a_end && x.b < x.b_end)) {
            out[x.col] = x.sum;
            x_on = take(x);
        }
        if (!(y.a < y.a_end && y.b < y.b_end)) {
            out[y.col] = y.sum;
            y_on = take(y);
        }
    }
    // at most one lane still has a column
    dots_lane<I>& last = x_on ? x : y;
    if (x_on || y_on) {
        while (last.a < last.a_end && last.b < last.b_end)
            COL_DOTS_STEP(last.a, last.b, last.sum);
        out[last.col] = last.sum;
    }
}
#undef COL_DOTS_STEP
#undef COL_DOTS_ADD

// Columns per chunk of the parallel loop: at least this many, and about
// sixteen chunks per worker, so that a worker slowed by other programs on
// its core (or by longer columns) leaves its share to the others.
constexpr std::size_t dots_chunk_least = 256;
constexpr std::size_t dots_chunks_per_worker = 16;

// Every column is one worker's, computed as on one worker.
template <class I>
void col_dots(double* out, I n, const csc_view<I>& A, const csc_view<I>& B, unsigned workers) {
    const std::size_t cols = static_cast<std::size_t>(n);
    if (workers <= 1) {
        col_dots_columns(out, A, B, I(0), n);
        return;
    }
    std::size_t chunk = cols / (std::size_t(workers) * dots_chunks_per_worker);
    chunk = chunk < dots_chunk_least ? dots_chunk_least : chunk;
    par_chunks(workers, cols, chunk, [&](unsigned, std::size_t b, std::size_t e) {
        col_dots_columns(out, A, B, I(b), I(e));
    });
}
