// The stand-in host's matrix library, libmx.so: the array operations and the
// tracking allocator, and the host state that every part of the stand-in
// shares (libmex.so records its messages here).
#include "internal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace standin {

// The function-local static is built on first use, so the state is ready even for a caller that
// runs during static initialisation.
host_state& state() {
    static host_state s;
    return s;
}

// The stored text stays as given; the "Warning: " prefix and the newline are added only to the
// echo of a warning, while printed text is echoed unchanged.
void record_message(bool warning, const std::string& text) {
    host_state& s = state();
    s.messages.push_back({warning, text});
    if (s.options.echo) {
        if (warning)
            std::fprintf(stderr, "Warning: %s\n", text.c_str());
        else
            std::fputs(text.c_str(), stderr);
    }
}

} // namespace standin

namespace {

using standin::host_state;
using standin::state;

// Decides whether the next allocation request of `bytes` bytes fails.
bool allocation_fails(std::size_t bytes) {
    // Each call counts as one request, so a host operation must ask exactly once, and before it
    // takes memory. Outside a plug-in call nothing is counted and nothing is made to fail, which
    // leaves the building of inputs unaffected.
    host_state& s = state();
    if (!s.in_call)
        return false;
    // Counting comes before the comparison, which makes the positions 1-based: with
    // fail_alloc_from = 3, requests 1 and 2 pass and request 3 and all later ones fail.
    ++s.allocations;
    const long k = static_cast<long>(s.allocations);
    bool fail = (s.options.fail_alloc_at > 0 && k == s.options.fail_alloc_at) ||
                (s.options.fail_alloc_from > 0 && k >= s.options.fail_alloc_from) ||
                (s.options.fail_above_bytes > 0 && bytes > s.options.fail_above_bytes);
    if (fail)
        ++s.failed;
    return fail;
}

// Takes the memory and enters it in the block table, without consulting the failure settings;
// callers do that first. A request of 0 bytes takes 1 from the C library, since malloc(0) may
// return null and would look like a failure, but it is recorded as 0.
void* raw_block(std::size_t bytes) {
    // Requests the C library cannot meet give no block, as the host's would.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p) {
        host_state& s = state();
        s.blocks[p] = bytes;
        s.held_bytes += bytes;
        s.peak_bytes = std::max(s.peak_bytes, s.held_bytes);
    }
    return p;
}

// Only arrays made during a call are entered in the created set; those built outside one are left
// to their owner.
mxArray* new_array() {
    mxArray* a = new mxArray_tag;
    if (state().in_call)
        state().created.insert(a);
    return a;
}

// Multiplies two counts and saturates at the largest size_t instead of wrapping. With a 64-bit
// size_t, r = 2^33 and k = 2^31 would wrap to 0; here r exceeds (2^64 - 1) / 2^31, so the largest
// value comes back and later size checks refuse it. The test on k also prevents a division by
// zero.
std::size_t checked_count(std::size_t r, std::size_t k) {
    if (k != 0 && r > static_cast<std::size_t>(-1) / k)
        return static_cast<std::size_t>(-1);
    return r * k;
}

// True for a negative count (only the 32-bit binding can pass one).
template <class T> bool negative(T v) {
    // Deciding at compile time keeps a comparison that could never be true out of the unsigned
    // build.
    if constexpr (std::is_signed<T>::value)
        return v < 0;
    else
        return false;
}

// Arrays larger than this are refused as the host refuses what it cannot hold.
constexpr std::size_t max_elements = std::size_t(1) << 31;

} // namespace

// ------------------------------------------------------- host operations

extern "C" {

void* mxMalloc(size_t bytes) {
    if (allocation_fails(bytes))
        return nullptr;
    return raw_block(bytes);
}

void* mxCalloc(size_t count, size_t size) {
    // A product that overflows arrives as the largest size_t, which malloc cannot meet, so the
    // caller gets null rather than a block that is too short.
    std::size_t bytes = checked_count(count, size);
    if (allocation_fails(bytes))
        return nullptr;
    void* p = raw_block(bytes);
    if (p)
        std::memset(p, 0, bytes);
    return p;
}

void* mxRealloc(void* block, size_t bytes) {
    host_state& s = state();
    // An unknown pointer is recorded as a fault and never reaches realloc, where it would be
    // undefined behaviour. This request is not counted as an allocation.
    if (block && s.blocks.find(block) == s.blocks.end()) {
        s.faults.push_back("mxRealloc of a block the allocator does not hold");
        return nullptr;
    }
    if (allocation_fails(bytes))
        return nullptr; // the old block stays valid
    if (!block)
        return raw_block(bytes);
    // Keep the old block in the table when the C library cannot resize it.
    const std::size_t old = s.blocks[block];
    // The entry goes before the call because realloc may move the block and leave the old key
    // stale. The next lines enter the new address, or put the old address and size back when
    // realloc fails.
    s.blocks.erase(block);
    void* p = std::realloc(block, bytes == 0 ? 1 : bytes);
    s.blocks[p ? p : block] = p ? bytes : old;
    if (p) {
        // The total changes only on success: with 150 bytes held, growing a block from 100 to 400
        // gives 450.
        s.held_bytes = s.held_bytes - old + bytes;
        s.peak_bytes = std::max(s.peak_bytes, s.held_bytes);
    }
    return p;
}

void mxFree(void* block) {
    if (!block)
        return;
    host_state& s = state();
    auto it = s.blocks.find(block);
    // A second free of the same block also lands here, because the first removed its entry; it is
    // recorded and std::free is not called.
    if (it == s.blocks.end()) {
        s.faults.push_back("mxFree of a block the allocator does not hold");
        return;
    }
    // The size is read before the erase, which invalidates the iterator.
    s.held_bytes -= it->second;
    s.blocks.erase(it);
    std::free(block);
}

bool mxIsSparse(const mxArray* a) { return a && a->sparse; }
bool mxIsDouble(const mxArray* a) { return a && a->kind == mxArray_tag::k_double; }
bool mxIsComplex(const mxArray* a) { return a && a->complex; }
bool mxIsChar(const mxArray* a) { return a && a->kind == mxArray_tag::k_char; }
bool mxIsCell(const mxArray* a) { return a && a->kind == mxArray_tag::k_cell; }
bool mxIsLogical(const mxArray* a) { return a && a->kind == mxArray_tag::k_logical; }

size_t mxGetM(const mxArray* a) { return a ? a->m : 0; }
size_t mxGetN(const mxArray* a) { return a ? a->n : 0; }

// Single arrays also yield a pointer, so a non-null result does not prove the array is double;
// callers need mxIsDouble for that. Logical, character and cell arrays give null.
double* mxGetPr(const mxArray* a) {
    if (!a || (a->kind != mxArray_tag::k_double && a->kind != mxArray_tag::k_single))
        return nullptr;
    return const_cast<double*>(a->pr.data());
}

mxLogical* mxGetLogicals(const mxArray* a) {
    if (!a || a->kind != mxArray_tag::k_logical)
        return nullptr;
    return const_cast<mxLogical*>(a->lg.data());
}

mwIndex* mxGetIr(const mxArray* a) {
    return (a && a->sparse) ? const_cast<mwIndex*>(a->ir.data()) : nullptr;
}

mwIndex* mxGetJc(const mxArray* a) {
    return (a && a->sparse) ? const_cast<mwIndex*>(a->jc.data()) : nullptr;
}

// The index is zero-based. The element still belongs to the cell array, which destroys it along
// with itself, so callers must not destroy it.
mxArray* mxGetCell(const mxArray* a, mwIndex i) {
    if (!a || a->kind != mxArray_tag::k_cell || negative(i) || static_cast<std::size_t>(i) >= a->cells.size())
        return nullptr;
    return a->cells[static_cast<std::size_t>(i)];
}

// The copy is an allocator block that the caller must release with mxFree, and it counts as one
// allocation request. Its size includes the terminating zero: 5 characters take 6 bytes.
char* mxArrayToString(const mxArray* a) {
    if (!a || a->kind != mxArray_tag::k_char)
        return nullptr;
    if (allocation_fails(a->chars.size() + 1))
        return nullptr;
    char* p = static_cast<char*>(raw_block(a->chars.size() + 1));
    if (p)
        std::memcpy(p, a->chars.c_str(), a->chars.size() + 1);
    return p;
}

mxArray* mxCreateDoubleMatrix(mwSize r, mwSize k, mxComplexity flag) {
    if (negative(r) || negative(k))
        return nullptr;
    std::size_t count = checked_count(static_cast<std::size_t>(r), static_cast<std::size_t>(k));
    // The request is counted even when the size limit then refuses it, whereas a negative
    // dimension is turned away uncounted. A saturated count is above the limit too.
    if (allocation_fails(count) || count > max_elements)
        return nullptr;
    mxArray* a = new_array();
    a->m = static_cast<std::size_t>(r);
    a->n = static_cast<std::size_t>(k);
    a->pr.assign(std::max<std::size_t>(count, 1), 0.0);
    if (flag == mxCOMPLEX) {
        a->complex = true;
        a->pi.assign(std::max<std::size_t>(count, 1), 0.0);
    }
    return a;
}

#ifndef HOST_INDEX32
// Values not set: filled with a marker (a NaN whose payload no computation
// gives) so that tests see any value a plug-in hands out unwritten.
mxArray* mxCreateUninitNumericMatrix(mwSize r, mwSize k, mxClassID c, mxComplexity flag) {
    if (c != mxDOUBLE_CLASS)
        return nullptr;
    // Creation, size checks and request counting are left to mxCreateDoubleMatrix, so the pair
    // makes one request.
    mxArray* a = mxCreateDoubleMatrix(r, k, flag);
    if (a) {
        const uint64_t marker = standin::unset_marker;
        // Copying the bytes sets the exact pattern, NaN payload included, with no floating-point
        // conversion.
        for (double& v : a->pr)
            std::memcpy(&v, &marker, sizeof v);
        for (double& v : a->pi)
            std::memcpy(&v, &marker, sizeof v);
    }
    return a;
}
#endif

mxArray* mxCreateSparse(mwSize r, mwSize k, mwSize nzmax, mxComplexity flag) {
    if (negative(r) || negative(k) || negative(nzmax))
        return nullptr;
    // A capacity of 0 is raised to 1, so the value and row arrays are never empty.
    std::size_t cap = std::max<std::size_t>(static_cast<std::size_t>(nzmax), 1);
    // The column count has its own limit because the column pointers grow with it even when few
    // entries are asked for; no storage grows with the row count.
    if (allocation_fails(cap) || cap > max_elements || static_cast<std::size_t>(k) > max_elements)
        return nullptr;
    mxArray* a = new_array();
    a->sparse = true;
    a->m = static_cast<std::size_t>(r);
    a->n = static_cast<std::size_t>(k);
    a->pr.assign(cap, 0.0);
    if (flag == mxCOMPLEX) {
        a->complex = true;
        a->pi.assign(cap, 0.0);
    }
    a->ir.assign(cap, 0);
    // One pointer per column plus an end pointer, all zero, describe a matrix without entries: 3
    // columns give 4 zeros. The caller fills them in.
    a->jc.assign(static_cast<std::size_t>(k) + 1, 0);
    return a;
}

mxArray* mxCreateSparseLogicalMatrix(mwSize r, mwSize k, mwSize nzmax) {
    if (negative(r) || negative(k) || negative(nzmax))
        return nullptr;
    std::size_t cap = std::max<std::size_t>(static_cast<std::size_t>(nzmax), 1);
    if (allocation_fails(cap) || cap > max_elements || static_cast<std::size_t>(k) > max_elements)
        return nullptr;
    mxArray* a = new_array();
    // Values go into lg and pr stays empty; mxGetPr returns null for this kind, so they are
    // reached through mxGetLogicals.
    a->kind = mxArray_tag::k_logical;
    a->sparse = true;
    a->m = static_cast<std::size_t>(r);
    a->n = static_cast<std::size_t>(k);
    a->lg.assign(cap, 0);
    a->ir.assign(cap, 0);
    a->jc.assign(static_cast<std::size_t>(k) + 1, 0);
    return a;
}

mxArray* mxCreateDoubleScalar(double x) {
    if (allocation_fails(sizeof(double)))
        return nullptr;
    mxArray* a = new_array();
    a->m = a->n = 1;
    a->pr.assign(1, x);
    return a;
}

void mxDestroyArray(mxArray* a) {
    if (!a)
        return;
    // Elements go first, recursively, so nested cell arrays are released whole; the null test
    // above covers cells that were never set.
    for (mxArray* c : a->cells)
        mxDestroyArray(c);
    // Erasing an array that was made outside a call finds no entry and does nothing.
    state().created.erase(a);
    delete a;
}

} // extern "C"

