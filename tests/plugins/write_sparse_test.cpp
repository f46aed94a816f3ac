// write_sparse loaded as a plug-in file: argument checks, the summary line,
// and the compressed-column file compared byte for byte with its layout.
#include "plugin_util.hpp"
#include "exchange_file_util.hpp"

#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

namespace {

using namespace plug;
using standin::triplet;
namespace fs = std::filesystem;
using vfile::bytes;

// The file of a matrix: the magic value, then each value's 8 bytes in
// little-endian order.
bytes matrix_image(const std::vector<double>& values) { return vfile::cat(vfile::magic_le, vfile::encode(values)); }

// GoogleTest builds a new fixture object for each test, so scratch is constructed anew each time,
// and within one test file() names the same target for the plug-in's write and for the checks that
// read it back.
class WriteSparseFiles : public ::testing::Test {
protected:
    vfile::scratch_dir scratch;
    std::string file(const std::string& name = "matrix.bin") const { return scratch.path(name); }
};

// One row of the table. The expected r and layout are written out as literals and not computed
// from entries, so they check the plug-in independently of any code in this test.
struct matrix_case {
    const char* what;
    std::size_t m, n;
    std::vector<triplet> entries;
    // One id per row, so m of them. An entry stored in row i appears in the file as row_ids[i],
    // not as i.
    std::vector<double> row_ids;
    double r;                   // the largest column count
    // n + 1 column starts counted from 0, then one row id per stored entry, then one value per
    // stored entry, all written as doubles. With no columns only the single start 0 remains.
    std::vector<double> layout; // what follows the magic value
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its description
// instead of dumping the bytes of the struct.
void PrintTo(const matrix_case& c, std::ostream* os) { *os << c.what; }

// In the first case the columns hold 2, 0, 3 and 1 entries, which gives the starts 0 2 2 5 6 and
// the largest count 3. The entry at row 1, column 3 is an explicit zero and still counts as
// stored: it adds the id 20 and the value 0.
const matrix_case matrices[] = {
    {"3x4 with an empty column, fullest column 3", 3, 4,
     {{0, 0, 1.5}, {2, 0, -2}, {0, 2, 4}, {1, 2, 5}, {2, 2, 6}, {1, 3, 0}}, {10, 20, 30}, 3,
     {0, 2, 2, 5, 6, /* ids */ 10, 30, 10, 20, 30, 20, /* values */ 1.5, -2, 4, 5, 6, 0}},
    {"no stored entries", 2, 3, {}, {1, 2}, 0, {0, 0, 0, 0}},
    {"m x 0", 4, 0, {}, {1, 2, 3, 4}, 0, {0}},
    {"0 x 0", 0, 0, {}, {}, 0, {0}},
    {"row ids written as they are", 2, 1, {{0, 0, 7}, {1, 0, 8}}, {-0.5, 1e300}, 2, {0, 2, -0.5, 1e300, 7, 8}},
};

class WriteSparseMatrix : public WriteSparseFiles, public ::testing::WithParamInterface<matrix_case> {};

TEST_P(WriteSparseMatrix, FileBytesSummaryAndLargestColumn) {
    const matrix_case& c = GetParam();
    array rows = standin::full(c.m, 1, c.row_ids);
    // Every column id is 9, a number that occurs in none of the expected layouts, so a column id
    // written by mistake would show up in the byte comparison.
    array cols = standin::full(c.n, 1, std::vector<double>(c.n, 9));
    array M = standin::sparse(c.m, c.n, c.entries);
    array path = standin::str(file());
    call_result r = run("write_sparse", 1, {rows.get(), cols.get(), M.get(), path.get()});
    expect_clean(r);
    EXPECT_TRUE(r.warnings().empty());
    // The figure printed as "max row size" is the largest number of entries in a column. The cast
    // to int matters because std::to_string of a double would give 3.000000 where the line has 3.
    EXPECT_EQ(r.prints(), std::vector<std::string>{"Wrote " + std::to_string(c.m) + " x " + std::to_string(c.n) +
                                                   " matrix to " + file() + ", max row size = " +
                                                   std::to_string(int(c.r)) + "\n"});
    // ASSERT ends the test here when the slot is empty, so the next line is not handed a null
    // pointer.
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::values(r[0]), std::vector<double>{c.r});
    EXPECT_EQ(vfile::get(file()), matrix_image(c.layout));
}

INSTANTIATE_TEST_SUITE_P(Table, WriteSparseMatrix, ::testing::ValuesIn(matrices), case_name());

TEST_F(WriteSparseFiles, ColumnIdsDoNotReachTheFileAndAnOlderFileIsReplaced) {
    {
        // The inner block closes and flushes this stream before the plug-in opens the same path.
        // The old content is much longer than the seven doubles that follow the magic value in the
        // new file, so writing without truncation would leave a tail of x characters.
        std::ofstream old(file(), std::ios::binary);
        old << std::string(1000, 'x');
    }
    array rows = standin::column({1, 2});
    // Column 0 holds 3 in row 1 and column 1 holds 4 in row 0. With row ids 1 and 2 that gives
    // starts 0 1 2, ids 2 1 and values 3 4.
    array M = standin::sparse(2, 2, {{1, 0, 3}, {0, 1, 4}});
    array path = standin::str(file());
    bytes first;
    // The two passes differ in the column ids alone. The second also overwrites the file left by
    // the first.
    for (double v : {0.0, -7.0}) {
        array cols = standin::column({v, v});
        call_result r = run("write_sparse", 1, {rows.get(), cols.get(), M.get(), path.get()});
        expect_clean(r);
        bytes now = vfile::get(file());
        EXPECT_EQ(now, matrix_image({0, 1, 2, 2, 1, 3, 4}));
        // Empty on the first pass, when there is nothing to compare with yet.
        if (!first.empty()) {
            EXPECT_EQ(now, first);
        }
        first = now;
    }
}

// A signalling NaN among the row ids and the values reaches the file with
// its bits (a copy through the x87's floating loads would quiet it).
TEST_F(WriteSparseFiles, SignallingNansKeepTheirBits) {
    // In both patterns the exponent is all ones and the top fraction bit is clear, which marks a
    // signalling NaN. The low fraction bits must stay nonzero, or the pattern would mean infinity.
    // The second also has its sign bit set.
    const uint64_t id_nan = 0x7FF0000000000001ull, value_nan = 0xFFF0000000000ABCull;
    array rows = standin::column({0, 2}), cols = standin::column({9});
    // The zero at row 1 is a placeholder that occupies the second stored slot, which the memcpy to
    // index 1 below then overwrites.
    array M = standin::sparse(2, 1, {{0, 0, 7}, {1, 0, 0}});
    // set as bits in the host's arrays, past any copy in this test
    std::memcpy(mxGetPr(rows.get()), &id_nan, sizeof id_nan);
    std::memcpy(mxGetPr(M.get()) + 1, &value_nan, sizeof value_nan);
    array path = standin::str(file());
    call_result r = run("write_sparse", 1, {rows.get(), cols.get(), M.get(), path.get()});
    expect_clean(r);
    // starts 0 2, ids (NaN) 2, values 7 (NaN): the NaNs' bits put in place
    // of the zeros
    bytes want = matrix_image({0, 2, 0, 2, 7, 0});
    // from_end counts doubles back from the end, 1 being the last, so the length of the magic
    // value is not needed. Of the six doubles 0 2 0 2 7 0, position 4 is the first row id and
    // position 1 the last value. The bytes go in lowest first, matching the file's order.
    auto put = [&](std::size_t from_end, uint64_t u) {
        for (int b = 0; b < 8; ++b)
            want[want.size() - 8 * from_end + std::size_t(b)] = static_cast<unsigned char>(u >> (8 * b));
    };
    put(4, id_nan);
    put(1, value_nan);
    EXPECT_EQ(vfile::get(file()), want);
}

TEST_F(WriteSparseFiles, LargeMatrixTakesOneBufferForStartsAndIds) {
    // More columns than entries, more entries than columns, and both beyond
    // the pieces in which starts and ids are converted.
    const std::pair<std::size_t, std::size_t> shapes[] = {{400, 0}, {400, 5}, {70000, 2}};
    for (const auto& [n, per] : shapes) {
        const std::size_t m = 10;
        std::vector<triplet> e;
        std::vector<double> ids(m), layout, rows_out, vals;
        for (std::size_t i = 0; i < m; ++i)
            ids[i] = 100.0 + double(i);
        for (std::size_t j = 0; j < n; ++j) {
            // Every column holds exactly per entries, so column j starts at j * per. For per = 5
            // the starts run 0, 5, 10 and so on.
            layout.push_back(double(j * per));
            for (std::size_t k = 0; k < per; ++k) {
                // Steps of 2 modulo 10 give distinct rows for up to five entries, so no position
                // repeats. They need not ascend: column 9 with per = 5 gets rows 9, 1, 3, 5, 7.
                const std::size_t i = (j + 2 * k) % m;
                // Multiples of 0.125 of this size are exact in a double, and the entries of one
                // column all differ, so a swapped pair would be noticed.
                e.push_back({i, j, double(j) + 0.125 * double(k)});
            }
        }
        layout.push_back(double(n * per));
        array M = standin::sparse(m, n, e);
        // The expected ids and values are read back from the built matrix, because the file
        // follows its stored order and the order in which e was filled may differ from that.
        standin::csc s = standin::read_sparse(M.get());
        for (std::size_t p = 0; p < s.ir.size(); ++p) {
            rows_out.push_back(ids[s.ir[p]]);
            vals.push_back(s.pr[p]);
        }
        layout.insert(layout.end(), rows_out.begin(), rows_out.end());
        layout.insert(layout.end(), vals.begin(), vals.end());
        array rows = standin::column(ids), cols = standin::full(n, 1), path = standin::str(file());
        // The output block (the second allocation, for the larger file; it
        // also serves as the scratch buffer) only saves time: without it
        // the scratch buffer of its own is taken, and the file is the same.
        for (long fail : {0, 2}) {
            // A pass with fail at 0 forces no failure and runs for every shape. The forced failure
            // is tried only outside the 32-bit build and only when there are entries.
            if (fail && (x86 || per == 0))
                continue;
            call_options o;
            o.fail_alloc_at = fail;
            call_result r = run("write_sparse", 1, {rows.get(), cols.get(), M.get(), path.get()}, o);
            expect_clean(r);
            // Confirms that the forced failure really happened. Without this, a run that never
            // reached a second allocation would pass as well.
            EXPECT_EQ(r.failed_allocations, fail ? 1u : 0u);
            EXPECT_TRUE(r.warnings().empty());
            EXPECT_EQ(standin::values(r[0]), std::vector<double>{double(per)});
            EXPECT_EQ(vfile::get(file()), matrix_image(layout)) << per << " " << fail;
        }
    }
}

TEST_F(WriteSparseFiles, NoOutputRequestedStillFillsTheFirstSlot) {
    array rows = standin::column({1}), cols = standin::column({1});
    array M = standin::sparse(1, 1, {{0, 0, 2}}), path = standin::str(file());
    // Zero outputs are requested here, yet MATLAB lets a MEX function fill the first output slot
    // in that case and takes it as ans. The single entry makes the largest column count 1.
    call_result r = run("write_sparse", 0, {rows.get(), cols.get(), M.get(), path.get()});
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::values(r[0]), std::vector<double>{1});
}

// ------------------------------------------------------------ refusals

struct refusal {
    const char* what;
    // A function rather than ready arrays, because the table is built before any fixture exists
    // and the scratch path is known only inside the test. Each call makes fresh inputs.
    std::function<std::vector<array>(const std::string& path)> inputs;
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

// A 3x2 matrix with row ids (3x1) and column ids (2x1).
std::vector<array> good(const std::string& path) {
    std::vector<array> v;
    v.push_back(standin::column({1, 2, 3}));
    v.push_back(standin::column({1, 2}));
    v.push_back(standin::sparse(3, 2, {{0, 0, 1}, {2, 1, 2}}));
    v.push_back(standin::str(path));
    return v;
}

// Replaces input k, counted from 0, in an otherwise valid set. make runs when the test asks for
// its inputs, not while the table is being built.
std::function<std::vector<array>(const std::string&)> with(std::size_t k, std::function<array()> make) {
    return [k, make](const std::string& p) {
        std::vector<array> v = good(p);
        v[k] = make();
        return v;
    };
}

// Cases with two faults at once fix the order of the checks: the number of inputs comes before
// their kinds, and an earlier input is reported before a later one. Changing that order in the
// plug-in changes which message these cases expect.
const refusal refusals[] = {
    {"three inputs", [](const std::string& p) { auto v = good(p); v.pop_back(); return v; }, "Four inputs required."},
    {"five inputs", [](const std::string& p) { auto v = good(p); v.push_back(standin::scalar(1)); return v; },
     "Four inputs required."},
    {"three inputs of the wrong kind", [](const std::string& p) {
         auto v = good(p); v.pop_back(); v[0] = standin::str("x"); return v; }, "Four inputs required."},
    {"sparse row ids", with(0, [] { return standin::sparse(3, 1, {}); }), "First input not a full, double, real array."},
    {"complex row ids", with(0, [] { return standin::full_complex(3, 1); }),
     "First input not a full, double, real array."},
    {"single column ids, and a full matrix", [](const std::string& p) {
         auto v = good(p); v[1] = standin::full_single(2, 1); v[2] = standin::full(3, 2); return v; },
     "Second input not a full, double, real array."},
    {"full matrix", with(2, [] { return standin::full(3, 2); }), "Third input not a sparse, double, real matrix."},
    {"logical matrix", with(2, [] { return standin::sparse_logical(3, 2, {}); }),
     "Third input not a sparse, double, real matrix."},
    {"complex matrix", with(2, [] { return standin::sparse_complex(3, 2, {}); }),
     "Third input not a sparse, double, real matrix."},
    {"path a number", with(3, [] { return standin::scalar(1); }), "Fourth input not a string."},
    {"path of two rows", with(3, [] { return standin::char_rows({"ab", "cd"}); }), "Fourth input not a string."},
    {"path 0x0", with(3, [] { return standin::empty_char(); }), "Fourth input not a string."},
    {"row ids as a row", with(0, [] { return standin::full(1, 3, {1, 2, 3}); }), "First input wrongly sized."},
    {"row ids too short, and column ids too", [](const std::string& p) {
         auto v = good(p); v[0] = standin::column({1, 2}); v[1] = standin::column({1}); return v; },
     "First input wrongly sized."},
    {"column ids n x 2", with(1, [] { return standin::full(2, 2); }), "Second input wrongly sized."},
    {"column ids too long", with(1, [] { return standin::column({1, 2, 3}); }), "Second input wrongly sized."},
};

class WriteSparseRefusal : public WriteSparseFiles, public ::testing::WithParamInterface<refusal> {};

TEST_P(WriteSparseRefusal, OneWarningNoOutputNoFile) {
    const refusal& c = GetParam();
    std::vector<array> in = c.inputs(file());
    call_result r = run("write_sparse", 1, args(in));
    expect_refused(r, c.message);
    EXPECT_EQ(r.blocks_left, 0u);
    // A refused call must not leave even an empty file behind, so the arguments have to be checked
    // before the target is opened.
    EXPECT_FALSE(fs::exists(file()));
}

INSTANTIATE_TEST_SUITE_P(Table, WriteSparseRefusal, ::testing::ValuesIn(refusals), case_name());

// ------------------------------------------------- paths and failed writes

TEST_F(WriteSparseFiles, PathsThatCannotBeOpenedAreRefusedNamingThePath) {
    fs::create_directory(file("locked"));
    // Read and execute without write: the directory can be searched, but no new file can be
    // created in it.
    fs::permissions(file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<std::string> paths = {file("missing/matrix.bin"), scratch.dir(), ""};
    if (geteuid() != 0) // the superuser writes regardless of permissions
        paths.push_back(file("locked/matrix.bin"));
    for (const std::string& p : paths) {
        std::vector<array> in = good(p);
        call_result r = run("write_sparse", 1, args(in));
        expect_refused(r, "Could not open for writing '" + p + "'");
        EXPECT_EQ(r.blocks_left, 0u);
    }
    // A missing parent directory is an error for the caller and is not created on the way.
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_FALSE(fs::exists(file("locked/matrix.bin")));
}

TEST_F(WriteSparseFiles, PathTheHostCannotConvertIsRefused) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    std::vector<array> in = good(file());
    call_options o;
    o.fail_alloc_at = 1; // the path string
    call_result r = run("write_sparse", 1, args(in), o);
    // The quotes are empty because the conversion failed and left no path text to name.
    expect_refused(r, "Could not open for writing ''");
    EXPECT_EQ(r.blocks_left, 0u);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(WriteSparseFiles, FullDiskIsReportedWithoutSummaryOrOutput) {
    // Small files fail when flushed at the close, those larger than any
    // output block in a write.
    for (std::size_t n : {2, 100000}) {
        std::vector<triplet> e;
        for (std::size_t j = 0; j < n; ++j)
            e.push_back({j % 3, j, 1.0});
        array rows = standin::column({1, 2, 3}), cols = standin::full(n, 1);
        // On Linux /dev/full opens normally and fails every write with "no space left". The error
        // is therefore the one for writing, not the one for opening. With n = 2 only seven doubles
        // follow the magic value, with n = 100000 there are 300001.
        array M = standin::sparse(3, n, e), path = standin::str("/dev/full");
        call_result r = run("write_sparse", 1, {rows.get(), cols.get(), M.get(), path.get()});
        expect_refused(r, "Could not write '/dev/full'");
        EXPECT_EQ(r.blocks_left, 0u);
    }
}

TEST_F(WriteSparseFiles, AllocationFailures) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    // Allocations in order: the path string, the buffer of max(nnz, n+1)
    // doubles, the output (a file this small keeps the stream's own buffer).
    const std::string summary = "Wrote 3 x 2 matrix to " + file() + ", max row size = 1\n";
    // Here nnz is 2 and n + 1 is 3, so the buffer takes 3 doubles, the 24 bytes in the first
    // message, which is printed and not raised as a warning. When the third allocation fails the
    // file has already been written, so the summary appears before the warning.
    struct { long at; std::vector<std::string> prints, warnings; } cases[] = {
        {2, {"Failed to allocate 24 bytes\n"}, {}},
        {3, {summary}, {"Out of memory."}},
    };
    for (const auto& c : cases) {
        std::vector<array> in = good(file());
        call_options o;
        o.fail_alloc_at = c.at;
        call_result r = run("write_sparse", 1, args(in), o);
        EXPECT_EQ(r.prints(), c.prints) << c.at;
        EXPECT_EQ(r.warnings(), c.warnings) << c.at;
        // Neither failure may leave an output, even in the second case, where the summary has been
        // printed.
        EXPECT_EQ(r[0], nullptr) << c.at;
        expect_clean(r);
    }
}

} // namespace
