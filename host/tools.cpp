// The stand-in host's tools for tests and drivers: builders of input arrays,
// readers of results, and the call of a plug-in file the way a host makes it.
// They are part of libmx.so, beside the host state they read.
#include "internal.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace standin {

namespace {

// The value storage stays empty here; each builder fills the vectors that its kind needs.
array make(mxArray_tag::kind_t kind, std::size_t m, std::size_t n) {
    array a(new mxArray_tag);
    a->kind = kind;
    a->m = m;
    a->n = n;
    return a;
}

// The list is taken by value, so sorting leaves the caller's order alone and entries may be given
// in any order.
array make_sparse(mxArray_tag::kind_t kind, bool complex, std::size_t m, std::size_t n,
                  std::vector<triplet> e) {
    // Column first, then row, is the order compressed columns need, and it also puts equal
    // positions side by side, so the check below only compares neighbours.
    std::sort(e.begin(), e.end(), [](const triplet& x, const triplet& y) {
        return x.col != y.col ? x.col < y.col : x.row < y.row;
    });
    for (std::size_t t = 0; t < e.size(); ++t) {
        if (e[t].row >= m || e[t].col >= n)
            throw std::invalid_argument("sparse entry out of range");
        if (t > 0 && e[t].row == e[t - 1].row && e[t].col == e[t - 1].col)
            throw std::invalid_argument("sparse entry given twice");
    }
    array a = make(kind, m, n);
    a->sparse = true;
    a->complex = complex;
    // With no entries the arrays still get one slot, so their length is not the entry count; that
    // count is jc[n].
    std::size_t cap = std::max<std::size_t>(e.size(), 1);
    a->ir.assign(cap, 0);
    a->jc.assign(n + 1, 0);
    if (kind == mxArray_tag::k_logical)
        a->lg.assign(cap, 0);
    else
        a->pr.assign(cap, 0.0);
    // A triplet brings a real value only, so every imaginary part is 1.
    if (complex)
        a->pi.assign(cap, 1.0);
    for (std::size_t t = 0; t < e.size(); ++t) {
        a->ir[t] = static_cast<mwIndex>(e[t].row);
        // The triplet's value is not read for a logical array: an entry counts as true by being
        // listed.
        if (kind == mxArray_tag::k_logical)
            a->lg[t] = 1;
        else
            a->pr[t] = e[t].value;
        // Counts go one place to the right, so that the running sum below turns them into column
        // starts. For n = 3 and entries in columns 0, 0 and 2, jc is 0 2 0 1 here and 0 2 2 3
        // after the sum.
        a->jc[e[t].col + 1]++;
    }
    for (std::size_t j = 0; j < n; ++j)
        a->jc[j + 1] += a->jc[j];
    return a;
}

} // namespace

array full(std::size_t r, std::size_t k, const std::vector<double>& v) {
    array a = make(mxArray_tag::k_double, r, k);
    std::size_t count = r * k;
    // An empty v asks for zeros; otherwise the count must match exactly, 6 values for 2 by 3.
    if (!v.empty() && v.size() != count)
        throw std::invalid_argument("full: wrong number of values");
    a->pr.assign(std::max<std::size_t>(count, 1), 0.0);
    std::copy(v.begin(), v.end(), a->pr.begin());
    return a;
}

array column(const std::vector<double>& v) { return full(v.size(), 1, v); }

array scalar(double x) { return full(1, 1, {x}); }

array full_complex(std::size_t r, std::size_t k, const std::vector<double>& re) {
    array a = full(r, k, re);
    a->complex = true;
    // Sized from pr rather than r * k, so both parts keep the same length when the array is empty
    // and pr holds its one spare element.
    a->pi.assign(a->pr.size(), 1.0);
    return a;
}

array full_single(std::size_t r, std::size_t k) {
    array a = full(r, k);
    // Only the kind changes: the zeros stay in pr as doubles, and values() refuses the array.
    a->kind = mxArray_tag::k_single;
    return a;
}

array sparse(std::size_t m, std::size_t n, const std::vector<triplet>& e) {
    return make_sparse(mxArray_tag::k_double, false, m, n, e);
}

// v is column by column: with m = 2, row 1 of column 2 is v[5]. A v that is too short throws from
// at(). Zeros are dropped, while a NaN is kept because it compares unequal to 0.
array sparse_from_dense(std::size_t m, std::size_t n, const std::vector<double>& v) {
    std::vector<triplet> e;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < m; ++i)
            if (v.at(j * m + i) != 0.0)
                e.push_back({i, j, v[j * m + i]});
    return sparse(m, n, e);
}

array sparse_complex(std::size_t m, std::size_t n, const std::vector<triplet>& e) {
    return make_sparse(mxArray_tag::k_double, true, m, n, e);
}

array sparse_logical(std::size_t m, std::size_t n, const std::vector<triplet>& e) {
    return make_sparse(mxArray_tag::k_logical, false, m, n, e);
}

array char_rows(const std::vector<std::string>& rows) {
    std::size_t cols = rows.empty() ? 0 : rows[0].size();
    array a = make(mxArray_tag::k_char, rows.size(), cols);
    // Characters are stored column by column across the rows: "ab" and "cd" become a c b d.
    for (std::size_t j = 0; j < cols; ++j)
        for (const std::string& r : rows) {
            if (r.size() != cols)
                throw std::invalid_argument("char_rows: rows of unequal length");
            a->chars.push_back(r[j]);
        }
    return a;
}

// An empty text gives a 1 by 0 array, unlike the 0 by 0 one of empty_char.
array str(const std::string& text) { return char_rows({text}); }

array empty_char() { return make(mxArray_tag::k_char, 0, 0); }

array cell(std::vector<array> elements) {
    array a = make(mxArray_tag::k_cell, 1, elements.size());
    // release() hands each element over to the cell array, leaving the handles in the vector
    // empty.
    for (array& e : elements)
        a->cells.push_back(e.release());
    return a;
}

csc read_sparse(const mxArray* a) {
    if (!a || !a->sparse)
        throw std::invalid_argument("read_sparse: not a sparse array");
    csc c;
    c.m = a->m;
    c.n = a->n;
    for (std::size_t j = 0; j <= a->n; ++j)
        c.jc.push_back(static_cast<std::size_t>(a->jc[j]));
    // The last column start is the number of entries, so a spare slot in ir and the values is
    // never read as one.
    std::size_t nnz = c.jc.back();
    for (std::size_t t = 0; t < nnz; ++t) {
        c.ir.push_back(static_cast<std::size_t>(a->ir[t]));
        if (a->kind == mxArray_tag::k_logical)
            c.lg.push_back(a->lg[t]);
        else
            c.pr.push_back(a->pr[t]);
    }
    return c;
}

std::vector<double> values(const mxArray* a) {
    if (!a || a->sparse || a->kind != mxArray_tag::k_double)
        throw std::invalid_argument("values: not a full double array");
    // The end comes from m * n, not from pr.size(), which is 1 for an empty array built by full.
    return std::vector<double>(a->pr.begin(), a->pr.begin() + static_cast<long>(a->m * a->n));
}

std::vector<double> dense(const mxArray* a) {
    if (a && a->sparse) {
        csc c = read_sparse(a);
        std::vector<double> d(c.m * c.n, 0.0);
        for (std::size_t j = 0; j < c.n; ++j)
            for (std::size_t t = c.jc[j]; t < c.jc[j + 1]; ++t)
                d[j * c.m + c.ir[t]] = c.pr.empty() ? c.lg[t] : c.pr[t];
        return d;
    }
    // A null pointer also ends up here and is rejected by values().
    return values(a);
}

std::vector<std::string> call_result::warnings() const {
    std::vector<std::string> w;
    for (const message& m : messages)
        if (m.warning)
            w.push_back(m.text);
    return w;
}

std::vector<std::string> call_result::prints() const {
    std::vector<std::string> p;
    for (const message& m : messages)
        if (!m.warning)
            p.push_back(m.text);
    return p;
}

std::string call_result::warning() const {
    std::string all;
    for (const std::string& w : warnings())
        all += (all.empty() ? "" : " | ") + w;
    return all;
}

namespace {

using entry_point = void (*)(int, mxArray**, int, const mxArray**);

entry_point load(const std::string& path) {
    // Each path is opened once per process, and later calls reuse the entry point. Failures are
    // not remembered, so a later call tries again.
    static std::map<std::string, entry_point> loaded;
    auto it = loaded.find(path);
    if (it != loaded.end())
        return it->second;
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a call; RTLD_LOCAL
    // keeps one plug-in's symbols from resolving those of the next.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    void* f = dlvsym(h, "mexFunction", "MEX");
    if (!f)
        throw std::runtime_error(path + " has no mexFunction under version MEX");
    entry_point e = reinterpret_cast<entry_point>(f);
    loaded[path] = e;
    return e;
}

} // namespace

call_result call(const std::string& path, int nlhs, const std::vector<const mxArray*>& inputs,
                 const call_options& options) {
    // Loading comes first, so a file that cannot be loaded throws before the host state is
    // touched.
    entry_point f = load(path);
    host_state& s = state();
    // This snapshot tells the blocks held before the call from those the plug-in leaves behind.
    std::unordered_map<void*, std::size_t> before = s.blocks;
    s.created.clear();
    s.messages.clear();
    s.faults.clear();
    s.options = options;
    s.allocations = 0;
    s.failed = 0;

    // Even with nlhs = 0 there is one output slot, so a plug-in may still set plhs[0].
    int slots = options.slots > 0 ? options.slots : std::max(nlhs, 1);
    std::vector<mxArray*> plhs(static_cast<std::size_t>(slots), nullptr);
    // The plug-in gets a copy of the pointer list, so writing to prhs cannot disturb inputs, which
    // is searched again below.
    std::vector<const mxArray*> prhs(inputs);
    const std::size_t held_before = s.held_bytes;
    // The peak restarts from what is already held: with 1000 bytes held before and a peak of 1600,
    // the result reports 600.
    s.peak_bytes = held_before;
    s.in_call = true;
    f(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.empty() ? nullptr : prhs.data());
    s.in_call = false;

    call_result r;
    r.peak_bytes = s.peak_bytes - held_before;
    for (mxArray* a : plhs) {
        // Storing one new array in two slots also lands here the second time, because the first
        // slot has taken it out of created.
        if (a && s.created.count(a) == 0 && a != nullptr) {
            bool is_input = std::find(inputs.begin(), inputs.end(), a) != inputs.end();
            s.faults.push_back(is_input ? "an input stored in an output slot"
                                        : "an array the call did not create stored in an output slot");
            // The slot is cleared so that the result does not take ownership of an array that
            // belongs elsewhere.
            a = nullptr;
        }
        // What remains in created after this loop is exactly what the call made but did not
        // return.
        if (a)
            s.created.erase(a);
        r.out.emplace_back(a);
    }
    // What the call created and stored nowhere, the host destroys.
    r.arrays_left = s.created.size();
    // The loop runs over a copy, so it does not matter whether destroying an array changes the
    // set.
    for (mxArray* a : std::vector<mxArray*>(s.created.begin(), s.created.end()))
        mxDestroyArray(a);
    s.created.clear();
    // Blocks the call obtained and still holds, the host reclaims.
    std::vector<void*> left;
    // The addresses are gathered first, because freeing while walking the map could invalidate the
    // iterator.
    for (const auto& b : s.blocks)
        if (before.find(b.first) == before.end())
            left.push_back(b.first);
    for (void* p : left) {
        // The size has to be read before the block is freed.
        r.bytes_left += s.blocks[p];
        mxFree(p);
    }
    r.blocks_left = left.size();
    r.messages = std::move(s.messages);
    r.faults = std::move(s.faults);
    r.allocations = s.allocations;
    r.failed_allocations = s.failed;
    // A moved-from vector has no guaranteed content, so both lists are cleared explicitly.
    s.messages.clear();
    s.faults.clear();
    // Options hold for one call only; host functions used between calls see the defaults.
    s.options = call_options{};
    return r;
}

std::size_t live_blocks() { return state().blocks.size(); }

// Bytes held at the last reset; peak_bytes() reports the growth above it.
static std::size_t peak_base = 0;

void reset_peak_bytes() {
    peak_base = state().held_bytes;
    state().peak_bytes = peak_base;
}

std::size_t peak_bytes() { return state().peak_bytes - peak_base; }

std::vector<message> take_messages() {
    std::vector<message> m = std::move(state().messages);
    state().messages.clear();
    return m;
}

} // namespace standin
