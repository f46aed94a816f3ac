// The stand-in host: our own small implementation of the host operations the
// plug-ins call, with the tools that tests and drivers need to build input
// arrays, call a plug-in file the way a host would, and see what it did.
// It is built as the host's libraries libmx.so (arrays, allocator, these
// tools and the state they read) and libmex.so (messages), with libmat.so
// beside them; programs that test kernels alone link a static copy.
#pragma once

#include "mex_api.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace standin {

using index = mwIndex;

// The bit pattern of every value of an array created without set values
// (a quiet NaN with a payload no arithmetic produces).
constexpr uint64_t unset_marker = 0x7FFBADC0FFEE0000ull;

// ---------------------------------------------------------------- arrays

struct array_deleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
// An array owned by the caller (a test or a driver), destroyed with it.
using array = std::unique_ptr<mxArray, array_deleter>;

struct triplet {
    std::size_t row;
    std::size_t col;
    double value;
};

// Full real double r-by-k array, values column by column (zeros when empty).
array full(std::size_t r, std::size_t k, const std::vector<double>& values = {});
// Column vector and 1-by-1 array.
array column(const std::vector<double>& values);
array scalar(double x);
// Full complex double array (imaginary parts all 1).
array full_complex(std::size_t r, std::size_t k, const std::vector<double>& re = {});
// Full single-precision array: not double.
array full_single(std::size_t r, std::size_t k);
// Real sparse double m-by-n array from entries in any order; entries with
// equal (row, col) are refused by an exception. Stored zeros are kept.
array sparse(std::size_t m, std::size_t n, const std::vector<triplet>& entries);
// Sparse from a full column-major matrix: stores its nonzeros only.
array sparse_from_dense(std::size_t m, std::size_t n, const std::vector<double>& values);
// Complex sparse (imaginary parts all 1) and logical sparse (values true).
array sparse_complex(std::size_t m, std::size_t n, const std::vector<triplet>& entries);
array sparse_logical(std::size_t m, std::size_t n, const std::vector<triplet>& entries);
// Character array of `rows` rows, each the given text (all of one length).
array char_rows(const std::vector<std::string>& rows);
array str(const std::string& text);
// Empty 0-by-0 character array.
array empty_char();
// Cell array 1-by-k taking ownership of its elements.
array cell(std::vector<array> elements);

// Readers for results.
struct csc {
    std::size_t m = 0, n = 0;
    std::vector<std::size_t> jc, ir;
    std::vector<double> pr;        // empty for logical arrays
    std::vector<unsigned char> lg; // logical values, empty otherwise
};
csc read_sparse(const mxArray* a);
// Values of a full double array, column by column.
std::vector<double> values(const mxArray* a);
// Column-major dense copy of a full or sparse double array.
std::vector<double> dense(const mxArray* a);

// ----------------------------------------------------------------- calls

struct message {
    bool warning; // mexWarnMsgTxt when true, mexPrintf otherwise
    std::string text;
};

struct call_options {
    // Fail the k-th allocation of the call (1-based; 0: none). Allocations
    // are mxMalloc, mxCalloc, mxRealloc, mxArrayToString and every array
    // creation.
    long fail_alloc_at = 0;
    // Fail every allocation from the k-th on (0: none).
    long fail_alloc_from = 0;
    // Fail every single request larger than this many bytes (0: none).
    std::size_t fail_above_bytes = 0;
    // Number of output slots handed over; 0 means max(nlhs, 1), the host's rule.
    int slots = 0;
    // Echo messages to stderr as they come (for debugging).
    bool echo = false;
};

struct call_result {
    std::vector<array> out;        // the output slots; null where unassigned
    std::vector<message> messages; // in order of issue
    std::size_t allocations = 0;   // allocation requests made during the call
    std::size_t failed_allocations = 0;
    std::size_t blocks_left = 0;   // mxMalloc blocks still held at return
    std::size_t bytes_left = 0;
    std::size_t peak_bytes = 0;    // most bytes of mxMalloc blocks held at once, above those held before
    std::size_t arrays_left = 0;   // arrays created but stored in no slot
    std::vector<std::string> faults; // misuse seen: bad free, foreign pointer...

    std::vector<std::string> warnings() const;
    std::vector<std::string> prints() const;
    // The one warning of a refused call, or "" when there is none; several
    // warnings are joined by " | ".
    std::string warning() const;
    const mxArray* operator[](std::size_t k) const { return out.at(k).get(); }
};

// Loads (once) the plug-in file at `path`, looks up `mexFunction` under the
// symbol version MEX and calls it with the inputs. Throws std::runtime_error
// when the file cannot be loaded or has no such entry point.
call_result call(const std::string& path, int nlhs, const std::vector<const mxArray*>& inputs,
                 const call_options& options = {});

// Blocks held from the allocator right now (outside a call: since start-up).
std::size_t live_blocks();

// Most bytes of allocator blocks held at once since the last reset_peak_bytes,
// above those held at that reset (for kernels run directly).
void reset_peak_bytes();
std::size_t peak_bytes();

// The messages given outside any call (by kernels run directly), in order;
// the record is cleared.
std::vector<message> take_messages();

} // namespace standin
