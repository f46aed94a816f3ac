// y(r) = the largest x(i) over the columns i where row r of A has a strong
// stored entry (|A(r,i)| >= threshold, NaN included); the build's floor value
// for a row without one.
#pragma once

#include "common/build_traits.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"
#include "reductions/scratch_block.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

// Stored entries a worker should have at least, and the most workers the
// split below takes (its tables of pieces and parts are sized by it).
constexpr std::size_t peak_grain = std::size_t(1) << 16;
constexpr unsigned peak_most_workers = 64;

// The fold over columns [begin, end) into y, which holds a value for every
// row: y(r) is replaced by x(i) only when x(i) is strictly greater, so a NaN
// of x never replaces and ties keep the value held.
template <class I>
void strong_peak_columns(double* y, const csc_view<I>& A, const double* x, double threshold, I begin, I end) {
    for (I i = begin; i < end; ++i) {
        const double xi = x[i];
        for (I p = A.jc[i]; p < A.jc[i + 1]; ++p) {
            // The weak test, so that an entry that is not a number counts as strong.
            if (threshold > std::fabs(A.pr[p]))
                continue;
            // Written as a select (a max instruction) rather than a branch, so
            // that rows scattered over memory do not serialize on mispredictions.
            const I r = A.ir[p];
            const double held = y[r];
            y[r] = xi > held ? xi : held;
        }
    }
}

// ------------------------------------------------------------------ split
//
// The fold keeps the first largest value in column order (ties matter only
// for +0 and -0; equal values of any other kind have equal bits). With
// several workers, the columns are cut into pieces, in order, which the
// workers claim one at a time as they come (so a worker that starts late,
// or runs slowly, takes fewer); the pieces shrink towards the end, so that
// the last ones claimed end at about the same time. Each piece has a zone
// of rows, the zones following the pieces' columns so that a banded matrix
// keeps most entries at home. The rows are also cut into blocks, as many
// for each worker, of about 2^16 rows (more past 1024 blocks), whose part
// of y (512 KB) about fills a core's L2 cache. A column whose first or last
// row lies in its piece's zone and whose rows span less than the zone (rows
// near the diagonal) has its strong entries there folded into y at once,
// unless its value is a zero; every other strong entry goes to a list for
// its piece and block, in column order (a column with rows far apart sends
// all of them: its rows in the zone would be read at random). The scratch
// of a call is bounded: per worker its buffers (64 KB) and a part of the
// chunks that holds its share of the bound on all candidates and one piece
// more, touched only as far as it sends. Once every piece is done, each
// block is folded by one worker, from what the pieces' passes left in y:
// the candidates of all pieces in column order with the strict rule, so
// that of equal values the earliest stays. A value folded at once is not a
// zero, so a candidate equal to it has its bits and their order does not
// matter: every row ends with the bits of one worker.

// The weak test on the bits of an entry: |v| >= T, for a T above 0, holds
// exactly when the bits of |v| are at least those of T as unsigned integers
// (a NaN's bits lie above those of every number, so a NaN is strong). A T
// of 0 or below, or NaN, makes every entry strong, as bits at least 0.
inline uint64_t peak_weak_below(double threshold) {
    uint64_t t = 0;
    if (threshold > 0)
        std::memcpy(&t, &threshold, sizeof t);
    return t;
}
// The bits doubled, so that the sign drops out: compared with the bits of
// T doubled (peak_weak_below(T) << 1).
inline bool peak_strong(double v, uint64_t weak_below2) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u << 1) >= weak_below2;
}

// Candidates for one block from one piece, in chunks linked from the latest
// back. A candidate is one 32-bit word: its column as an offset from the
// chunk's base column in the high bits, and the low bits of its row in the
// low `row_bits` bits (as many as the widest block's offsets need; the base
// is a column offset from the start of the piece's columns). Its value is
// read from x again when its block is folded. A worker fills a small buffer
// per block and copies it, full, into the next chunk of its own part of the
// scratch block, right after the chunk before: its writes to memory go to
// one place in order, not to one place per block (which, on all cores,
// slows the writes severalfold). Plain stores: the folds find some of the
// chunks still in the shared cache, and streaming stores past it measured
// slower.
struct alignas(16) peak_chunk {
    peak_chunk* link;  // the chunk before (after, once the fold turns a list around)
    uint32_t count;
    uint32_t base;
    // followed by `count` candidates, padded to a multiple of four
};
static_assert(sizeof(peak_chunk) == 16, "a chunk header is 16 bytes in every build");

inline uint32_t* peak_candidates(peak_chunk* c) { return reinterpret_cast<uint32_t*>(c + 1); }
inline const uint32_t* peak_candidates(const peak_chunk* c) { return reinterpret_cast<const uint32_t*>(c + 1); }

// Bytes a chunk of n candidates takes, the next header aligned.
inline std::size_t peak_chunk_bytes(uint32_t n) { return sizeof(peak_chunk) + sizeof(uint32_t) * ((n + 3u) & ~3u); }

// Rows go to blocks by buckets of 2^shift rows; block boundaries fall on
// bucket boundaries, so a bucket belongs to one block.
constexpr std::size_t peak_buckets = 4096;
constexpr std::size_t peak_most_blocks = 1024;
constexpr std::size_t peak_block_rows = std::size_t(1) << 16;  // rows a block should have at most, about: 512 KB of y
constexpr std::size_t peak_stage_words = 16384;                // a worker's buffers: 64 KB
constexpr std::size_t peak_small_lead = std::size_t(1) << 17;  // bytes of a worker's chunks in small pages
// Pieces of the columns for w workers: w of 1/(2w) of the entries each,
// then w of 1/(4w), w of 1/(8w) and 2w of 1/(16w).
constexpr unsigned peak_pieces_per_worker = 5;
constexpr unsigned peak_most_pieces = peak_pieces_per_worker * peak_most_workers;

struct peak_split {
    unsigned workers;
    unsigned pieces;
    unsigned blocks;
    std::size_t col[peak_most_pieces + 1];      // piece p's columns [col[p], col[p+1])
    std::size_t zone[peak_most_pieces + 1];     // its zone, rows [zone[p], zone[p+1])
    std::size_t piece_bytes[peak_most_pieces];  // the most bytes of chunks piece p can send
    std::size_t most_piece_bytes;               // the largest of them
    std::size_t block[peak_most_blocks + 1];    // block b's rows [block[b], block[b+1])
    unsigned shift;
    unsigned row_bits;                          // the low bits of a candidate, its row
    uint32_t stage_len;                         // candidates of a worker's buffer for one block
    uint16_t block_of[peak_buckets];            // the block of each bucket
    std::size_t first_byte[peak_most_workers];  // worker w's chunks: bytes [first_byte[w], end_byte[w])
    std::size_t end_byte[peak_most_workers];    // of the chunks' part of the scratch block
};

// Where piece k of `pieces` ends, as a share of the entries (see above).
inline long double peak_piece_end(unsigned k, unsigned workers) {
    const long double w = workers;
    if (k < workers)
        return (k + 1) / (2 * w);
    if (k < 2 * workers)
        return 0.5L + (k + 1 - workers) / (4 * w);
    if (k < 3 * workers)
        return 0.75L + (k + 1 - 2 * workers) / (8 * w);
    return 0.875L + (k + 1 - 3 * workers) / (16 * w);
}

// Pieces by stored entries with zones in proportion to their columns, and
// blocks of equal buckets, a multiple of the workers of them while each has
// at most about peak_block_rows rows; false when a block is too wide for
// the offsets, or the chunks' bound does not fit a size.
template <class I>
bool peak_plan(peak_split& s, const csc_view<I>& A, unsigned workers) {
    const std::size_t m = static_cast<std::size_t>(A.m), n = static_cast<std::size_t>(A.n);
    const std::size_t nnz = static_cast<std::size_t>(A.jc[n]);
    s.workers = workers;
    s.pieces = peak_pieces_per_worker * workers;
    s.shift = 0;
    while (((m - 1) >> s.shift) >= peak_buckets)
        ++s.shift;
    const std::size_t buckets = ((m - 1) >> s.shift) + 1;
    s.col[0] = 0;
    s.zone[0] = 0;
    for (unsigned p = 1; p < s.pieces; ++p) {
        // the first column whose start reaches the piece's share of the entries
        const std::size_t target = static_cast<std::size_t>(static_cast<long double>(nnz) * peak_piece_end(p - 1, workers));
        std::size_t lo = s.col[p - 1], hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (static_cast<std::size_t>(A.jc[mid]) < target)
                lo = mid + 1;
            else
                hi = mid;
        }
        s.col[p] = lo;
        std::size_t z = static_cast<std::size_t>(static_cast<long double>(lo) * m / n);
        if (z > m)
            z = m;
        s.zone[p] = z < s.zone[p - 1] ? s.zone[p - 1] : z;
    }
    s.col[s.pieces] = n;
    s.zone[s.pieces] = m;
    // k blocks per worker, of about peak_block_rows rows (each further block
    // reads x once more), and no more than the table or the buckets hold
    std::size_t per = (m + workers * peak_block_rows / 2) / (workers * peak_block_rows);
    if (per == 0)
        per = 1;
    while (per > 1 && per * workers > peak_most_blocks)
        --per;
    std::size_t blocks = per * workers;
    if (blocks > peak_most_blocks)
        blocks = peak_most_blocks;
    if (blocks > buckets)
        blocks = buckets;
    s.blocks = static_cast<unsigned>(blocks);
    std::size_t widest = 1;
    for (unsigned b = 0; b < s.blocks; ++b) {
        const std::size_t first = buckets * b / blocks, last = buckets * (b + 1) / blocks;
        s.block[b] = first << s.shift;
        for (std::size_t q = first; q < last; ++q)
            s.block_of[q] = static_cast<uint16_t>(b);
    }
    s.block[s.blocks] = m;
    for (unsigned b = 0; b < s.blocks; ++b)
        if (s.block[b + 1] - s.block[b] > widest)
            widest = s.block[b + 1] - s.block[b];
    for (unsigned p = 0; p < s.pieces; ++p)
        if (s.col[p + 1] - s.col[p] > UINT32_MAX)
            return false;
    // Row offsets below `widest` take row_bits bits, at least one and at
    // most 24, so that a column offset has 8 bits at least.
    s.row_bits = 1;
    while (s.row_bits < 32 && ((widest - 1) >> s.row_bits) != 0)
        ++s.row_bits;
    if (s.row_bits > 24)
        return false;
    const uint32_t len = static_cast<uint32_t>(peak_stage_words / s.blocks) & ~uint32_t(15);
    s.stage_len = len < 16 ? 16 : len > 1020 ? 1020 : len;
    // A piece may send every one of its entries. Its chunks are the full
    // ones, and one partial chunk per block at the end of each reach of
    // columns (see peak_gather), each holding a candidate; every chunk takes
    // at most a header and three words of padding beyond its candidates.
    long double total = 0, most = 0;
    for (unsigned p = 0; p < s.pieces; ++p) {
        const long double entries = static_cast<long double>(A.jc[s.col[p + 1]] - A.jc[s.col[p]]);
        const long double cols = static_cast<long double>(s.col[p + 1] - s.col[p]);
        long double partial = s.blocks * (std::floor(cols / std::ldexp(1.0L, int(32 - s.row_bits))) + 1);
        if (partial > entries)
            partial = entries;
        const long double bytes = 4 * entries + 28 * (std::floor(entries / s.stage_len) + partial);
        if (bytes > static_cast<long double>(SIZE_MAX / 8))
            return false;
        s.piece_bytes[p] = static_cast<std::size_t>(bytes);
        total += bytes;
        most = bytes > most ? bytes : most;
    }
    s.most_piece_bytes = static_cast<std::size_t>(most);
    // Worker w's part holds its share of the bound and one piece more: a
    // worker claims a piece only while its part has room for the largest,
    // so the parts hold every piece between them whichever worker claims
    // which (a worker whose part is full claims no more). Each part starts
    // peak_small_lead bytes before a huge-page boundary: a worker that sends
    // little touches only small pages.
    const long double huge = static_cast<long double>(scratch_huge_page);
    const long double part = std::ceil(total / workers) + most;
    long double end = 0;
    for (unsigned w = 0; w < workers; ++w) {
        const long double start = std::ceil((end + peak_small_lead) / huge) * huge - peak_small_lead;
        end = start + part;
        if (end > static_cast<long double>(SIZE_MAX / 4))
            return false;
        s.first_byte[w] = static_cast<std::size_t>(start);
        s.end_byte[w] = static_cast<std::size_t>(end);
    }
    return true;
}

// The strong entries of a column of value xi whose rows lie in the zone
// [zlo, zlo + width), zy = y + zlo, folded into y; false when some row lies
// outside it (rows out of order), those entries left to the caller.
template <class I>
bool peak_fold_home(double* zy, const I* ir, const double* pr, std::size_t count, std::size_t zlo,
                    std::size_t width, double xi, uint64_t weak_below2) {
    bool whole = true;
    for (std::size_t p = 0; p < count; ++p) {
        if (!peak_strong(pr[p], weak_below2))
            continue;
        const std::size_t d = static_cast<std::size_t>(ir[p]) - zlo;
        if (d >= width) {
            whole = false;
            continue;
        }
        const double held = zy[d];
        zy[d] = xi > held ? xi : held;
    }
    return whole;
}

// A worker's buffer for one block: where its next candidate goes, and its
// end (stage_len words from its start).
struct peak_stage {
    uint32_t* at;
    uint32_t* end;
};

// The pass over piece p's columns, by a worker whose buffers are `stages`
// and whose next chunk goes to `put`: the piece's zone set to the floor,
// the strong entries in it of the columns that lie in it folded into y,
// every other strong entry listed for its block. lists[p * blocks + b]
// receives the latest chunk for block b (null when none), sent[p * blocks +
// b] the number of its candidates. Returns where the worker's next chunk
// goes.
//
// A candidate keeps the low bits of its row (the fold knows the block's
// start, and a block's offsets fit those bits), and its column as an offset
// from the start of the reach of 2^(32 - row_bits) columns it lies in: at
// the end of a reach every buffer is flushed, and the chunks of the next one
// take its start as their base.
template <class I>
char* peak_gather(double* y, const csc_view<I>& A, const double* x, double threshold, double floor,
                  const peak_split& s, char* put, peak_chunk** lists, std::size_t* sent, uint32_t* stages,
                  unsigned p) {
    const unsigned blocks = s.blocks;
    const uint32_t len = s.stage_len;
    for (std::size_t r = s.zone[p]; r < s.zone[p + 1]; ++r)
        y[r] = floor;
    peak_chunk* tail[peak_most_blocks];
    peak_stage stage[peak_most_blocks];
    std::size_t* const total = sent + std::size_t(p) * blocks;
    for (unsigned b = 0; b < blocks; ++b) {
        tail[b] = nullptr;
        total[b] = 0;
        uint32_t* const at = stages + std::size_t(b) * len;
        stage[b] = peak_stage{at, at + len};
    }
    uint32_t base = 0;
    // the staged candidates of block b into a new chunk
    auto flush = [&](unsigned b) {
        peak_stage& g = stage[b];
        uint32_t* const start = g.end - len;
        const uint32_t n = static_cast<uint32_t>(g.at - start);
        peak_chunk* c = reinterpret_cast<peak_chunk*>(put);
        *c = peak_chunk{tail[b], n, base};
        std::memcpy(peak_candidates(c), start, sizeof(uint32_t) * n);
        put += peak_chunk_bytes(n);
        tail[b] = c;
        total[b] += n;
        g.at = start;
    };
    // the matrix and the tables in locals: the stores below could otherwise
    // alias them, and every entry would load them again
    const I* const ir = A.ir;
    const I* const jc = A.jc;
    const double* const pr = A.pr;
    const unsigned shift = s.shift, row_bits = s.row_bits;
    const uint32_t rows = UINT32_MAX >> (32 - row_bits);
    const uint16_t* const block_of = s.block_of;
    const uint64_t weak_below2 = peak_weak_below(threshold) << 1;
    const std::size_t first = s.col[p], last = s.col[p + 1];
    const std::size_t reach = std::size_t(1) << (32 - row_bits);
    // the piece's zone
    const std::size_t zlo = s.zone[p], zwidth = s.zone[p + 1] - zlo;
    double* const zy = y + zlo;
    for (std::size_t from = first; from < last; from += reach) {
        const std::size_t to = last - from < reach ? last : from + reach;
        base = static_cast<uint32_t>(from - first);
        for (std::size_t i = from; i < to; ++i) {
            const double xi = x[i];
            // A value that is not above the floor never replaces anything.
            if (!(xi > floor))
                continue;
            const std::size_t begin = static_cast<std::size_t>(jc[i]), end = static_cast<std::size_t>(jc[i + 1]);
            if (begin == end)
                continue;
            const uint32_t col = static_cast<uint32_t>(i - from) << row_bits;
            // A column whose first or last row lies in the piece's zone and
            // whose rows span less than the zone (rows near the diagonal) has
            // its strong entries there folded at once, unless the value is a
            // zero; any other strong entry goes to its block's buffer. A
            // column with rows far apart sends them all: its rows in the
            // zone would be read at random (and its first row alone would
            // let most of them in, for the first zone).
            const std::size_t top = static_cast<std::size_t>(ir[begin]), bottom = static_cast<std::size_t>(ir[end - 1]);
            const bool home = (top - zlo < zwidth || bottom - zlo < zwidth) && bottom - top < zwidth && xi != 0;
            if (home && peak_fold_home(zy, ir + begin, pr + begin, end - begin, zlo, zwidth, xi, weak_below2))
                continue;
            for (std::size_t q = begin; q < end; ++q) {
                if (!peak_strong(pr[q], weak_below2))
                    continue;
                const std::size_t r = static_cast<std::size_t>(ir[q]);
                if (home && r - zlo < zwidth)
                    continue;
                const unsigned b = block_of[r >> shift];
                peak_stage& g = stage[b];
                *g.at++ = col | (static_cast<uint32_t>(r) & rows);
                if (g.at == g.end)
                    flush(b);
            }
        }
        for (unsigned b = 0; b < blocks; ++b)
            if (stage[b].at != stage[b].end - len)
                flush(b);
    }
    for (unsigned b = 0; b < blocks; ++b)
        lists[std::size_t(p) * blocks + b] = tail[b];
    return put;
}

// A list turned around: its first chunk first, each linked to the one after.
inline peak_chunk* peak_reverse(peak_chunk* c) {
    peak_chunk* first = nullptr;
    while (c) {
        peak_chunk* before = c->link;
        c->link = first;
        first = c;
        c = before;
    }
    return first;
}

// How many candidates ahead the fold asks for the row of y it will update,
// and for the candidates themselves.
constexpr uint32_t peak_fold_ahead = 16;
constexpr uint32_t peak_list_ahead = 512;

// Block b brought to its final values: y holds what the pieces folded at
// once (or the floor); the candidates of every piece come in, in column
// order (pieces in order, each list turned around), with the strict rule.
// Read forwards, the chunks meet the hardware's prefetch better than
// backwards. A candidate's row bits less the block start's, in those bits,
// are its offset.
inline void peak_settle(double* y, const double* x, const peak_split& s, peak_chunk** lists,
                        const std::size_t* sent, unsigned b) {
    const unsigned pieces = s.pieces, blocks = s.blocks, row_bits = s.row_bits;
    const uint32_t rows = UINT32_MAX >> (32 - row_bits);
    const uint32_t start = static_cast<uint32_t>(s.block[b]) & rows;
    double* const zy = y + s.block[b];
    // the block's part of y brought into the cache in order, ahead of the
    // candidates' scattered reads, when they are enough to touch most of it
    const std::size_t width = s.block[b + 1] - s.block[b];
    std::size_t candidates = 0;
    for (unsigned p = 0; p < pieces; ++p)
        candidates += sent[std::size_t(p) * blocks + b];
    if (candidates >= width / 8)
        for (std::size_t r = 0; r < width; r += 8)
            __builtin_prefetch(zy + r, 1);
    for (unsigned p = 0; p < pieces; ++p) {
        for (const peak_chunk* c = peak_reverse(lists[std::size_t(p) * blocks + b]); c; c = c->link) {
            const double* xc = x + s.col[p] + c->base;
            const uint32_t* rec = peak_candidates(c);
            const uint32_t n = c->count;
            const char* const after = reinterpret_cast<const char*>(c->link);
            // the candidates of [k, stop) into y
            auto fold = [&](uint32_t k, uint32_t stop) {
                for (; k < stop; ++k) {
                    const uint32_t u = rec[k], r = (u - start) & rows;
                    const double v = xc[u >> row_bits], held = zy[r];
                    zy[r] = v > held ? v : held;
                }
            };
            // the same, first asking for the row of the candidate
            // peak_fold_ahead places on: the block's part of y does not
            // stay whole in L2 beside the candidates and x going through
            auto fold_ahead = [&](uint32_t k, uint32_t stop) {
                for (; k < stop; ++k) {
                    __builtin_prefetch(zy + ((rec[k + peak_fold_ahead] - start) & rows), 1);
                    const uint32_t u = rec[k], r = (u - start) & rows;
                    const double v = xc[u >> row_bits], held = zy[r];
                    zy[r] = v > held ? v : held;
                }
            };
            const uint32_t lead = n > peak_fold_ahead ? n - peak_fold_ahead : 0;
            // by lines of 16 candidates
            for (uint32_t k = 0; k < n; k += 16) {
                // The candidates peak_list_ahead places on asked for at
                // each line, into the next chunk near the end of this one:
                // chunks of 4 KB lie apart, and the hardware's prefetch
                // stops at each.
                const uint32_t a = k + peak_list_ahead;
                if (a < n)
                    __builtin_prefetch(rec + a, 0);
                else if (after)
                    __builtin_prefetch(after + sizeof(uint32_t) * (a - n), 0);
                const uint32_t stop = n - k < 16 ? n : k + 16;
                if (stop <= lead) {
                    fold_ahead(k, stop);
                } else {
                    fold_ahead(k, k < lead ? lead : k);
                    fold(k < lead ? lead : k, stop);
                }
            }
        }
    }
}

// A call's split and its scratch block: the lists' ends and the workers'
// buffers, then from a huge-page boundary the chunks; the next piece to
// claim and the next block to fold.
struct peak_run {
    peak_split s;
    scratch_block block;
    peak_chunk** lists;
    std::size_t* sent;
    uint32_t* stages;
    char* chunks;
    std::atomic<unsigned> next_piece{0};
    std::atomic<unsigned> next{0};
};

// The split of A over `workers` and its block; false (nothing mapped) when
// one worker should do the call: a single worker, no rows or columns, a
// split the offsets cannot express, or a block that cannot be had.
template <class I>
bool peak_open(peak_run& run, const csc_view<I>& A, unsigned workers) {
    if (workers <= 1 || A.m == 0 || A.n == 0 || !peak_plan(run.s, A, workers))
        return false;
    const std::size_t lists = std::size_t(run.s.pieces) * run.s.blocks;
    const std::size_t ends = (sizeof(peak_chunk*) * lists + 63) & ~std::size_t(63);
    const std::size_t head = ends + ((sizeof(std::size_t) * lists + 63) & ~std::size_t(63));
    const std::size_t buffers = sizeof(uint32_t) * peak_stage_words * std::size_t(workers);
    const std::size_t from = (head + buffers + scratch_huge_page - 1) & ~(scratch_huge_page - 1);
    run.block = scratch_map(from + run.s.end_byte[workers - 1]);
    if (!run.block.data)
        return false;
    for (unsigned w = 0; w < workers; ++w)
        scratch_advise_huge(run.block, from + run.s.first_byte[w] + peak_small_lead, from + run.s.end_byte[w]);
    char* base = static_cast<char*>(run.block.data);
    run.lists = reinterpret_cast<peak_chunk**>(base);
    run.sent = reinterpret_cast<std::size_t*>(base + ends);
    run.stages = reinterpret_cast<uint32_t*>(base + head);
    run.chunks = base + from;
    run.next_piece.store(0, std::memory_order_relaxed);
    run.next.store(0, std::memory_order_relaxed);
    return true;
}

// Member `me` of a team's share of the column pass: pieces claimed in
// order while its part of the chunks has room for the largest piece, the
// parts being those of workers me.index, me.index + me.size, ... in turn (a
// team smaller than the split takes the missing workers' parts). The room
// is counted by the pieces' bounds, which their chunks never exceed.
template <class I>
void peak_gather_share(double* y, const csc_view<I>& A, const double* x, double threshold, peak_run& run,
                       const par_member& me) {
    const peak_split& s = run.s;
    uint32_t* const stages = run.stages + std::size_t(me.index) * peak_stage_words;
    unsigned part = me.index;
    std::size_t taken = 0;  // bytes of the part the pieces claimed may fill
    char* put = run.chunks + s.first_byte[part];
    for (;;) {
        while (part < s.workers && s.end_byte[part] - s.first_byte[part] - taken < s.most_piece_bytes) {
            part += me.size;
            taken = 0;
            if (part < s.workers)
                put = run.chunks + s.first_byte[part];
        }
        if (part >= s.workers)
            return;
        const unsigned p = run.next_piece.fetch_add(1, std::memory_order_relaxed);
        if (p >= s.pieces)
            return;
        taken += s.piece_bytes[p];
        put = peak_gather(y, A, x, threshold, build_traits<I>::peak_floor, s, put, run.lists, run.sent, stages, p);
    }
}

// The same for the fold, once every column pass is done: blocks in order to
// whichever member asks next.
inline void peak_settle_share(double* y, const double* x, peak_run& run, const par_member&) {
    for (;;) {
        const unsigned b = run.next.fetch_add(1, std::memory_order_relaxed);
        if (b >= run.s.blocks)
            break;
        peak_settle(y, x, run.s, run.lists, run.sent, b);
    }
}

// One worker, or several by the split above when its scratch block can be
// had (a block of the plug-in's own, so every build may try it); the bits
// are those of one worker either way. Both passes run on one team, whose
// threads start once. `spawn` creates the team's threads (replaceable to
// test creation failures).
template <class I>
void strong_peak(double* y, const csc_view<I>& A, const double* x, double threshold, unsigned workers,
                 par_spawn_fn spawn = pthread_create) {
    if (workers > peak_most_workers)
        workers = peak_most_workers;
    peak_run run;
    if (!peak_open(run, A, workers)) {
        for (std::size_t r = 0; r < static_cast<std::size_t>(A.m); ++r)
            y[r] = build_traits<I>::peak_floor;
        strong_peak_columns(y, A, x, threshold, I(0), A.n);
        return;
    }
    par_team(workers, [&](const par_member& me) {
        peak_gather_share(y, A, x, threshold, run, me);
        me.sync();
        peak_settle_share(y, x, run, me);
    }, spawn);
    scratch_unmap(run.block);
}
