// The greedy-pattern interpolation on several workers. Columns are handed
// out in runs of neighbouring columns, in increasing order. A worker builds a
// column in a ring of its own and leaves it there finished: its packed
// factor, its gammas and its rows (in selection order, and sorted). Whichever
// worker finds the next column finished (one at a time) adds the column's
// share of w, with the operations of the one-worker loop, copies its sorted
// rows into P and releases its place in the ring. So w and P are built in
// column order, as on one worker.
//
// Memory: all workers together hold at most the one-worker scratch times the
// number of workers. A worker marks the rows of its sparse product in its
// position map instead of a byte per row; those n bytes and the one-worker
// factor's block hold its current column's gammas and rows, a small factor
// block and its ring, less its share of what the workers share. When the
// ring left cannot hold a column of the factor's order, the call runs on the
// calling thread alone.
//
// Workers never allocate. A round ends at the first column that needs more:
// a column longer than the factor's order, or a column whose rows do not fit
// in P. The calling thread doubles the order (the rings with it) or P, and
// the next round starts with that column. Columns after it that workers
// finished are done again.
#pragma once

#include "common/build_traits.hpp"
#include "common/large_pages.hpp"
#include "common/mem.hpp"
#include "common/packed.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"
#include "interpolation/heap_sort.hpp"
#include "interpolation/interp_skel_steps.hpp"

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// What skel_parallel did: all columns done, a reported allocation failure
// (nothing held), or no scratch for several workers (nothing held, no
// message: the caller runs the one-worker loop).
constexpr int skel_done = 0;
constexpr int skel_failed_alloc = 1;
constexpr int skel_no_scratch = 2;

// A column in a ring, in words of 8 bytes: its column number and row count,
// its packed factor, its gammas, then its rows in selection order and sorted
// (indices packed into the words). A word holding skel_wrap_mark where an
// entry would start: the next entry is at the ring's start.
constexpr uint64_t skel_head_words = 2;
constexpr uint64_t skel_wrap_mark = ~uint64_t(0);

template <class I>
uint64_t skel_entry_words(uint64_t m) {
    return skel_head_words + packed_len(m) + m + (2 * m * sizeof(I) + 7) / 8;
}

inline uint64_t skel_word(const double* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void skel_set_word(double* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// One worker: its per-row arrays (no touched bytes), the gammas and chosen
// rows of its current column (room for the factor's order), a small factor
// block that stays in cache, where a column of up to skel_hot_order rows is
// built, and its ring.
// Ring positions are counted in words since the round's start ("virtual",
// including the words skipped at the ring's end) and as places in the ring.
// The records of the workers lie skel_worker_stride bytes apart, so that no
// two share a cache line.
template <class I>
struct skel_worker {
    skel_scratch<I> sc;
    double* gam;
    I* sel;
    double* hot;
    double* ring;
    uint64_t ring_cap; // words
    uint64_t tail;     // end of the finished columns (virtual); written by the worker
    uint64_t head;     // end of the released words (virtual); written by the adding worker
    uint64_t cur;      // start of the column being built (virtual); the worker's own
    uint64_t at;       // its place in the ring; the worker's own
    uint64_t rd;       // the place of head; the adding worker's
    bool too_long;     // the abandoned column has more rows than the factor's order
};

constexpr std::size_t skel_worker_stride = 256;

// The order of the factor block of a worker; longer columns are built in
// the ring, in the place they are left in.
constexpr uint64_t skel_hot_order = 35;

// Columns a worker takes at a time: neighbouring columns touch neighbouring
// rows, so a longer run finds more of its rows' lines in the worker's caches;
// about 16 runs a worker keep the last runs' imbalance small.
constexpr uint64_t skel_run_least = 16;
constexpr uint64_t skel_run_most = 128;

inline uint64_t skel_run_length(uint64_t p, unsigned workers) {
    const uint64_t run = p / (16 * static_cast<uint64_t>(workers));
    return run < skel_run_least ? skel_run_least : run > skel_run_most ? skel_run_most : run;
}

// No worker has taken this run yet.
constexpr uint16_t skel_no_owner = 0xffff;

template <class I>
skel_worker<I>& skel_nth(skel_worker<I>* wk, unsigned k) {
    return *reinterpret_cast<skel_worker<I>*>(reinterpret_cast<char*>(wk) + skel_worker_stride * k);
}

// What the workers of one round share: the next column to hand out, the
// first column the round does not finish, the next column to add, the flag
// of the worker adding columns, the run length, the owner of each run of the
// round, and (for the adding worker) the entries of P so far.
template <class I>
struct skel_round {
    std::atomic<uint64_t> next;
    std::atomic<uint64_t> stop;
    std::atomic<uint64_t> applied;
    std::atomic<bool> applying;
    uint64_t run;
    uint16_t* owner;
    uint64_t j0;
    csc_out<I>* P;
    uint64_t nnz;
    uint64_t full_at; // the column whose rows did not fit in P, or p
    uint64_t want;    // the entries P needs for it
};

inline void skel_lower_stop(std::atomic<uint64_t>& stop, uint64_t j) {
    uint64_t s = stop.load();
    while (j < s && !stop.compare_exchange_weak(s, j)) {
    }
}

// The worker holding column a when a is finished and next in its ring, else
// null.
template <class I>
skel_worker<I>* skel_ready(skel_round<I>& r, skel_worker<I>* wk, uint64_t a) {
    if (a >= r.stop.load())
        return nullptr;
    const uint16_t o = __atomic_load_n(&r.owner[(a - r.j0) / r.run], __ATOMIC_ACQUIRE);
    if (o == skel_no_owner)
        return nullptr;
    skel_worker<I>& k = skel_nth(wk, o);
    if (__atomic_load_n(&k.tail, __ATOMIC_ACQUIRE) <= __atomic_load_n(&k.head, __ATOMIC_ACQUIRE))
        return nullptr;
    return &k;
}

// Adds the finished columns from `applied` on, in order, while the next one
// is finished: its share of w, its rows into P, its place in the ring
// released. Returns at once when another worker is adding them (that worker
// looks again at the next column after it lets go).
template <class I>
void skel_apply(skel_round<I>& r, skel_worker<I>* wk, double* w) {
    csc_out<I>& P = *r.P;
    for (;;) {
        bool idle = false;
        if (!r.applying.compare_exchange_strong(idle, true, std::memory_order_acquire))
            return;
        uint64_t a = r.applied.load(std::memory_order_relaxed);
        for (skel_worker<I>* kp; (kp = skel_ready(r, wk, a)) != nullptr; ++a) {
            skel_worker<I>& k = *kp;
            uint64_t head = __atomic_load_n(&k.head, __ATOMIC_RELAXED);
            uint64_t rd = k.rd;
            if (rd >= k.ring_cap || skel_word(k.ring + rd) == skel_wrap_mark) {
                head += k.ring_cap - rd;
                rd = 0;
            }
            const double* e = k.ring + rd;
            const uint64_t m = skel_word(e + 1);
            if (r.nnz + m > static_cast<uint64_t>(P.nzmax)) {
                r.full_at = a;
                r.want = r.nnz + m;
                skel_lower_stop(r.stop, a);
                break;
            }
            const double* factor = e + skel_head_words;
            const double* gam = factor + packed_len(m);
            const I* S = reinterpret_cast<const I*>(gam + m);
            P.jc[a] = static_cast<I>(r.nnz);
            if (m > 0)
                std::memcpy(P.ir + r.nnz, S + m, static_cast<std::size_t>(m) * sizeof(I));
            r.nnz += m;
            for (I l = 0; static_cast<uint64_t>(l) < m; ++l)
                skel_add_w(w, S, factor + packed_len(static_cast<uint64_t>(l)), l, gam[l]);
            const uint64_t used = skel_entry_words<I>(m);
            k.rd = rd + used;
            __atomic_store_n(&k.head, head + used, __ATOMIC_RELEASE);
        }
        r.applied.store(a, std::memory_order_relaxed);
        r.applying.store(false, std::memory_order_release);
        if (!skel_ready(r, wk, a))
            return;
    }
}

// Room in worker k's ring for `need` words from the start of its current
// column, whose first `flen` factor words are built. The column lies in one
// piece: it moves to the ring's start when it would run past the end. It
// waits while the columns before it in the ring are not yet added (adding
// what it can meanwhile); the column that holds them up is built by a
// running worker, so the wait ends. False when the round stops before
// column j.
template <class I>
bool skel_room(skel_worker<I>& k, skel_round<I>& r, skel_worker<I>* wk, double* w, uint64_t j, uint64_t need,
               uint64_t flen) {
    const uint64_t cap = k.ring_cap;
    if (need > cap)
        return false;
    for (;;) {
        const uint64_t hd = __atomic_load_n(&k.head, __ATOMIC_ACQUIRE);
        if (k.at + need <= cap) {
            if (k.cur + need - hd <= cap)
                return true;
        } else if (k.cur + (cap - k.at) + need - hd <= cap) {
            // the words from here to the end are skipped; the column's new
            // place at the start is clear of the words it leaves
            if (k.at < cap)
                skel_set_word(k.ring + k.at, skel_wrap_mark);
            std::memmove(k.ring + skel_head_words, k.ring + k.at + skel_head_words, flen * sizeof(double));
            k.cur += cap - k.at;
            k.at = 0;
            return true;
        }
        if (hd == __atomic_load_n(&k.tail, __ATOMIC_RELAXED)) {
            // every finished column of this worker added: the ring holds
            // only this column, which takes its start (no other worker
            // touches this ring until the worker finishes a column)
            if (k.at != 0) {
                std::memmove(k.ring + skel_head_words, k.ring + k.at + skel_head_words, flen * sizeof(double));
                k.cur += cap - k.at;
                k.at = 0;
            }
            k.rd = 0;
            __atomic_store_n(&k.head, k.cur, __ATOMIC_RELEASE);
            return true;
        }
        if (r.stop.load() < j)
            return false;
        skel_apply(r, wk, w);
        sched_yield();
    }
}

// Column j on worker k, finished into its ring. Returns false, with the
// worker's per-row arrays clean again, when the column is abandoned.
template <class I>
bool skel_column(const csc_view<I>& A, const csc_view<I>& B, const double* D, const double* u, double half, I j,
                 skel_worker<I>& k, uint64_t order, skel_round<I>& r, skel_worker<I>* wk, double* w) {
    using S_t = std::make_signed_t<I>;
    const uint64_t j64 = static_cast<uint64_t>(j);
    I c = 0, b = 0, chosen = 0;
    double beta = 0;
    k.cur = __atomic_load_n(&k.tail, __ATOMIC_RELAXED);
    auto drop = [&](I l) {
        for (I q = 0; q < l; ++q)
            k.sc.pos[k.sel[q]] = -1;
        return false;
    };
    if (!skel_room(k, r, wk, w, j64, skel_head_words, 0))
        return false;
    if (skel_start(B, D, j, k.sc, c, b, beta, half)) {
        for (I l = 0;; ++l) {
            const uint64_t m = static_cast<uint64_t>(l) + 1;
            if (m > order) {
                k.too_long = true;
                return drop(l);
            }
            const bool hot = m <= skel_hot_order;
            const uint64_t built = m - 1 > skel_hot_order ? packed_len(m - 1) : 0; // factor words in the ring
            if (!skel_room(k, r, wk, w, j64, skel_entry_words<I>(m), built))
                return drop(l);
            if (m == skel_hot_order + 1)
                std::memcpy(k.ring + k.at + skel_head_words, k.hot, packed_len(m - 1) * sizeof(double));
            double* factor = hot ? k.hot : k.ring + k.at + skel_head_words;
            k.sel[l] = b;
            k.sc.pos[b] = static_cast<S_t>(l);
            double* col = factor + packed_len(m - 1);
            const bool more = skel_step<I>(A, D, l, static_cast<const I*>(k.sel), factor, col, k.sc, c, b,
                                                 beta, u[j], half, k.gam[l]);
            if (!more) {
                chosen = l + 1;
                break;
            }
        }
    }
    const uint64_t m = static_cast<uint64_t>(chosen);
    double* e = k.ring + k.at;
    skel_set_word(e, j64);
    skel_set_word(e + 1, m);
    if (m <= skel_hot_order)
        std::memcpy(e + skel_head_words, k.hot, packed_len(m) * sizeof(double));
    double* gam = e + skel_head_words + packed_len(m);
    I* S = reinterpret_cast<I*>(gam + m);
    for (I q = 0; q < chosen; ++q) {
        gam[q] = k.gam[q];
        S[q] = k.sel[q];
        S[chosen + q] = k.sel[q];
        k.sc.pos[k.sel[q]] = -1;
    }
    heap_sort(chosen, S + chosen);
    const uint64_t used = skel_entry_words<I>(m);
    k.at += used;
    k.cur += used;
    __atomic_store_n(&k.tail, k.cur, __ATOMIC_RELEASE);
    skel_apply(r, wk, w);
    return true;
}

// uint64_t arithmetic that saturates.
inline uint64_t skel_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t skel_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
inline uint64_t skel_up64(uint64_t a) { return a > UINT64_MAX - 63 ? UINT64_MAX : (a + 63) & ~uint64_t(63); }

// The scratch of interp_skel on one worker with a factor of the given order:
// 4n doubles, 4n indices, n bytes and the packed factor.
template <class I>
uint64_t skel_one_bytes(I n, uint64_t order) {
    const uint64_t n64 = static_cast<uint64_t>(n);
    return skel_add(skel_mul(n64, 4 * sizeof(double) + 4 * sizeof(I) + 1), skel_mul(packed_len(order), sizeof(double)));
}

// A worker's per-row arrays: 4n doubles, then 4n indices, each a whole
// number of cache lines.
template <class I>
uint64_t skel_fixed_bytes(I n) {
    const uint64_t n64 = static_cast<uint64_t>(n);
    return skel_add(skel_up64(skel_mul(n64, 4 * sizeof(double))), skel_up64(skel_mul(n64, 4 * sizeof(I))));
}

// The scratch of all workers: one block with the worker records, their
// per-row arrays and the owners of the runs; one block with each worker's
// gammas, chosen rows and ring, rebuilt when the factor's order grows.
template <class I>
struct skel_par_blocks {
    void* fixed = nullptr;
    void* logs = nullptr;
    skel_worker<I>* wk = nullptr;
    uint16_t* owner = nullptr;
    uint64_t fixed_bytes = 0;
};

template <class I>
void skel_par_release(skel_par_blocks<I>& s) {
    mem_free(s.logs);
    mem_free(s.fixed);
    s.logs = nullptr;
    s.fixed = nullptr;
}

// Most words of a ring: more columns in waiting than this do not help.
constexpr uint64_t skel_ring_most = uint64_t(1) << 21;

// Test setting of skel_parallel: 0 sizes the rings from the memory bound;
// any other value is the ring's size in words (at least one column of the
// factor's order), whatever the bound.
constexpr uint64_t skel_ring_auto = 0;

// The logs block for factors of the given order: false (nothing held) when
// the bound leaves a ring too small for one such column or the block cannot
// be had.
template <class I>
bool skel_par_logs(skel_par_blocks<I>& s, I n, unsigned workers, uint64_t order, uint64_t ring_words) {
    mem_free(s.logs);
    s.logs = nullptr;
    const uint64_t gam_bytes = skel_mul(order, sizeof(double));
    const uint64_t sel_bytes = (skel_mul(order, sizeof(I)) + 7) & ~uint64_t(7);
    const uint64_t hot_bytes = packed_len(skel_hot_order) * sizeof(double);
    const uint64_t front = skel_up64(skel_add(skel_add(gam_bytes, sel_bytes), hot_bytes));
    const uint64_t least = skel_entry_words<I>(order);
    uint64_t ring;
    if (ring_words == skel_ring_auto) {
        const uint64_t all = skel_mul(skel_one_bytes(n, order), workers);
        if (all <= s.fixed_bytes)
            return false;
        const uint64_t per = ((all - s.fixed_bytes) / workers) & ~uint64_t(63);
        if (per <= front)
            return false;
        ring = (per - front) / sizeof(double);
        if (ring > skel_ring_most)
            ring = skel_ring_most > least ? skel_ring_most : least;
        if (ring < least)
            return false;
    } else {
        ring = ring_words < least ? least : ring_words;
    }
    const uint64_t per = skel_add(front, skel_mul(ring, sizeof(double)));
    const uint64_t bytes = skel_mul(per, workers);
    if (bytes > static_cast<uint64_t>(mem_too_big))
        return false;
    s.logs = mem_alloc(static_cast<std::size_t>(bytes));
    if (!s.logs)
        return false;
    for (unsigned k = 0; k < workers; ++k) {
        char* q = static_cast<char*>(s.logs) + per * k;
        skel_worker<I>& wk = skel_nth(s.wk, k);
        wk.gam = reinterpret_cast<double*>(q);
        wk.sel = reinterpret_cast<I*>(q + gam_bytes);
        wk.hot = reinterpret_cast<double*>(q + gam_bytes + sel_bytes);
        wk.ring = reinterpret_cast<double*>(q + front);
        wk.ring_cap = ring;
    }
    return true;
}

template <class I>
int skel_parallel(csc_out<I>& P, double* w, const csc_view<I>& A, const csc_view<I>& B, const double* D,
                  const double* u, double tolerance, unsigned workers, uint64_t ring_words) {
    const double half = 0.5 * tolerance;
    const I n = A.n, p = B.n;
    const uint64_t n64 = static_cast<uint64_t>(n), p64 = static_cast<uint64_t>(p);

    static_assert(sizeof(skel_worker<I>) + 64 <= skel_worker_stride, "worker records share cache lines");
    // the worker records, the per-row arrays, the run owners
    const uint64_t per_fixed = skel_fixed_bytes(n);
    const uint64_t run = skel_run_length(p64, workers);
    const uint64_t runs = p64 / run + 1;
    const uint64_t owner_bytes = skel_up64(skel_mul(runs, sizeof(uint16_t)));
    skel_par_blocks<I> blk;
    blk.fixed_bytes = skel_add(skel_add(skel_mul(workers, skel_worker_stride), skel_mul(workers, per_fixed)),
                               owner_bytes);
    if (blk.fixed_bytes > static_cast<uint64_t>(mem_too_big))
        return skel_no_scratch;
    uint64_t order = 35;
    if (ring_words == skel_ring_auto && skel_mul(skel_one_bytes(n, order), workers) <= blk.fixed_bytes)
        return skel_no_scratch;
    blk.fixed = mem_alloc(static_cast<std::size_t>(blk.fixed_bytes));
    if (!blk.fixed)
        return skel_no_scratch;
    // every worker's columns spread over all rows, so each touches most of
    // its per-row arrays: huge pages fault and map them in far fewer steps
    advise_large_pages(blk.fixed, static_cast<std::size_t>(blk.fixed_bytes));
    blk.wk = static_cast<skel_worker<I>*>(blk.fixed);
    char* base = static_cast<char*>(blk.fixed) + skel_worker_stride * workers;
    blk.owner = reinterpret_cast<uint16_t*>(base + per_fixed * workers);
    for (unsigned k = 0; k < workers; ++k) {
        char* q = base + per_fixed * k;
        skel_worker<I>& wk = skel_nth(blk.wk, k);
        wk.sc = skel_cut(reinterpret_cast<double*>(q), reinterpret_cast<I*>(q + skel_up64(n64 * 4 * sizeof(double))),
                         static_cast<unsigned char*>(nullptr), n);
    }
    if (!skel_par_logs(blk, n, workers, order, ring_words)) {
        skel_par_release(blk);
        return skel_no_scratch;
    }

    P.m = n;
    P.n = p;
    P.nzmax = 2 * B.jc[p];
    P.pr = nullptr;
    P.ir = nullptr;
    std::size_t bytes = mem_bytes(p64 + 1, sizeof(I));
    P.jc = static_cast<I*>(mem_alloc(bytes));
    if (skel_failed<I>(P.jc, bytes))
        return skel_par_release(blk), skel_failed_alloc;
    bytes = mem_bytes(static_cast<uint64_t>(P.nzmax), sizeof(I));
    P.ir = static_cast<I*>(mem_alloc(bytes));
    if (skel_failed<I>(P.ir, bytes)) {
        mem_free(P.jc);
        P.jc = nullptr;
        return skel_par_release(blk), skel_failed_alloc;
    }
    auto drop_P = [&]() {
        mem_free(P.ir);
        mem_free(P.jc);
        P.ir = nullptr;
        P.jc = nullptr;
        skel_par_release(blk);
    };

    par_for(workers, static_cast<std::size_t>(n), [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r)
            w[r] = 0.0;
    });
    par_run(workers, [&](unsigned k) {
        skel_scratch<I>& sc = skel_nth(blk.wk, k).sc;
        for (I r = 0; r < n; ++r)
            sc.pos[r] = -1;
    });

    skel_round<I> r;
    r.owner = blk.owner;
    r.run = run;
    r.P = &P;
    r.nnz = 0;
    uint64_t j0 = 0;
    while (j0 < p64) {
        for (unsigned k = 0; k < workers; ++k) {
            skel_worker<I>& wk = skel_nth(blk.wk, k);
            wk.tail = wk.head = wk.cur = wk.at = wk.rd = 0;
            wk.too_long = false;
        }
        std::memset(blk.owner, 0xff, static_cast<std::size_t>((p64 - j0) / run + 1) * sizeof(uint16_t));
        r.j0 = j0;
        r.next.store(j0);
        r.stop.store(p64);
        r.applied.store(j0);
        r.applying.store(false);
        r.full_at = p64;
        r.want = 0;
        par_run(workers, [&](unsigned k) {
            skel_worker<I>& mine = skel_nth(blk.wk, k);
            // runs of neighbouring columns, which touch neighbouring rows
            for (;;) {
                const uint64_t b = r.next.fetch_add(run);
                if (b >= p64 || b >= r.stop.load())
                    return;
                __atomic_store_n(&r.owner[(b - j0) / run], static_cast<uint16_t>(k), __ATOMIC_RELEASE);
                for (uint64_t j = b; j < b + run && j < p64; ++j) {
                    if (j >= r.stop.load())
                        return;
                    if (!skel_column(A, B, D, u, half, static_cast<I>(j), mine, order, r, blk.wk, w)) {
                        skel_lower_stop(r.stop, j);
                        return;
                    }
                }
            }
        });
        // The columns no worker has added yet: every column before the
        // round's stop is finished.
        skel_apply(r, blk.wk, w);
        const uint64_t end = r.stop.load();
        if (end >= p64)
            break;
        if (r.full_at == end) {
            // P grows by the doubling of the one-worker loop
            while (static_cast<uint64_t>(P.nzmax) < r.want) {
                const uint64_t grow = 2 * static_cast<uint64_t>(P.nzmax);
                bytes = mem_bytes(grow, sizeof(I));
                I* grown = static_cast<I*>(mem_realloc(P.ir, bytes));
                if (skel_failed<I>(grown, bytes) || grow == 0)
                    return drop_P(), skel_failed_alloc;
                P.ir = grown;
                P.nzmax = static_cast<I>(grow);
            }
        } else {
            // a column longer than the factor's order: the order doubles as
            // on one worker, and the rings with it; when the bound cannot
            // hold that, the calling thread starts over alone
            order *= 2;
            if (!skel_par_logs(blk, n, workers, order, ring_words))
                return drop_P(), skel_no_scratch;
        }
        j0 = end;
    }
    P.jc[p] = static_cast<I>(r.nnz);
    skel_par_release(blk);
    return skel_done;
}
