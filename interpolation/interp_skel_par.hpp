// The greedy-pattern interpolation on several workers. Columns are handed
// out in increasing order. A worker keeps each finished column in logs of its
// own: the chosen rows (in selection order, then sorted) in its rows log, the
// packed factor and the factors gamma of its steps in its vals log. The
// shares of w are added in column order, with the operations of the
// one-worker loop, by whichever worker finds the next column finished (one
// at a time); a vals log is a ring whose space is used again as its columns
// are added. The rows go into P on the calling thread after the workers are
// joined, where P grows as in the one-worker loop.
//
// Workers never allocate. A column that does not fit in its worker's logs is
// abandoned and the round ends at the first abandoned column; the calling
// thread grows that worker's logs and the next round starts with that column
// on that worker. Columns after it that other workers finished are done again.
#pragma once

#include "common/build_traits.hpp"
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

// One worker: its per-row arrays, the gammas of its current column, and its
// two logs with their capacities and fill levels. The records of the workers
// lie skel_worker_stride bytes apart, so that no two share a cache line and
// a worker's updates do not evict its neighbours' pointers.
template <class I>
struct skel_worker {
    skel_scratch<I> sc;
    double* gam;
    double* vals;       // a ring; per column: the packed factor, then the gammas
    uint64_t vals_cap;  // doubles
    uint64_t vals_tail; // where the next column starts, counted from the round's start
    uint64_t vals_at;   // the same place in the ring (vals_tail modulo vals_cap)
    uint64_t vals_head; // the end of the columns whose shares of w are added
    I* rows;            // per column: the chosen rows in selection order, then sorted
    uint64_t rows_cap;  // indices
    uint64_t rows_pos;
    bool vals_short;    // the last abandoned column did not fit in the vals log
};

constexpr std::size_t skel_worker_stride = 256;

// Columns a worker takes at a time.
constexpr uint64_t skel_run = 16;

// Worker k's record, in the array of records skel_worker_stride bytes apart.
template <class I>
skel_worker<I>& skel_nth(skel_worker<I>* wk, unsigned k) {
    return *reinterpret_cast<skel_worker<I>*>(reinterpret_cast<char*>(wk) + skel_worker_stride * k);
}

// Where a finished column lies: its worker and the offsets into its logs.
template <class I>
struct skel_record {
    uint64_t vals;     // where its factor starts in the vals ring
    uint64_t vals_end; // where it ends, counted as the worker's vals_tail
    uint64_t rows;
    I count;
    unsigned worker;
};

// What the workers of one round share: the next column to hand out, the
// first abandoned column, the next column whose share of w is to be added,
// the flag of the worker adding them, and per column whether it is finished.
struct skel_round {
    std::atomic<uint64_t> next;
    std::atomic<uint64_t> stop;
    std::atomic<uint64_t> applied;
    std::atomic<bool> applying;
    unsigned char* done;
};

// Adds the shares of w of the finished columns from `applied` on, in order,
// while the next one is finished; returns at once when another worker is
// adding them (it looks again at the next column after it lets go).
template <class I>
void skel_apply(skel_round& r, skel_worker<I>* wk,
                const skel_record<I>* rec, double* w, uint64_t p) {
    for (;;) {
        bool idle = false;
        if (!r.applying.compare_exchange_strong(idle, true, std::memory_order_acquire))
            return;
        uint64_t a = r.applied.load(std::memory_order_relaxed);
        while (a < p && __atomic_load_n(&r.done[a], __ATOMIC_ACQUIRE)) {
            const skel_record<I>& c = rec[a];
            skel_worker<I>& k = skel_nth(wk, c.worker);
            const I* S = k.rows + c.rows;
            const double* factor = k.vals + c.vals;
            const uint64_t m = static_cast<uint64_t>(c.count);
            for (I l = 0; l < c.count; ++l)
                skel_add_w(w, S, factor + packed_len(static_cast<uint64_t>(l)), l, factor[packed_len(m) + l]);
            __atomic_store_n(&k.vals_head, c.vals_end, __ATOMIC_RELEASE);
            ++a;
        }
        r.applied.store(a, std::memory_order_relaxed);
        r.applying.store(false, std::memory_order_release);
        if (!(a < p && __atomic_load_n(&r.done[a], __ATOMIC_ACQUIRE)))
            return;
    }
}

// Column j on worker k into its logs. Returns false, with the worker's
// per-row arrays clean again, when the column does not fit.
template <class I>
bool skel_column(const csc_view<I>& A, const csc_view<I>& B, const double* D, const double* u, double half, I j,
                 skel_worker<I>& k, unsigned who, skel_record<I>* rec, skel_round& r,
                 skel_worker<I>* wk, double* w) {
    using S_t = std::make_signed_t<I>;
    I c = 0, b = 0, chosen = 0;
    double beta = 0;
    I* S = k.rows + k.rows_pos;
    uint64_t start = k.vals_tail, phys = k.vals_at;
    double* factor = k.vals + phys;
    if (skel_start(B, D, j, k.sc, c, b, beta, half)) {
        for (I l = 0;; ++l) {
            const uint64_t m = static_cast<uint64_t>(l) + 1;
            const uint64_t need = packed_len(m) + m;
            // Room in the vals ring: the column lies in one piece, so it
            // moves to the ring's start when it would run past the end; it
            // waits while the columns before it in the ring are not yet added
            // into w. The column that holds them up is finished by a worker
            // that is running, so the wait ends; it ends at once when the
            // round stops before this column.
            const bool wrap = phys + need > k.vals_cap;
            const uint64_t at = wrap ? start + (k.vals_cap - phys) : start;
            bool room = need <= k.vals_cap;
            while (room && at + need - __atomic_load_n(&k.vals_head, __ATOMIC_ACQUIRE) > k.vals_cap) {
                // all of this worker's logged columns added: the ring holds
                // nothing but this column, which may take its start (no
                // other worker writes this head before this worker logs a
                // column)
                if (__atomic_load_n(&k.vals_head, __ATOMIC_ACQUIRE) == k.vals_tail) {
                    __atomic_store_n(&k.vals_head, at, __ATOMIC_RELAXED);
                    break;
                }
                if (r.stop.load() < static_cast<uint64_t>(j)) {
                    room = false;
                    break;
                }
                skel_apply(r, wk, static_cast<const skel_record<I>*>(rec), w, static_cast<uint64_t>(B.n));
                sched_yield();
            }
            if (!room) {
                k.vals_short = need > k.vals_cap;
                for (I q = 0; q < l; ++q)
                    k.sc.pos[S[q]] = -1;
                return false;
            }
            if (wrap) {
                std::memmove(k.vals, factor, packed_len(static_cast<uint64_t>(l)) * sizeof(double));
                factor = k.vals;
                start = at;
                phys = 0;
            }
            if (k.rows_pos + 2 * m > k.rows_cap) {
                k.vals_short = false;
                for (I q = 0; q < l; ++q)
                    k.sc.pos[S[q]] = -1;
                return false;
            }
            S[l] = b;
            k.sc.pos[b] = static_cast<S_t>(l);
            double* col = factor + packed_len(static_cast<uint64_t>(l));
            const bool more = skel_step(A, D, l, static_cast<const I*>(S), factor, col, k.sc, c, b, beta, u[j],
                                        half, k.gam[l]);
            if (!more) {
                chosen = l + 1;
                break;
            }
        }
    }
    const uint64_t m = static_cast<uint64_t>(chosen);
    for (I q = 0; q < chosen; ++q) {
        factor[packed_len(m) + static_cast<uint64_t>(q)] = k.gam[q];
        k.sc.pos[S[q]] = -1;
        S[chosen + q] = S[q];
    }
    heap_sort(chosen, S + chosen);
    const uint64_t used = chosen > 0 ? packed_len(m) + m : 0;
    rec[j] = skel_record<I>{phys, start + used, k.rows_pos, chosen, who};
    k.vals_tail = start + used;
    k.vals_at = phys + used;
    k.rows_pos += 2 * m;
    __atomic_store_n(&r.done[j], static_cast<unsigned char>(1), __ATOMIC_RELEASE);
    skel_apply(r, wk, static_cast<const skel_record<I>*>(rec), w, static_cast<uint64_t>(B.n));
    return true;
}

// Replaces a log by one of `cap` elements at least twice its capacity; its
// contents are not kept (every log is empty when a round starts). False when
// the block cannot be had (after the report, in the builds that test their
// allocations).
template <class I, class T>
bool skel_grow_log(T*& log, uint64_t& cap, uint64_t want) {
    if (want < 2 * cap)
        want = 2 * cap;
    const std::size_t bytes = mem_bytes(want, sizeof(T));
    mem_free(log);
    log = static_cast<T*>(mem_alloc(bytes));
    if (skel_failed<I>(log, bytes) || !log)
        return false;
    cap = want;
    return true;
}

// Logs that fill up are doubled up to this many elements per worker (more
// only for a column that does not fit in an empty log).
template <class I>
uint64_t skel_log_most(I n) {
    const uint64_t m = 4 * static_cast<uint64_t>(n);
    return m < 65536 ? 65536 : m;
}

// The scratch of all workers: one block with their per-row arrays, the
// gammas and the column records; two logs per worker.
template <class I>
struct skel_par_blocks {
    void* fixed = nullptr;
    skel_worker<I>* wk = nullptr;
    unsigned workers = 0;
};

template <class I>
skel_worker<I>& skel_wk(skel_par_blocks<I>& s, unsigned k) {
    return skel_nth(s.wk, k);
}

template <class I>
void skel_par_release(skel_par_blocks<I>& s) {
    for (unsigned k = 0; k < s.workers; ++k) {
        mem_free(skel_wk(s, k).rows);
        mem_free(skel_wk(s, k).vals);
    }
    mem_free(s.fixed);
}

// First capacities of a worker's logs for n rows (log_start 0): the vals
// log holds the columns whose shares of w wait for an earlier column, 2n
// doubles between 512 KiB and 16 MiB; the rows log holds the rows of a round,
// n indices, at least 2^14. A log_start above 0 gives the vals log that many
// doubles and the rows log a quarter as many indices.
constexpr uint64_t skel_log_start = 0;

template <class I>
void skel_log_caps(I n, uint64_t log_start, uint64_t& vals, uint64_t& rows) {
    if (log_start != 0) {
        vals = log_start < 2 ? 2 : log_start;
        rows = log_start < 8 ? 2 : log_start / 4;
        return;
    }
    const uint64_t n64 = static_cast<uint64_t>(n);
    vals = 2 * n64 < (uint64_t(1) << 16) ? uint64_t(1) << 16 : 2 * n64 > (uint64_t(1) << 21) ? uint64_t(1) << 21 : 2 * n64;
    rows = n64 < (uint64_t(1) << 14) ? uint64_t(1) << 14 : n64;
}

template <class I>
int skel_parallel(csc_out<I>& P, double* w, const csc_view<I>& A, const csc_view<I>& B, const double* D,
                  const double* u, double tolerance, unsigned workers, uint64_t log_start) {
    const double half = 0.5 * tolerance;
    const I n = A.n, p = B.n;
    const uint64_t n64 = static_cast<uint64_t>(n);

    static_assert(sizeof(skel_worker<I>) + 64 <= skel_worker_stride, "worker records share cache lines");
    // the worker records; per worker 4n doubles, n gammas, 4n indices, n
    // bytes; then p column records
    // (each worker's arrays whole cache lines apart, a line between them)
    std::size_t per = mem_add(mem_add(mem_bytes(5 * n64, sizeof(double)), mem_bytes(4 * n64, sizeof(I))),
                              mem_bytes(n64, 1));
    per = mem_add(per, 127) & ~static_cast<std::size_t>(63);
    std::size_t bytes = mem_add(mem_bytes(workers, per), mem_bytes(static_cast<uint64_t>(p), sizeof(skel_record<I>)));
    bytes = mem_add(bytes, mem_bytes(static_cast<uint64_t>(p), 1));
    bytes = mem_add(bytes, mem_bytes(workers, skel_worker_stride));
    skel_par_blocks<I> blk;
    blk.fixed = mem_alloc(bytes);
    if (!blk.fixed)
        return skel_no_scratch;
    blk.wk = static_cast<skel_worker<I>*>(blk.fixed);
    char* base = static_cast<char*>(blk.fixed) + skel_worker_stride * workers;
    skel_record<I>* rec = reinterpret_cast<skel_record<I>*>(base + per * workers);
    unsigned char* done = reinterpret_cast<unsigned char*>(rec + p);
    for (unsigned k = 0; k < workers; ++k) {
        char* q = base + per * k;
        double* dbl = reinterpret_cast<double*>(q);
        I* idx = reinterpret_cast<I*>(q + 5 * n64 * sizeof(double));
        unsigned char* touched = reinterpret_cast<unsigned char*>(q + 5 * n64 * sizeof(double) + 4 * n64 * sizeof(I));
        skel_worker<I>& wk = skel_wk(blk, k);
        wk.sc = skel_cut(dbl, idx, touched, n);
        wk.gam = dbl + 4 * n64;
        skel_log_caps(n, log_start, wk.vals_cap, wk.rows_cap);
        wk.vals = nullptr;
        wk.rows = nullptr;
        wk.vals_short = false;
    }
    blk.workers = workers;
    for (unsigned k = 0; k < workers; ++k) {
        skel_worker<I>& wk = skel_wk(blk, k);
        wk.vals = static_cast<double*>(mem_alloc(mem_bytes(wk.vals_cap, sizeof(double))));
        wk.rows = static_cast<I*>(mem_alloc(mem_bytes(wk.rows_cap, sizeof(I))));
        if (!wk.vals || !wk.rows) {
            skel_par_release(blk);
            return skel_no_scratch;
        }
    }

    P.m = n;
    P.n = p;
    P.nzmax = 2 * B.jc[p];
    P.pr = nullptr;
    P.ir = nullptr;
    bytes = mem_bytes(static_cast<uint64_t>(p) + 1, sizeof(I));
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
    auto fail = [&]() {
        mem_free(P.ir);
        mem_free(P.jc);
        P.ir = nullptr;
        P.jc = nullptr;
        skel_par_release(blk);
        return skel_failed_alloc;
    };

    par_for(workers, static_cast<std::size_t>(n), [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r)
            w[r] = 0.0;
    });
    par_run(workers, [&](unsigned k) {
        skel_scratch<I>& sc = skel_wk(blk, k).sc;
        if (n > 0)
            std::memset(sc.touched, 0, static_cast<std::size_t>(n));
        for (I r = 0; r < n; ++r)
            sc.pos[r] = -1;
    });

    I nnz = 0;
    I j0 = 0;
    unsigned first = workers; // the worker that starts the round with column j0, if any
    while (j0 < p) {
        for (unsigned k = 0; k < workers; ++k) {
            skel_wk(blk, k).vals_tail = 0;
            skel_wk(blk, k).vals_at = 0;
            skel_wk(blk, k).vals_head = 0;
            skel_wk(blk, k).rows_pos = 0;
        }
        std::memset(done + j0, 0, static_cast<std::size_t>(p - j0));
        skel_round r;
        r.next.store(static_cast<uint64_t>(j0) + (first < workers ? 1 : 0));
        r.stop.store(static_cast<uint64_t>(p));
        r.applied.store(static_cast<uint64_t>(j0));
        r.applying.store(false);
        r.done = done;
        auto abandon = [&](uint64_t j) {
            uint64_t s = r.stop.load();
            while (j < s && !r.stop.compare_exchange_weak(s, j)) {
            }
        };
        par_run(workers, [&](unsigned k) {
            skel_worker<I>& mine = skel_wk(blk, k);
            if (k == first && !skel_column(A, B, D, u, half, j0, mine, k, rec, r, blk.wk, w)) {
                rec[j0].worker = k;
                abandon(static_cast<uint64_t>(j0));
                return;
            }
            // runs of neighbouring columns, which touch neighbouring rows
            for (;;) {
                const uint64_t b = r.next.fetch_add(skel_run);
                for (uint64_t j = b; j < b + skel_run; ++j) {
                    if (j >= static_cast<uint64_t>(p) || j >= r.stop.load())
                        return;
                    if (!skel_column(A, B, D, u, half, static_cast<I>(j), mine, k, rec, r, blk.wk, w)) {
                        rec[j].worker = k;
                        abandon(j);
                        return;
                    }
                }
            }
        });
        // The shares of w that no worker has added yet: every column before
        // the first abandoned one is finished.
        skel_apply(r, blk.wk, static_cast<const skel_record<I>*>(rec), w, static_cast<uint64_t>(p));
        const I end = static_cast<I>(r.stop.load());

        // Columns j0 .. end-1: their starts in P, room for their rows by the
        // doubling of the one-worker loop, and their sorted rows.
        for (I j = j0; j < end; ++j) {
            P.jc[j] = nnz;
            nnz = nnz + rec[j].count;
        }
        while (nnz > P.nzmax) {
            const uint64_t grow = 2 * static_cast<uint64_t>(P.nzmax);
            bytes = mem_bytes(grow, sizeof(I));
            I* grown = static_cast<I*>(mem_realloc(P.ir, bytes));
            if (skel_failed<I>(grown, bytes) || grow == 0)
                return fail();
            P.ir = grown;
            P.nzmax = static_cast<I>(grow);
        }
        par_for(workers, static_cast<std::size_t>(end - j0), [&](unsigned, std::size_t c0, std::size_t c1) {
            for (std::size_t t = c0; t < c1; ++t) {
                const skel_record<I>& c = rec[j0 + static_cast<I>(t)];
                const I* S = skel_wk(blk, c.worker).rows + c.rows;
                std::memcpy(P.ir + P.jc[j0 + static_cast<I>(t)], S + c.count,
                            static_cast<std::size_t>(c.count) * sizeof(I));
            }
        });
        if (end == p)
            break;

        // Column `end` did not fit its worker's logs. A vals ring that is
        // smaller than the column is doubled. A rows log that was short
        // when the column had it to itself is doubled; a rows log that
        // filled up with other columns is grown in every worker while it is
        // small: to hold the workers' shares of the remaining columns at the
        // fill rate of this round, so that few rounds follow.
        const unsigned k = rec[end].worker;
        const bool alone = end == j0 && first == k;
        if (skel_wk(blk, k).vals_short) {
            skel_worker<I>& wk = skel_wk(blk, k);
            if (!skel_grow_log<I>(wk.vals, wk.vals_cap, 0))
                return fail();
        } else {
            uint64_t used = 0;
            for (unsigned q = 0; q < workers; ++q)
                used += skel_wk(blk, q).rows_pos;
            const double rest = static_cast<double>(p - end) / static_cast<double>(end - j0 + 1);
            const double share = 1.25 * static_cast<double>(used) * rest / static_cast<double>(workers);
            const uint64_t most = skel_log_most(n);
            const uint64_t want = share < static_cast<double>(most) ? static_cast<uint64_t>(share) : most;
            for (unsigned q = 0; q < workers; ++q) {
                skel_worker<I>& wk = skel_wk(blk, q);
                if (!(q == k && alone) && wk.rows_cap >= most)
                    continue;
                if (!skel_grow_log<I>(wk.rows, wk.rows_cap, q == k && alone ? 0 : want))
                    return fail();
            }
        }
        first = k;
        j0 = end;
    }
    P.jc[p] = nnz;
    skel_par_release(blk);
    return skel_done;
}
