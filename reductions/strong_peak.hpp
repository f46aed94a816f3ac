// y(r) = the largest x(i) over the columns i where row r of A has a strong
// stored entry (|A(r,i)| >= threshold, NaN included); the build's floor value
// for a row without one.
#pragma once

#include "common/build_traits.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"
#include "reductions/scratch_block.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

// Stored entries a worker should have at least, and the most workers the
// split below takes (its zone table holds a byte per bucket).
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
// several workers, worker w takes a range of columns and owns a zone of rows,
// the zones following the column ranges so that a banded matrix keeps most
// entries at home. A strong entry whose row is in the worker's own zone is
// folded into y at once; any other goes to a list for the zone's owner, in
// column order. After all workers are done, each owner
// brings in the lists of the other workers: those of earlier columns from
// the last candidate back to the first with "greater or equal" (so that of
// equal values the earliest stays, and it stays over an equal value of the
// owner's own later columns), then those of later columns from the first on
// with the strict rule. Every row thus ends with the bits of one worker.

// Candidates for one zone from one worker, in chunks linked from the latest
// back. A candidate is one 32-bit word: the low bits of its row in the high
// bits (as many as the widest zone's offsets need), and its column as an
// offset from the chunk's base column in the low `col_bits` bits (the base
// is a column offset from the start of the worker's columns). Its value is
// read from x again by the owner, in ascending order of the columns. A
// worker fills a small buffer per zone and copies it, full, into the next
// chunk of its own part of the scratch block, right after the chunk before:
// its writes to memory go to one place in order, not to one place per zone
// (which, on all cores, slows the writes severalfold). Plain stores: the
// owners find some of the chunks still in the shared cache, and streaming
// stores past it measured slower.
constexpr unsigned peak_chunk_len = 508;  // candidates in a full chunk: 2 KB with the header
struct alignas(16) peak_chunk {
    peak_chunk* link;  // the chunk before (after, once an owner reverses a list)
    uint32_t count;
    uint32_t base;
    // followed by `count` candidates, padded to a multiple of four
};
static_assert(sizeof(peak_chunk) == 16, "a chunk header is 16 bytes in every build");

inline uint32_t* peak_candidates(peak_chunk* c) { return reinterpret_cast<uint32_t*>(c + 1); }
inline const uint32_t* peak_candidates(const peak_chunk* c) { return reinterpret_cast<const uint32_t*>(c + 1); }

// Bytes a chunk of n candidates takes, the next header aligned.
inline std::size_t peak_chunk_bytes(uint32_t n) { return sizeof(peak_chunk) + sizeof(uint32_t) * ((n + 3u) & ~3u); }

// Rows go to zones by buckets of 2^shift rows; zone boundaries fall on
// bucket boundaries, so a bucket belongs to one zone.
constexpr std::size_t peak_buckets = 4096;
constexpr std::size_t peak_small_lead = std::size_t(1) << 17;  // bytes of a worker's chunks in small pages

struct peak_split {
    unsigned workers;
    std::size_t col[peak_most_workers + 1];   // worker w's columns [col[w], col[w+1])
    std::size_t zone[peak_most_workers + 1];  // its rows [zone[w], zone[w+1])
    unsigned shift;
    unsigned col_bits;                        // the low bits of a candidate, its column
    unsigned char zone_of[peak_buckets];      // the owner of each bucket
    std::size_t first_byte[peak_most_workers];  // worker w's chunks: bytes [first_byte[w], end_byte[w])
    std::size_t end_byte[peak_most_workers];    // of the chunks' part of the scratch block
};

// Columns split by stored entries, zones in proportion to the columns; false
// when a zone or a worker's columns are too many for 32-bit offsets, or the
// chunks' bound does not fit a size.
template <class I>
bool peak_plan(peak_split& s, const csc_view<I>& A, unsigned workers) {
    const std::size_t m = static_cast<std::size_t>(A.m), n = static_cast<std::size_t>(A.n);
    const std::size_t nnz = static_cast<std::size_t>(A.jc[n]);
    s.workers = workers;
    s.shift = 0;
    while (((m - 1) >> s.shift) >= peak_buckets)
        ++s.shift;
    const std::size_t bucket = std::size_t(1) << s.shift;
    s.col[0] = 0;
    s.zone[0] = 0;
    for (unsigned w = 1; w < workers; ++w) {
        // the first column whose start reaches w/workers of the entries
        const std::size_t target = static_cast<std::size_t>(static_cast<long double>(nnz) * w / workers);
        std::size_t lo = s.col[w - 1], hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (static_cast<std::size_t>(A.jc[mid]) < target)
                lo = mid + 1;
            else
                hi = mid;
        }
        s.col[w] = lo;
        std::size_t z = static_cast<std::size_t>(static_cast<long double>(lo) * m / n) & ~(bucket - 1);
        if (z > m)
            z = m & ~(bucket - 1);
        s.zone[w] = z < s.zone[w - 1] ? s.zone[w - 1] : z;
    }
    s.col[workers] = n;
    s.zone[workers] = m;
    std::size_t widest = 1;
    for (unsigned w = 0; w < workers; ++w) {
        if (s.zone[w + 1] - s.zone[w] > UINT32_MAX || s.col[w + 1] - s.col[w] > UINT32_MAX)
            return false;
        if (s.zone[w + 1] - s.zone[w] > widest)
            widest = s.zone[w + 1] - s.zone[w];
        for (std::size_t b = s.zone[w] >> s.shift; b < peak_buckets && (b << s.shift) < s.zone[w + 1]; ++b)
            s.zone_of[b] = static_cast<unsigned char>(w);
    }
    // Row offsets below `widest` take row_bits bits, at least one and at
    // most 31, so that a column offset has a bit at least.
    unsigned row_bits = 1;
    while (row_bits < 32 && ((widest - 1) >> row_bits) != 0)
        ++row_bits;
    if (row_bits > 31)
        return false;
    s.col_bits = 32 - row_bits;
    // Worker w may send every one of its entries away. Its chunks are the
    // full ones, one partial chunk per zone at the end, and one per zone at
    // each renewal of the bases (every half reach, see peak_gather), each
    // holding a candidate; every chunk takes at most a header and three
    // words of padding beyond its candidates. Its part of the block starts
    // peak_small_lead bytes before a huge-page boundary: a worker that sends
    // little (a banded matrix) touches only small pages.
    const long double huge = static_cast<long double>(scratch_huge_page);
    long double end = 0;
    for (unsigned w = 0; w < workers; ++w) {
        const long double entries = static_cast<long double>(A.jc[s.col[w + 1]] - A.jc[s.col[w]]);
        const long double cols = static_cast<long double>(s.col[w + 1] - s.col[w]);
        long double jumps = workers * (std::floor(cols / std::ldexp(1.0L, int(s.col_bits) - 1)) + 1);
        if (jumps > entries)
            jumps = entries;
        const long double chunks = std::floor(entries / peak_chunk_len) + workers + jumps;
        const long double start = std::ceil((end + peak_small_lead) / huge) * huge - peak_small_lead;
        end = start + 4 * entries + 28 * chunks;
        if (end > static_cast<long double>(SIZE_MAX / 4))
            return false;
        s.first_byte[w] = static_cast<std::size_t>(start);
        s.end_byte[w] = static_cast<std::size_t>(end);
    }
    return true;
}

// A worker's buffer for one zone: where it starts, the candidates in it,
// and the base column of the chunk they will go to.
struct peak_stage {
    uint32_t* at;
    uint32_t count;
    uint32_t base;
};

// Worker w's pass over its columns: its zone set to the floor, its own rows
// folded into y, the others' listed. lists[w * workers + d] receives the
// latest chunk for zone d (null when none).
//
// A candidate keeps the low bits of its row (the owner knows the zone's
// start, and a zone's offsets fit those bits), and its column as an offset
// from the chunk's base. The bases are renewed every half reach of columns:
// a zone whose base lies half a reach or more behind has its buffer flushed
// and its base set to the column at hand, so that no candidate's offset
// ever passes the reach.
template <class I>
void peak_gather(double* y, const csc_view<I>& A, const double* x, double threshold, double floor,
                 const peak_split& s, char* chunks, peak_chunk** lists, uint32_t* stages, unsigned w) {
    const unsigned workers = s.workers;
    for (std::size_t r = s.zone[w]; r < s.zone[w + 1]; ++r)
        y[r] = floor;
    peak_chunk* tail[peak_most_workers] = {};
    peak_stage stage[peak_most_workers];
    for (unsigned d = 0; d < workers; ++d)
        stage[d] = peak_stage{stages + (std::size_t(w) * workers + d) * peak_chunk_len, 0, 0};
    char* put = chunks + s.first_byte[w];
    const std::size_t lo = s.zone[w], hi = s.zone[w + 1];
    const unsigned col_bits = s.col_bits;
    const uint32_t half = uint32_t(1) << (col_bits - 1);
    // the staged candidates of zone d into a new chunk, the next one's base
    // column `next`
    auto flush = [&](unsigned d, uint32_t next) {
        peak_stage& g = stage[d];
        peak_chunk* c = reinterpret_cast<peak_chunk*>(put);
        *c = peak_chunk{tail[d], g.count, g.base};
        std::memcpy(peak_candidates(c), g.at, sizeof(uint32_t) * g.count);
        put += peak_chunk_bytes(g.count);
        tail[d] = c;
        g.count = 0;
        g.base = next;
    };
    // the matrix and the tables in locals: the stores below could otherwise
    // alias them, and every entry would load them again
    const I* const ir = A.ir;
    const I* const jc = A.jc;
    const double* const pr = A.pr;
    const unsigned shift = s.shift;
    const unsigned char* const zone_of = s.zone_of;
    const std::size_t first = s.col[w], last = s.col[w + 1];
    for (std::size_t i = first; i < last; ++i) {
        const uint32_t col = static_cast<uint32_t>(i - first);
        if ((col & (half - 1)) == 0 && col > 0)
            for (unsigned d = 0; d < workers; ++d)
                if (stage[d].base + half <= col) {
                    if (stage[d].count > 0)
                        flush(d, col);
                    stage[d].base = col;
                }
        const double xi = x[i];
        // A value that is not above the floor never replaces anything.
        if (!(xi > floor))
            continue;
        const std::size_t end = static_cast<std::size_t>(jc[i + 1]);
        for (std::size_t p = static_cast<std::size_t>(jc[i]); p < end; ++p) {
            if (threshold > std::fabs(pr[p]))
                continue;
            const std::size_t r = static_cast<std::size_t>(ir[p]);
            if (r - lo < hi - lo) {
                const double held = y[r];
                y[r] = xi > held ? xi : held;
                continue;
            }
            const unsigned d = zone_of[r >> shift];
            peak_stage& g = stage[d];
            g.at[g.count] = (static_cast<uint32_t>(r) << col_bits) | (col - g.base);
            if (++g.count == peak_chunk_len)
                flush(d, col);
        }
    }
    for (unsigned d = 0; d < workers; ++d) {
        if (stage[d].count > 0)
            flush(d, 0);
        lists[std::size_t(w) * workers + d] = tail[d];
    }
}

// Owner d brings the other workers' candidates for its zone into y.
inline void peak_settle(double* y, const double* x, const peak_split& s, peak_chunk** lists, unsigned d) {
    const unsigned workers = s.workers;
    const unsigned col_bits = s.col_bits;
    const uint32_t reach = UINT32_MAX >> (32 - col_bits), rows = UINT32_MAX >> col_bits;
    // a candidate's row bits less the zone start's, in those bits: its offset
    const uint32_t start = static_cast<uint32_t>(s.zone[d]) & rows;
    double* zy = y + s.zone[d];
    // earlier columns: backwards, an equal value replaces
    for (unsigned w = d; w-- > 0;) {
        for (const peak_chunk* c = lists[std::size_t(w) * workers + d]; c; c = c->link) {
            const double* xc = x + s.col[w] + c->base;
            const uint32_t* rec = peak_candidates(c);
            for (uint32_t k = c->count; k-- > 0;) {
                const uint32_t u = rec[k], r = ((u >> col_bits) - start) & rows;
                const double v = xc[u & reach], held = zy[r];
                zy[r] = v >= held ? v : held;
            }
        }
    }
    // later columns: the list turned around, then forwards with the strict rule
    for (unsigned w = d + 1; w < workers; ++w) {
        peak_chunk* c = lists[std::size_t(w) * workers + d];
        peak_chunk* first = nullptr;
        while (c) {
            peak_chunk* before = c->link;
            c->link = first;
            first = c;
            c = before;
        }
        for (c = first; c; c = c->link) {
            const double* xc = x + s.col[w] + c->base;
            const uint32_t* rec = peak_candidates(c);
            for (uint32_t k = 0; k < c->count; ++k) {
                const uint32_t u = rec[k], r = ((u >> col_bits) - start) & rows;
                const double v = xc[u & reach], held = zy[r];
                zy[r] = v > held ? v : held;
            }
        }
    }
}

// A call's split and its scratch block: the lists' ends and the workers'
// buffers, then from a huge-page boundary the chunks.
struct peak_run {
    peak_split s;
    scratch_block block;
    peak_chunk** lists;
    uint32_t* stages;
    char* chunks;
};

// The split of A over `workers` and its block; false (nothing mapped) when
// one worker should do the call: a single worker, no rows or columns, a
// split the offsets cannot express, or a block that cannot be had.
template <class I>
bool peak_open(peak_run& run, const csc_view<I>& A, unsigned workers) {
    if (workers <= 1 || A.m == 0 || A.n == 0 || !peak_plan(run.s, A, workers))
        return false;
    const std::size_t head = (sizeof(peak_chunk*) * std::size_t(workers) * workers + 63) & ~std::size_t(63);
    const std::size_t buffers = sizeof(uint32_t) * peak_chunk_len * std::size_t(workers) * workers;
    const std::size_t from = (head + buffers + scratch_huge_page - 1) & ~(scratch_huge_page - 1);
    run.block = scratch_map(from + run.s.end_byte[workers - 1]);
    if (!run.block.data)
        return false;
    for (unsigned w = 0; w < workers; ++w)
        scratch_advise_huge(run.block, from + run.s.first_byte[w] + peak_small_lead, from + run.s.end_byte[w]);
    char* base = static_cast<char*>(run.block.data);
    run.lists = reinterpret_cast<peak_chunk**>(base);
    run.stages = reinterpret_cast<uint32_t*>(base + head);
    run.chunks = base + from;
    return true;
}

// Member `me` of a team's share of the column pass: the parts of workers
// me.index, me.index + me.size, ... (a team smaller than the split takes
// the missing workers' parts).
template <class I>
void peak_gather_share(double* y, const csc_view<I>& A, const double* x, double threshold, const peak_run& run,
                       const par_member& me) {
    for (unsigned w = me.index; w < run.s.workers; w += me.size)
        peak_gather(y, A, x, threshold, build_traits<I>::peak_floor, run.s, run.chunks, run.lists, run.stages, w);
}

// The same for the owners' fold, once every column pass is done.
inline void peak_settle_share(double* y, const double* x, const peak_run& run, const par_member& me) {
    for (unsigned d = me.index; d < run.s.workers; d += me.size)
        peak_settle(y, x, run.s, run.lists, d);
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
