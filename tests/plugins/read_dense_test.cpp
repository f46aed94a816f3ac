// read_dense loaded as a plug-in file through the stand-in host.
#include "plugin_util.hpp"
#include "exchange_file_util.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

namespace {

using namespace plug;
using vfile::bytes;

// One call refused by its counts or by the kind of its input. The first row breaks two rules at
// once, no input and two outputs, and expects the output message, which fixes that the output
// count is tested before the input count.
struct count_case {
    const char* what;
    int nlhs;
    int nrhs; // inputs: the path, then numbers
    // True makes the first input the path of a readable file, false makes it the number 1. It has
    // no effect in a row with nrhs 0.
    bool string_input;
    const char* message;
};

TEST(ReadDense, CountAndKindChecksInOrder) {
    const count_case cases[] = {
        {"two outputs, no input", 2, 0, false, "One output required."},
        {"no output, one path", 0, 1, true, "One output required."},
        {"two outputs, one path", 2, 1, true, "One output required."},
        {"one output, no input", 1, 0, false, "One input required."},
        {"one output, two inputs", 1, 2, true, "One input required."},
        {"numeric input", 1, 1, false, "Input not a string."},
    };
    // The file exists and holds two whole values, so a refusal below can come only from the
    // argument checks and not from the open or the read.
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    vfile::put(p, vfile::encode({vfile::magic, 1}));
    for (const count_case& c : cases) {
        std::vector<array> in;
        // For nrhs 2 and string_input true this builds the path followed by the scalar 1, so the
        // call is wrong in its count while its first input is good.
        for (int k = 0; k < c.nrhs; ++k)
            in.push_back(c.string_input && k == 0 ? standin::str(p) : standin::scalar(1));
        call_result r = run("read_dense", c.nlhs, args(in));
        SCOPED_TRACE(c.what);
        expect_refused(r, c.message);
        EXPECT_EQ(r.blocks_left, 0u);
    }
    // Being of char type is not enough: two rows of text and an empty char array get the same
    // message as a number.
    array rows = standin::char_rows({p, p}), none = standin::empty_char();
    expect_refused(run("read_dense", 1, {rows.get()}), "Input not a string.");
    expect_refused(run("read_dense", 1, {none.get()}), "Input not a string.");
}

// The bytes of a file and the column they must come back as. The row count is the file size
// divided by 8, rounded down, so 20 bytes give 2 rows and 7 bytes give a column of 0 rows.
struct file_case {
    const char* what;
    bytes file;
    std::vector<double> column;
};

TEST(ReadDense, EveryWholeValueAsItStands) {
    // A leading magic value gets no special treatment: the file holding magic, 5, 6 returns three
    // rows, and a file without it is read just the same and without a message.
    const file_case cases[] = {
        {"empty file", {}, {}},
        {"7 bytes", bytes(7, 1), {}},
        {"20 bytes: the last 4 are ignored", vfile::cat(vfile::encode({1, 2}), bytes{9, 9, 9, 9}), {1, 2}},
        {"file of the 32-bit writer for (5, 6)", vfile::cat(vfile::magic_le, vfile::encode({5, 6})),
         {vfile::magic, 5, 6}},
        {"no magic at all", vfile::encode({-1, 0.5}), {-1, 0.5}},
    };
    for (const file_case& c : cases) {
        vfile::scratch_dir d;
        const std::string p = d.path("v.dat");
        vfile::put(p, c.file);
        array s = standin::str(p);
        call_result r = run("read_dense", 1, {s.get()});
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(r.messages.empty());
        expect_clean(r);
        // Stops here on a null output, because the lines below look into the array.
        ASSERT_NE(r[0], nullptr);
        EXPECT_EQ(mxGetM(r[0]), c.column.size());
        EXPECT_EQ(mxGetN(r[0]), 1u);
        // Comparing bit patterns is stricter than comparing doubles: it tells 0 from -0 and lets
        // equal NaNs match.
        EXPECT_EQ(vfile::bits(standin::values(r[0])), vfile::bits(c.column));
    }
}

// A file in the other byte order comes back with its bytes still reversed, without a message. The
// value 5 has the bits 0x4014000000000000, so its row must hold 0x0000000000001440.
TEST(ReadDense, ForeignByteOrderIsNotUndone) {
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    const std::vector<double> v = {vfile::magic, 5, 6};
    vfile::put(p, vfile::encode(v, true));
    array s = standin::str(p);
    call_result r = run("read_dense", 1, {s.get()});
    EXPECT_TRUE(r.messages.empty());
    expect_clean(r);
    // The expectation is kept as integers, since the reversed patterns are no longer meaningful as
    // numbers.
    std::vector<uint64_t> want;
    for (double x : v)
        want.push_back(__builtin_bswap64(vfile::bits(x)));
    EXPECT_EQ(vfile::bits(standin::values(r[0])), want);
}

TEST(ReadDense, ReadsBackWhatWriteDenseWrote) {
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    std::vector<double> v;
    // Values spread over exponents from -25 to 24, with a negative sign wherever k is a multiple
    // of 3. k = 0 gives -2^-25 and k = 49 gives 50 * 2^24. All are exact in double, so the round
    // trip has to keep every bit.
    for (int k = 0; k < 1000; ++k)
        v.push_back(std::ldexp(1.0 + k, k % 50 - 25) * (k % 3 ? 1 : -1));
    array a = standin::column(v), s = standin::str(p);
    // The writer takes the column first and the path second, and has to finish before the read
    // below opens the same file.
    expect_clean(run("write_dense", 0, {a.get(), s.get()}));
    call_result r = run("read_dense", 1, {s.get()});
    expect_clean(r);
    std::vector<double> x = standin::values(r[0]);
    // What the writer puts in front of the data is returned along with it: the magic, and in the
    // 64-bit builds also 2.01. The column therefore has 1001 rows for x86 and 1002 otherwise.
    std::vector<double> want = {vfile::magic};
    if (!x86)
        want.push_back(2.01);
    want.insert(want.end(), v.begin(), v.end());
    EXPECT_EQ(vfile::bits(x), vfile::bits(want));
}

// A column of more than 32 MiB, which the 64-bit builds advise to the kernel
// before the read fills it: every value in its place.
TEST(ReadDense, LargeColumnReadsBackInPlace) {
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    // 5 * 2^20 doubles of 8 bytes make 40 MiB, which lies above the 32 MiB bound. Making the
    // column smaller than that would leave this path untested.
    std::vector<double> v(std::size_t(5) << 20);
    // Each value names its own position and is exact in double, so a block that lands in the wrong
    // place or stays unfilled shows up.
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = double(k) + 0.25;
    array a = standin::column(v), s = standin::str(p);
    expect_clean(run("write_dense", 0, {a.get(), s.get()}));
    call_result r = run("read_dense", 1, {s.get()});
    expect_clean(r);
    ASSERT_NE(r[0], nullptr);
    const std::size_t head = x86 ? 1 : 2;
    // The size has to be right before the memcmp, which reads v.size() values after the header;
    // hence an assertion that ends the test.
    ASSERT_EQ(mxGetM(r[0]), v.size() + head);
    const double* x = mxGetPr(r[0]);
    EXPECT_EQ(x[0], vfile::magic);
    EXPECT_EQ(std::memcmp(x + head, v.data(), v.size() * sizeof(double)), 0);
}

TEST(ReadDense, PathsThatCannotBeOpenedAreRefused) {
    vfile::scratch_dir d;
    const std::string plain = d.path("plain");
    vfile::put(plain, vfile::magic_le);
    // Different causes share one message: no such name, a directory, and a path that runs through
    // a plain file. Linux lets a directory be opened read-only, yet the same refusal is expected
    // for it.
    const std::string paths[] = {d.path("missing.dat"), d.dir(), plain + "/v.dat", ""};
    for (const std::string& p : paths) {
        array s = standin::str(p);
        call_result r = run("read_dense", 1, {s.get()});
        expect_refused(r, "Could not open for reading '" + p + "'");
        EXPECT_EQ(r.blocks_left, 0u);
    }
}

// The column is created without set values where the host allows it, so a
// read that delivers less than the file's size promised must hand out
// nothing. A kernel attribute file reports a page but holds a few bytes.
TEST(ReadDense, ShortReadHandsOutNothing) {
    const std::string p = "/sys/devices/system/cpu/online";
    struct stat st;
    // Without the file, or where its reported size is under 64 bytes, there is no dependable gap
    // between the promised and the delivered length, so the test has nothing to provoke.
    if (stat(p.c_str(), &st) != 0 || st.st_size < 64)
        GTEST_SKIP() << "no attribute file that reports more than it holds";
    array s = standin::str(p);
    call_result r = run("read_dense", 1, {s.get()});
    expect_refused(r, "Could not read '" + p + "'");
    EXPECT_EQ(r.blocks_left, 0u);
}

TEST(ReadDense, FileWithoutPermissionIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    vfile::scratch_dir d;
    const std::string p = d.path("locked");
    vfile::put(p, vfile::magic_le);
    // The mode is taken away only after the file has been written, since put needs to open it for
    // writing.
    chmod(p.c_str(), 0);
    array s = standin::str(p);
    expect_refused(run("read_dense", 1, {s.get()}), "Could not open for reading '" + p + "'");
}

TEST(ReadDense, AllocationFailuresAssignNothing) {
    if (x86)
        GTEST_SKIP() << "no allocation fails in the 32-bit build";
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    vfile::put(p, vfile::encode({vfile::magic, 1, 2}));
    array s = standin::str(p);
    // The two requests fail in different ways. Losing the first, for the path, ends as a failed
    // open; losing the second, for the column, ends as exhausted memory. An allocation added ahead
    // of either one would shift these numbers.
    call_options path_fails, column_fails;
    path_fails.fail_alloc_at = 1;
    column_fails.fail_alloc_at = 2;
    expect_refused(run("read_dense", 1, {s.get()}, path_fails), "Could not open for reading ''");
    call_result r = run("read_dense", 1, {s.get()}, column_fails);
    expect_refused(r, "Out of memory.");
    EXPECT_EQ(r.blocks_left, 0u);
}

} // namespace
