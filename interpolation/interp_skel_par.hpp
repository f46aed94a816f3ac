// The greedy-pattern interpolation on several workers. Columns are handed
// out in increasing order. A worker keeps each finished column in logs of its
// own: the chosen rows (in selection order, then sorted), the packed factor
// and the factors gamma of its steps. After the workers are joined, the
// calling thread appends the rows to P and adds the factor columns into w,
// column by column in order, with the operations of the one-worker loop.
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
    double* vals;       // per column: the packed factor, then the gammas
    uint64_t vals_cap;  // doubles
    uint64_t vals_pos;
    I* rows;            // per column: the chosen rows in selection order, then sorted
    uint64_t rows_cap;  // indices
    uint64_t rows_pos;
    bool vals_short;    // the last abandoned column did not fit in the vals log
};

constexpr std::size_t skel_worker_stride = 256;

// Where a finished column lies: its worker and the offsets into its logs.
template <class I>
struct skel_record {
    uint64_t vals;
    uint64_t rows;
    I count;
    unsigned worker;
};

// Column j on worker k into its logs. Returns false, with the worker's
// per-row arrays clean again, when the column does not fit.
template <class I>
bool skel_column(const csc_view<I>& A, const csc_view<I>& B, const double* D, const double* u, double half, I j,
                 skel_worker<I>& k, unsigned who, skel_record<I>* rec) {
    using S_t = std::make_signed_t<I>;
    I c = 0, b = 0, chosen = 0;
    double beta = 0;
    I* S = k.rows + k.rows_pos;
    double* factor = k.vals + k.vals_pos;
    if (skel_start(B, D, j, k.sc, c, b, beta, half)) {
        for (I l = 0;; ++l) {
            const uint64_t m = static_cast<uint64_t>(l) + 1;
            if (k.rows_pos + 2 * m > k.rows_cap || k.vals_pos + packed_len(m) + m > k.vals_cap) {
                k.vals_short = k.vals_pos + packed_len(m) + m > k.vals_cap;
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
    rec[j] = skel_record<I>{k.vals_pos, k.rows_pos, chosen, who};
    k.vals_pos += packed_len(m) + m;
    k.rows_pos += 2 * m;
    return true;
}

// Doubles a log; false when the block cannot be had (after the report, in
// the builds that test their allocations).
template <class I, class T>
bool skel_grow_log(T*& log, uint64_t& cap) {
    const std::size_t bytes = mem_bytes(2 * cap, sizeof(T));
    T* grown = static_cast<T*>(mem_realloc(log, bytes));
    if (skel_failed<I>(grown, bytes))
        return false;
    if (!grown)
        return false;
    log = grown;
    cap = 2 * cap;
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
    return *reinterpret_cast<skel_worker<I>*>(reinterpret_cast<char*>(s.wk) + skel_worker_stride * k);
}

template <class I>
void skel_par_release(skel_par_blocks<I>& s) {
    for (unsigned k = 0; k < s.workers; ++k) {
        mem_free(skel_wk(s, k).rows);
        mem_free(skel_wk(s, k).vals);
    }
    mem_free(s.fixed);
}

// First capacity of a worker's vals log (doubles, 512 KiB); its rows log
// gets a quarter of that many indices.
constexpr uint64_t skel_log_start = uint64_t(1) << 16;

template <class I>
int skel_parallel(csc_out<I>& P, double* w, const csc_view<I>& A, const csc_view<I>& B, const double* D,
                  const double* u, double tolerance, unsigned workers, uint64_t log_start) {
    const double half = 0.5 * tolerance;
    const I n = A.n, p = B.n;
    const uint64_t n64 = static_cast<uint64_t>(n);

    static_assert(sizeof(skel_worker<I>) + 64 <= skel_worker_stride, "worker records share cache lines");
    // the worker records; per worker 4n doubles, n gammas, 4n indices, n
    // bytes; then p column records
    const std::size_t per = mem_add(mem_add(mem_bytes(5 * n64, sizeof(double)), mem_bytes(4 * n64, sizeof(I))),
                                    mem_bytes(n64 + 7, 1) & ~static_cast<std::size_t>(7));
    std::size_t bytes = mem_add(mem_bytes(workers, per), mem_bytes(static_cast<uint64_t>(p), sizeof(skel_record<I>)));
    bytes = mem_add(bytes, mem_bytes(workers, skel_worker_stride));
    skel_par_blocks<I> blk;
    blk.fixed = mem_alloc(bytes);
    if (!blk.fixed)
        return skel_no_scratch;
    blk.wk = static_cast<skel_worker<I>*>(blk.fixed);
    char* base = static_cast<char*>(blk.fixed) + skel_worker_stride * workers;
    skel_record<I>* rec = reinterpret_cast<skel_record<I>*>(base + per * workers);
    for (unsigned k = 0; k < workers; ++k) {
        char* q = base + per * k;
        double* dbl = reinterpret_cast<double*>(q);
        I* idx = reinterpret_cast<I*>(q + 5 * n64 * sizeof(double));
        unsigned char* touched = reinterpret_cast<unsigned char*>(q + 5 * n64 * sizeof(double) + 4 * n64 * sizeof(I));
        skel_worker<I>& wk = skel_wk(blk, k);
        wk.sc = skel_cut(dbl, idx, touched, n);
        wk.gam = dbl + 4 * n64;
        wk.vals_cap = log_start < 2 ? 2 : log_start;
        wk.rows_cap = log_start < 8 ? 2 : log_start / 4;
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
            skel_wk(blk, k).vals_pos = 0;
            skel_wk(blk, k).rows_pos = 0;
        }
        std::atomic<uint64_t> next{static_cast<uint64_t>(j0) + (first < workers ? 1 : 0)};
        std::atomic<uint64_t> stop{static_cast<uint64_t>(p)};
        auto abandon = [&](uint64_t j) {
            uint64_t s = stop.load();
            while (j < s && !stop.compare_exchange_weak(s, j)) {
            }
        };
        par_run(workers, [&](unsigned k) {
            if (k == first && !skel_column(A, B, D, u, half, j0, skel_wk(blk, k), k, rec)) {
                rec[j0].worker = k;
                abandon(static_cast<uint64_t>(j0));
                return;
            }
            for (;;) {
                const uint64_t j = next.fetch_add(1);
                if (j >= static_cast<uint64_t>(p) || j >= stop.load())
                    return;
                if (!skel_column(A, B, D, u, half, static_cast<I>(j), skel_wk(blk, k), k, rec)) {
                    rec[j].worker = k;
                    abandon(j);
                    return;
                }
            }
        });

        // Columns j0 .. end-1 are finished. Their starts in P, and room for
        // their rows by the doubling of the one-worker loop.
        const I end = static_cast<I>(stop.load());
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
        // Their sorted rows into P, and their shares of w: worker k adds into
        // the rows of its static range, for every column in order.
        par_run(workers, [&](unsigned k) {
            const std::size_t c0 = par_begin(static_cast<std::size_t>(end - j0), workers, k);
            const std::size_t c1 = par_begin(static_cast<std::size_t>(end - j0), workers, k + 1);
            for (std::size_t t = c0; t < c1; ++t) {
                const skel_record<I>& r = rec[j0 + static_cast<I>(t)];
                const I* S = skel_wk(blk, r.worker).rows + r.rows;
                std::memcpy(P.ir + P.jc[j0 + static_cast<I>(t)], S + r.count,
                            static_cast<std::size_t>(r.count) * sizeof(I));
            }
            const I r0 = static_cast<I>(par_begin(static_cast<std::size_t>(n), workers, k));
            const I r1 = static_cast<I>(par_begin(static_cast<std::size_t>(n), workers, k + 1));
            for (I j = j0; j < end; ++j) {
                const skel_record<I>& r = rec[j];
                if (r.count == 0)
                    continue;
                const I* S = skel_wk(blk, r.worker).rows + r.rows;
                // the sorted copy gives the column's smallest and largest row
                if (S[r.count] >= r1 || S[2 * r.count - 1] < r0)
                    continue;
                const double* factor = skel_wk(blk, r.worker).vals + r.vals;
                const uint64_t m = static_cast<uint64_t>(r.count);
                if (S[r.count] >= r0 && S[2 * r.count - 1] < r1) {
                    for (I l = 0; l < r.count; ++l)
                        skel_add_w(w, S, factor + packed_len(static_cast<uint64_t>(l)), l, factor[packed_len(m) + l]);
                } else {
                    for (I l = 0; l < r.count; ++l)
                        skel_add_w_range(w, S, factor + packed_len(static_cast<uint64_t>(l)), l,
                                         factor[packed_len(m) + l], r0, r1);
                }
            }
        });
        if (end == p)
            break;

        // Column `end` did not fit its worker's logs. Grow the log that was
        // short when the column had it to itself; a log that filled up with
        // other columns is grown, in every worker, while it is small, so that
        // later rounds hold more columns.
        const unsigned k = rec[end].worker;
        const bool alone = end == j0 && first == k;
        const bool vals_short = skel_wk(blk, k).vals_short;
        for (unsigned q = 0; q < workers; ++q) {
            skel_worker<I>& wk = skel_wk(blk, q);
            const bool grow = (q == k && alone) ||
                              (vals_short ? wk.vals_cap : wk.rows_cap) < skel_log_most(n);
            if (!grow)
                continue;
            if (vals_short ? !skel_grow_log<I>(wk.vals, wk.vals_cap) : !skel_grow_log<I>(wk.rows, wk.rows_cap))
                return fail();
        }
        first = k;
        j0 = end;
    }
    P.jc[p] = nnz;
    skel_par_release(blk);
    return skel_done;
}
