// The strength graph of a symmetric matrix with a positive diagonal: the
// normalised strength w = |(ds_i a_ij) ds_j|, ds_i = 1 / sqrt(a_ii), of every
// link of the strictly upper triangle (an entry whose strength is not 0),
// thinned by the weakest-first drop of prune_links, the kept links mirrored
// below the diagonal so that the result is exactly symmetric.
//
// The links are visited in a total order: weight ascending, and equal
// weights from the last position back (column descending, then row
// descending). A link is dropped when threshold > s_r + w and
// threshold > s_c + w, where s_r and s_c are the weights dropped so far at
// its two endpoints. Since s >= 0, a link
// with w >= threshold is never dropped and changes no sum: only the links
// below the threshold are visited. They are collected in column-major order,
// which is the position order, distributed by the leading bits of their
// weights and sorted range by range; the order is total, so the visit is the
// same on every number of workers. A NaN strength is kept and takes no part
// in the visit. Only the diagonal and the strictly upper triangle of the
// input are read.
#pragma once

#include "common/build_traits.hpp"
#include "common/mem.hpp"
#include "common/parallel.hpp"
#include "common/views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Stored entries of the input a worker should have at least.
constexpr std::size_t strength_grain = std::size_t(1) << 15;

// Candidates (links below the threshold) a worker of the sort should have at least.
constexpr std::size_t strength_sort_grain = std::size_t(1) << 14;

// A link below the threshold: its weight bits (a positive double, so the bits
// order as the values), its stored entry in the input, its row and column.
template <class I>
struct strength_link {
    uint64_t key;
    I entry;
    I row;
    I col;
};

// What the selection leaves for the emission: ds, the bits of the dropped
// links (one per stored entry of the input; null when none was below the
// threshold), and the emission's counters: for each column its kept links
// above the diagonal (row 0), then for each of the `workers` workers one row
// of n counters of the links it mirrors into every column. The counters are
// 32-bit when every place of the result fits (`narrow`), else 64-bit.
template <class I>
struct strength_plan {
    csc_view<I> A;
    unsigned workers;
    const double* ds;
    const uint64_t* dropped;
    void* table;
    bool narrow;
    uint64_t kept;
    void* block;      // ds
    void* drop_block; // the dropped bits and the sums
    void* table_block;
};

// Gives back the scratch of a plan.
template <class I>
void strength_release(strength_plan<I>& p) {
    mem_free(p.table_block);
    mem_free(p.drop_block);
    mem_free(p.block);
    p.table_block = p.drop_block = p.block = nullptr;
}

template <class I>
bool strength_failed(const void* p, std::size_t bytes) {
    return build_traits<I>::tests_alloc && !p && bytes != 0;
}

inline unsigned strength_clamp(unsigned workers) {
    return workers < 1 ? 1u : workers > par_most ? par_most : workers;
}

// The stored diagonal entry of column j, 0 when none is stored (rows ascend).
template <class I>
double strength_diag(const csc_view<I>& A, I j) {
    for (I e = A.jc[j]; e < A.jc[j + 1] && A.ir[e] <= j; ++e)
        if (A.ir[e] == j)
            return A.pr[e];
    return 0.0;
}

// Whether every diagonal entry of the n-by-n matrix A is positive (a missing
// one is 0, a NaN is not positive).
template <class I>
bool strength_diagonal_positive(const csc_view<I>& A, unsigned workers) {
    workers = strength_clamp(workers);
    bool bad[par_most] = {};
    par_for(workers, std::size_t(A.n), [&](unsigned w, std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e && !bad[w]; ++j)
            bad[w] = !(strength_diag(A, I(j)) > 0.0);
    });
    for (unsigned w = 0; w < workers; ++w)
        if (bad[w])
            return false;
    return true;
}

// The sorting order: weight, then stored entry. Entries are numbered column
// by column with rows ascending, so this is (weight, column, row); the drop
// walks each run of equal weights backwards.
template <class I>
inline bool strength_before(const strength_link<I>& a, const strength_link<I>& b) {
    return a.key != b.key ? a.key < b.key : a.entry < b.entry;
}

// Bits of the distribution pass of the sort, and its ranges.
constexpr unsigned strength_digit_bits = 11;
constexpr std::size_t strength_ranges = std::size_t(1) << strength_digit_bits;

// Sorts the m links of c, collected in entry order, by strength_before on
// `workers` workers; returns c or tmp (m records), whichever holds the
// result. One stable pass distributes the links into ranges by the highest
// 11 bits in which their keys differ; then each range is sorted on its own,
// the ranges handed to whichever worker asks next. hist holds
// strength_ranges counters a worker and strength_ranges + 1 range starts.
// The order is total, so the result is the same for every worker count.
template <class I>
strength_link<I>* strength_sort(strength_link<I>* c, strength_link<I>* tmp, uint64_t m, uint64_t* hist,
                                unsigned workers) {
    uint64_t all_or = 0, all_and = ~uint64_t(0);
    for (uint64_t k = 0; k < m; ++k) {
        all_or |= c[k].key;
        all_and &= c[k].key;
    }
    const uint64_t varies = all_or ^ all_and;
    if (varies == 0)
        return c; // one weight: entry order already
    unsigned top = 63;
    while (!(varies >> top & 1))
        --top;
    const unsigned shift = top + 1 > strength_digit_bits ? top + 1 - strength_digit_bits : 0;
    const uint64_t mask = strength_ranges - 1;
    uint64_t* start = hist + strength_ranges * std::size_t(workers);
    par_for(workers, m, [&](unsigned w, std::size_t b, std::size_t e) {
        uint64_t* h = hist + strength_ranges * std::size_t(w);
        for (std::size_t d = 0; d < strength_ranges; ++d)
            h[d] = 0;
        for (std::size_t k = b; k < e; ++k)
            ++h[(c[k].key >> shift) & mask];
    });
    // range-major, then worker order: the links keep their order within a range
    uint64_t at = 0;
    for (std::size_t d = 0; d < strength_ranges; ++d) {
        start[d] = at;
        for (unsigned w = 0; w < workers; ++w) {
            const uint64_t t = hist[strength_ranges * std::size_t(w) + d];
            hist[strength_ranges * std::size_t(w) + d] = at;
            at += t;
        }
    }
    start[strength_ranges] = at;
    par_for(workers, m, [&](unsigned w, std::size_t b, std::size_t e) {
        uint64_t* h = hist + strength_ranges * std::size_t(w);
        for (std::size_t k = b; k < e; ++k)
            tmp[h[(c[k].key >> shift) & mask]++] = c[k];
    });
    // a range whose keys already ascend is in order: equal keys kept their entry order
    par_chunks(workers, strength_ranges, 8, [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t d = b; d < e; ++d) {
            strength_link<I>* first = tmp + start[d];
            strength_link<I>* last = tmp + start[d + 1];
            strength_link<I>* k = first;
            while (k + 1 < last && k[0].key <= k[1].key)
                ++k;
            if (k + 1 < last)
                std::sort(first, last,
                          [](const strength_link<I>& x, const strength_link<I>& y) { return strength_before(x, y); });
        }
    });
    return tmp;
}

// The greedy drop over the sorted links below the threshold: s (n sums, all
// 0) collects the dropped weight at every index; a dropped link's bit is set
// in `dropped` (one bit per stored entry, all 0). The links come sorted by
// (weight, stored entry); each run of equal weights is visited from its
// last entry back, so the visiting order is weight ascending, then position
// descending.
template <class I>
void strength_drop(const strength_link<I>* c, uint64_t m, double threshold, double* s, uint64_t* dropped) {
    for (uint64_t first = 0; first < m;) {
        uint64_t end = first + 1;
        while (end < m && c[end].key == c[first].key)
            ++end;
        for (uint64_t k = end; k-- > first;) {
            double w;
            std::memcpy(&w, &c[k].key, sizeof w);
            const I i = c[k].row, j = c[k].col;
            const double si = stored_double<I>(s[i] + w), sj = stored_double<I>(s[j] + w);
            if (threshold > si && threshold > sj) {
                s[i] = si;
                s[j] = sj;
                dropped[std::size_t(c[k].entry) / 64] |= uint64_t(1) << (std::size_t(c[k].entry) % 64);
            }
        }
        first = end;
    }
}

// The strength of the stored entry q of column j: that of the link (i, j)
// when i < j, else 0.
template <class I>
inline double strength_of(const csc_view<I>& A, const double* ds, I q, std::size_t j) {
    const std::size_t i = std::size_t(A.ir[q]);
    if (i >= j)
        return 0.0;
    return std::fabs(stored_double<I>(stored_double<I>(ds[i] * A.pr[q]) * ds[j]));
}

// Whether the stored entry q is a kept link.
template <class I>
inline bool strength_kept(const csc_view<I>& A, const double* ds, const uint64_t* dropped, I q, std::size_t j) {
    if (dropped && (dropped[std::size_t(q) / 64] >> (std::size_t(q) % 64) & 1))
        return false;
    return strength_of(A, ds, q, j) != 0.0; // a NaN strength too
}

// Counts for the emission with counters of type C (see strength_plan).
template <class I, class C>
uint64_t strength_count(const strength_plan<I>& p) {
    const csc_view<I>& A = p.A;
    const std::size_t n = std::size_t(A.n);
    C* table = static_cast<C*>(p.table);
    par_run(p.workers, [&](unsigned w) {
        C* mirror = table + (std::size_t(w) + 1) * n;
        for (std::size_t i = 0; i < n; ++i)
            mirror[i] = 0;
    });
    uint64_t kept[par_most] = {};
    par_for(p.workers, n, [&](unsigned w, std::size_t b, std::size_t e) {
        C* mirror = table + (std::size_t(w) + 1) * n;
        uint64_t total = 0;
        for (std::size_t j = b; j < e; ++j) {
            C up = 0;
            for (I q = A.jc[j]; q < A.jc[j + 1]; ++q)
                if (strength_kept(A, p.ds, p.dropped, q, j)) {
                    ++up;
                    ++mirror[A.ir[q]];
                }
            table[j] = up;
            total += uint64_t(up);
        }
        kept[w] = total;
    });
    uint64_t all = 0;
    for (unsigned w = 0; w < p.workers; ++w)
        all += kept[w];
    return all;
}

// Strengths, sort and drop: fills p, with p.kept the number of kept links.
// False when a block cannot be had (the 64-bit builds report it; nothing is
// held then). The diagonal must be positive (strength_diagonal_positive).
template <class I>
bool strength_select(const csc_view<I>& A, double threshold, unsigned workers, strength_plan<I>& p) {
    const uint64_t n = uint64_t(A.n), nnz = uint64_t(A.jc[A.n]);
    workers = strength_clamp(workers);
    p = strength_plan<I>{A, workers, nullptr, nullptr, nullptr, false, 0, nullptr, nullptr, nullptr};

    const std::size_t bytes = mem_bytes(n, sizeof(double));
    void* block = mem_alloc_reported<I>(bytes);
    if (strength_failed<I>(block, bytes))
        return false;
    double* ds = static_cast<double*>(block);
    par_for(workers, n, [&](unsigned, std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j)
            ds[j] = stored_double<I>(1.0 / stored_double<I>(std::sqrt(strength_diag(A, I(j)))));
    });
    p.ds = ds;
    p.block = block;

    // the links below the threshold, counted per worker
    uint64_t below[par_most + 1] = {};
    par_for(workers, n, [&](unsigned w, std::size_t b, std::size_t e) {
        uint64_t count = 0;
        for (std::size_t j = b; j < e; ++j)
            for (I q = A.jc[j]; q < A.jc[j + 1]; ++q) {
                const double v = strength_of(A, ds, q, j);
                if (v != 0.0 && v < threshold)
                    ++count;
            }
        below[w + 1] = count;
    });
    for (unsigned w = 0; w < workers; ++w)
        below[w + 1] += below[w];
    const uint64_t m = below[workers];

    if (m > 0) {
        // the dropped bits and the sums stay for the emission; the links go after the drop
        const uint64_t words = nnz / 64 + 1;
        const std::size_t d_bytes = mem_add(mem_bytes(words, sizeof(uint64_t)), mem_bytes(n, sizeof(double)));
        void* dblock = mem_alloc_reported<I>(d_bytes);
        if (strength_failed<I>(dblock, d_bytes)) {
            strength_release(p);
            return false;
        }
        p.drop_block = dblock;
        uint64_t* dropped = static_cast<uint64_t*>(dblock);
        double* s = reinterpret_cast<double*>(dropped + words);
        const unsigned sorters = strength_clamp(unsigned(
            m / strength_sort_grain < workers ? m / strength_sort_grain : workers));
        const std::size_t c_bytes = mem_add(mem_bytes(m, 2 * sizeof(strength_link<I>)),
                                            mem_bytes(uint64_t(sorters) * strength_ranges + strength_ranges + 1,
                                                      sizeof(uint64_t)));
        void* cblock = mem_alloc_reported<I>(c_bytes);
        if (strength_failed<I>(cblock, c_bytes)) {
            strength_release(p);
            return false;
        }
        strength_link<I>* c = static_cast<strength_link<I>*>(cblock);
        uint64_t* hist = reinterpret_cast<uint64_t*>(c + 2 * m);
        // column-major collection: the position order (column, then row)
        par_for(workers, n, [&](unsigned w, std::size_t b, std::size_t e) {
            uint64_t at = below[w];
            for (std::size_t j = b; j < e; ++j)
                for (I q = A.jc[j]; q < A.jc[j + 1]; ++q) {
                    const double v = strength_of(A, ds, q, j);
                    if (v != 0.0 && v < threshold) {
                        strength_link<I>& l = c[at++];
                        std::memcpy(&l.key, &v, sizeof v);
                        l.entry = q;
                        l.row = A.ir[q];
                        l.col = I(j);
                    }
                }
        });
        const strength_link<I>* sorted = strength_sort(c, c + m, m, hist, sorters);
        par_for(workers, words, [&](unsigned, std::size_t b, std::size_t e) {
            for (std::size_t k = b; k < e; ++k)
                dropped[k] = 0;
        });
        par_for(workers, n, [&](unsigned, std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                s[i] = 0.0;
        });
        strength_drop(sorted, m, threshold, s, dropped);
        mem_free(cblock);
        p.dropped = dropped;
    }

    // the emission's counters; with too little memory, one worker
    p.narrow = 2 * nnz <= uint64_t(UINT32_MAX);
    const std::size_t per = mem_bytes(n, p.narrow ? sizeof(uint32_t) : sizeof(uint64_t));
    std::size_t t_bytes = mem_bytes(uint64_t(workers) + 1, per);
    void* tblock = mem_alloc(t_bytes);
    if (!tblock && t_bytes != 0 && workers > 1) {
        workers = 1;
        t_bytes = mem_bytes(2, per);
        tblock = mem_alloc(t_bytes);
    }
    if (build_traits<I>::tests_alloc && !tblock && t_bytes != 0) {
        mem_report_failure(t_bytes);
        strength_release(p);
        return false;
    }
    p.workers = workers;
    p.table = tblock;
    p.table_block = tblock;
    p.kept = p.narrow ? strength_count<I, uint32_t>(p) : strength_count<I, uint64_t>(p);
    return true;
}

// Stored entries of the result: every kept link twice.
template <class I>
uint64_t strength_nnz(const strength_plan<I>& p) {
    return 2 * p.kept;
}

// The emission with counters of type C.
template <class I, class C>
void strength_fill(strength_plan<I>& p, csc_out<I>& S) {
    const csc_view<I>& A = p.A;
    const std::size_t n = std::size_t(A.n);
    const unsigned workers = p.workers;
    C* table = static_cast<C*>(p.table);
    // column starts, and every counter turned into the place of its first entry
    C at = 0;
    S.jc[0] = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const C up = table[j];
        table[j] = at;
        at += up;
        for (unsigned w = 0; w < workers; ++w) {
            C& c = table[(std::size_t(w) + 1) * n + j];
            const C t = c;
            c = at;
            at += t;
        }
        S.jc[j + 1] = I(at);
    }
    par_for(workers, n, [&](unsigned w, std::size_t b, std::size_t e) {
        C* mirror = table + (std::size_t(w) + 1) * n;
        for (std::size_t j = b; j < e; ++j) {
            C up = table[j];
            for (I q = A.jc[j]; q < A.jc[j + 1]; ++q) {
                if (p.dropped && (p.dropped[std::size_t(q) / 64] >> (std::size_t(q) % 64) & 1))
                    continue;
                const double v = strength_of(A, p.ds, q, j);
                if (v != 0.0) {
                    const I i = A.ir[q];
                    S.ir[up] = i;
                    S.pr[up] = v;
                    ++up;
                    const C lo = mirror[i]++;
                    S.ir[lo] = I(j);
                    S.pr[lo] = v;
                }
            }
        }
    });
}

// Writes the result into S (n-by-n, room for strength_nnz(p) entries):
// column j holds the kept links above the diagonal, then those mirrored
// below it, rows ascending, each with its strength.
template <class I>
void strength_emit(strength_plan<I>& p, csc_out<I>& S) {
    if (p.narrow)
        strength_fill<I, uint32_t>(p, S);
    else
        strength_fill<I, uint64_t>(p, S);
}
