// Reproducible inputs for the interpolation kernels, large enough to be split
// among several workers, and a hash of the bits of their outputs.
#pragma once

#include "common/views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace interp_inputs {

// A small linear congruential generator: the same numbers on every platform
// and library, so that hashes of outputs can be pinned.
struct lcg {
    uint64_t s;
    explicit lcg(uint64_t seed) : s(seed * 2862933555777941757ull + 3037000493ull) {}
    uint64_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return s >> 11;
    }
    // uniform in [0, k)
    uint64_t below(uint64_t k) { return next() % k; }
    // uniform in [-1, 1)
    double sym() { return static_cast<double>(next()) * 0x1p-52 - 1.0; }
};

// An owned compressed-sparse-column matrix of index type I.
template <class I>
struct csc {
    I m = 0, n = 0;
    std::vector<I> jc{0}, ir;
    std::vector<double> pr;
    csc_view<I> view() const { return {m, n, ir.data(), jc.data(), pr.empty() ? nullptr : pr.data()}; }
};

// From columns of (row, value) sets.
template <class I>
csc<I> from_columns(I m, const std::vector<std::vector<std::pair<uint64_t, double>>>& cols) {
    csc<I> A;
    A.m = m;
    A.n = static_cast<I>(cols.size());
    for (const auto& c : cols) {
        for (const auto& e : c) {
            A.ir.push_back(static_cast<I>(e.first));
            A.pr.push_back(e.second);
        }
        A.jc.push_back(static_cast<I>(A.ir.size()));
    }
    return A;
}

// A symmetric, strictly diagonally dominant n-by-n matrix: a band of width
// `band` around the diagonal with about `per_col` random couplings per column
// and a few far ones.
template <class I>
csc<I> spd(uint64_t n, uint64_t band, uint64_t per_col, lcg& g) {
    std::vector<std::vector<std::pair<uint64_t, double>>> cols(n);
    std::vector<double> diag(n, 1.0);
    std::vector<std::set<uint64_t>> seen(n);
    for (uint64_t j = 0; j < n; ++j)
        for (uint64_t t = 0; t < per_col; ++t) {
            const bool far = g.below(8) == 0;
            const uint64_t i = far ? g.below(n) : (j + 1 + g.below(band)) % n;
            if (i == j || seen[j].count(i))
                continue;
            const double v = g.sym();
            seen[j].insert(i);
            seen[i].insert(j);
            cols[j].push_back({i, v});
            cols[i].push_back({j, v});
            diag[i] += std::fabs(v);
            diag[j] += std::fabs(v);
        }
    for (uint64_t j = 0; j < n; ++j) {
        cols[j].push_back({j, diag[j]});
        std::sort(cols[j].begin(), cols[j].end());
    }
    return from_columns<I>(static_cast<I>(n), cols);
}

// A pattern of c columns over n rows: column i holds rows near a centre, its
// count drawn from [least, most], rows ascending. Every eleventh column is
// empty.
template <class I>
csc<I> pattern(uint64_t n, uint64_t c, uint64_t most, lcg& g, uint64_t least = 0) {
    std::vector<std::vector<std::pair<uint64_t, double>>> cols(c);
    for (uint64_t i = 0; i < c; ++i) {
        if (i % 11 == 5)
            continue;
        const uint64_t k = least + g.below(most - least + 1);
        const uint64_t centre = g.below(n);
        std::set<uint64_t> rows;
        for (uint64_t t = 0; t < 4 * k && rows.size() < k; ++t)
            rows.insert((centre + g.below(3 * most + 1)) % n);
        for (uint64_t r : rows)
            cols[i].push_back({r, 1.0});
    }
    return from_columns<I>(static_cast<I>(n), cols);
}

// A sparse n-by-c matrix with about `per_col` random entries per column.
template <class I>
csc<I> sparse(uint64_t n, uint64_t c, uint64_t per_col, lcg& g) {
    std::vector<std::vector<std::pair<uint64_t, double>>> cols(c);
    for (uint64_t i = 0; i < c; ++i) {
        std::set<uint64_t> rows;
        for (uint64_t t = 0; t < per_col; ++t)
            rows.insert(g.below(n));
        for (uint64_t r : rows)
            cols[i].push_back({r, g.sym()});
    }
    return from_columns<I>(static_cast<I>(n), cols);
}

// The pattern of X X' (n by n): column c holds the rows of every column of X
// that holds c.
template <class I>
csc<I> product_pattern(const csc<I>& X) {
    std::vector<std::set<uint64_t>> rows(X.m);
    for (I i = 0; i < X.n; ++i)
        for (I p = X.jc[i]; p < X.jc[i + 1]; ++p)
            for (I q = X.jc[i]; q < X.jc[i + 1]; ++q)
                rows[X.ir[p]].insert(X.ir[q]);
    std::vector<std::vector<std::pair<uint64_t, double>>> cols(X.m);
    for (I c = 0; c < X.m; ++c)
        for (uint64_t r : rows[c])
            cols[c].push_back({r, 0.0});
    csc<I> T = from_columns<I>(X.m, cols);
    return T;
}

// The pattern X with its columns reordered by their first rows (empty ones
// last): a banded pattern.
template <class I>
csc<I> by_first_row(const csc<I>& X) {
    std::vector<I> order(X.n);
    for (I i = 0; i < X.n; ++i)
        order[i] = i;
    const auto first = [&](I i) { return X.jc[i + 1] > X.jc[i] ? X.ir[X.jc[i]] : X.m; };
    std::stable_sort(order.begin(), order.end(), [&](I x, I y) { return first(x) < first(y); });
    csc<I> Y;
    Y.m = X.m;
    Y.n = X.n;
    for (I i : order) {
        Y.ir.insert(Y.ir.end(), X.ir.begin() + long(X.jc[i]), X.ir.begin() + long(X.jc[i + 1]));
        Y.jc.push_back(static_cast<I>(Y.ir.size()));
    }
    return Y;
}

inline std::vector<double> values(uint64_t n, lcg& g) {
    std::vector<double> v(n);
    for (double& x : v)
        x = g.sym();
    return v;
}

// FNV-1a over the bytes of the values, and over the indices as 64-bit
// numbers (so that both index types hash alike).
struct hash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t k) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t t = 0; t < k; ++t) {
            h ^= b[t];
            h *= 1099511628211ull;
        }
    }
    void add(const double* v, std::size_t k) { bytes(v, k * sizeof(double)); }
    // Every NaN as one value: which of two NaN operands an addition passes
    // on (and so the sign of a NaN result) is the compiler's choice of
    // operand order, not a property of the computation.
    void add_nan_as_one(const double* v, std::size_t k) {
        for (std::size_t t = 0; t < k; ++t) {
            const double x = std::isnan(v[t]) ? std::numeric_limits<double>::quiet_NaN() : v[t];
            bytes(&x, sizeof x);
        }
    }
    template <class I>
    void add_indices(const I* v, std::size_t k) {
        for (std::size_t t = 0; t < k; ++t) {
            const uint64_t x = static_cast<uint64_t>(v[t]);
            bytes(&x, sizeof x);
        }
    }
};

} // namespace interp_inputs
