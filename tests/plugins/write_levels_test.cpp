// write_levels loaded as a plug-in file: argument checks, the level sequence
// rules, and the stream file compared byte for byte with its layout.
#include "plugin_util.hpp"
#include "exchange_file_util.hpp"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace {

using namespace plug;
namespace fs = std::filesystem;
using vfile::bytes;

// Serves, like inf below, as a level number that must be refused, not as matrix data.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A 1-by-k cell array of the given arrays.
template <class... A>
array cellv(A... a) {
    // The fold runs left to right, so cell k holds argument k. With no arguments it does nothing
    // and the result is an empty cell array, which NoLevels uses.
    std::vector<array> v;
    (v.push_back(std::move(a)), ...);
    return standin::cell(std::move(v));
}

// The file a stream of (id, value) pairs gives: the magic value, then the pairs.
bytes stream_image(const std::vector<double>& pairs) { return vfile::cat(vfile::magic_le, vfile::encode(pairs)); }

// A scratch directory per test.
class WriteLevelsFiles : public ::testing::Test {
protected:
    vfile::scratch_dir scratch;
    // The name is only joined to the directory; nothing is created, so tests can check whether the
    // plug-in made the file.
    std::string file(const std::string& name = "levels.bin") const { return scratch.path(name); }
};

// Level 1: 3x3 with columns {rows 0, 2}, {}, {row 1}; ids 10, 20, 30.
// Level 2: 2x2 with columns {row 1}, {rows 0, 1}; ids 100, 200 as a row.
struct levels_inputs {
    // Each id vector needs one id per row of the matrix in the same cell, here 3 and 2.
    array ids = cellv(standin::column({10, 20, 30}), standin::full(1, 2, {100, 200}));
    array mats = cellv(standin::sparse(3, 3, {{0, 0, 1.5}, {2, 0, -2}, {1, 2, 4}}),
                                standin::sparse(2, 2, {{1, 0, 7}, {0, 1, 8}, {1, 1, 9}}));
};

// Pairs of each column of the two levels.
const std::vector<double> L1C0 = {10, 1.5, 30, -2}, L1C2 = {20, 4}, L2C0 = {200, 7}, L2C1 = {100, 8, 200, 9};

// Joins the column lists in the order in which a sequence visits them, which is the order of the
// pairs in the file.
std::vector<double> cat(std::initializer_list<std::vector<double>> parts) {
    std::vector<double> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Each use of a level takes the next column of that level's matrix and writes an (id, value) pair
// for each stored entry. With C levels, C+1 writes nothing and takes no column, and other numbers
// draw a warning.
struct sequence_case {
    const char* what;
    std::vector<double> levels;
    // One number for each entry of levels: the pairs written at that step, 0 for an empty column,
    // level C+1 or a refused step.
    std::vector<double> counts;
    std::vector<double> pairs;
    // In order of appearance: those of the single steps first, then one for each level whose
    // columns were not used exactly once.
    std::vector<std::string> warnings;
};

// Shows the case's text in GoogleTest messages in place of raw bytes.
void PrintTo(const sequence_case& c, std::ostream* os) { *os << c.what; }

const std::string oob = "level out of bounds", cob = "column out of bounds", nex = "matrices not exhausted";

// In the first case level 1 gives 2, 0 and 1 pairs on its three uses and level 2 gives 1 and 2,
// hence the counts 2, 1, 0, 2, 1. Fractions are cut after 1 is taken off: 0.5 becomes -0.5 and
// then index 0, so it takes the empty second column of level 1, and 0.0001 finds that level used
// up. An overused level draws both a column warning and one at the end. 4294967297 is 2^32 + 1 and
// must not wrap round to level 1.
const sequence_case sequences[] = {
    {"every column once, interleaved", {1, 2, 1, 2, 1}, {2, 1, 0, 2, 1}, cat({L1C0, L2C0, L2C1, L1C2}), {}},
    {"level C+1 writes nothing and takes no column", {3, 1, 3, 1, 1, 2, 3, 2},
     {0, 2, 0, 0, 1, 1, 0, 2}, cat({L1C0, L1C2, L2C0, L2C1}), {}},
    {"levels outside 1..C+1, not a number, huge",
     {0, 1, -3, 1, nan, 1, 4, 2, 2, inf, -inf, 1e300, -1e300, 4294967297.0, 18446744073709551616.0, -0.0},
     {0, 2, 0, 0, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0}, cat({L1C0, L1C2, L2C0, L2C1}),
     {oob, oob, oob, oob, oob, oob, oob, oob, oob, oob, oob}},
    {"fractional levels truncate toward zero", {1.7, 0.5, 1.99, 2.5, 2.0, 0.0001}, {2, 0, 1, 1, 2, 0},
     cat({L1C0, L1C2, L2C0, L2C1}), {cob, nex}},
    {"a level used too often", {1, 1, 1, 2, 2, 2}, {2, 0, 1, 1, 2, 0}, cat({L1C0, L1C2, L2C0, L2C1}), {cob, nex}},
    {"a level used one time too few", {1, 1, 2, 2}, {2, 0, 1, 2}, cat({L1C0, L2C0, L2C1}), {nex}},
    {"both levels short", {2}, {1}, L2C0, {nex, nex}},
    {"empty level sequence", {}, {}, {}, {nex, nex}},
};

// Uses WithParamInterface because TestWithParam would bring in ::testing::Test a second time
// beside the fixture.
class WriteLevelsSequence : public WriteLevelsFiles, public ::testing::WithParamInterface<sequence_case> {};

TEST_P(WriteLevelsSequence, CountsWarningsAndFileBytes) {
    const sequence_case& c = GetParam();
    levels_inputs in;
    // An empty sequence is given its 1x0 shape outright; a 0x0 array would be refused as no
    // vector.
    array levels = c.levels.empty() ? standin::full(1, 0) : standin::full(1, c.levels.size(), c.levels);
    array path = standin::str(file());
    call_result r = run("write_levels", 1, {levels.get(), in.ids.get(), in.mats.get(), path.get()});
    expect_clean(r);
    // The fullest columns, the first of level 1 and the second of level 2, hold 2 entries each.
    EXPECT_EQ(r.prints(), (std::vector<std::string>{"write_levels called with 2 matrices\n", "maximum col size = 2\n"}));
    EXPECT_EQ(r.warnings(), c.warnings);
    ASSERT_NE(r[0], nullptr);
    // The counts come back as a column although the levels went in as a row.
    EXPECT_EQ(mxGetM(r[0]), c.levels.size());
    EXPECT_EQ(mxGetN(r[0]), 1u);
    EXPECT_EQ(standin::values(r[0]), c.counts);
    EXPECT_EQ(vfile::get(file()), stream_image(c.pairs));
}

INSTANTIATE_TEST_SUITE_P(Table, WriteLevelsSequence, ::testing::ValuesIn(sequences), case_name());

TEST_F(WriteLevelsFiles, MagicValueBytesAndTruncationOfAnOlderFile) {
    {
        // The block closes the stream, so all 1000 old bytes are on file before the plug-in opens
        // it. They are more than the 24 bytes expected, so a missing truncation would show.
        std::ofstream old(file(), std::ios::binary);
        old << std::string(1000, 'x');
    }
    levels_inputs in;
    // Takes only the first column of level 2, whose one entry is value 7 in the row with id 200.
    array levels = standin::column({2});
    array path = standin::str(file());
    call_result r = run("write_levels", 1, {levels.get(), in.ids.get(), in.mats.get(), path.get()});
    expect_clean(r);
    // Written out by hand rather than with encode, so the byte order is fixed independently of the
    // helper. The first pair follows the magic value directly, in both builds.
    const bytes expect = {0x6E, 0x86, 0x1B, 0xF0, 0xF9, 0x21, 0x09, 0x40,  // 3.14159
                          0, 0, 0, 0, 0, 0, 0x69, 0x40,                    // id 200
                          0, 0, 0, 0, 0, 0, 0x1C, 0x40};                   // value 7
    EXPECT_EQ(vfile::get(file()), expect);
}

TEST_F(WriteLevelsFiles, NoLevels) {
    // Two empty cell arrays: index 0 is level C+1, everything else out of bounds.
    array levels = standin::column({1, 0.5, 2, 0});
    array ids = cellv(), mats = cellv();
    array path = standin::str(file());
    call_result r = run("write_levels", 1, {levels.get(), ids.get(), mats.get(), path.get()});
    expect_clean(r);
    EXPECT_EQ(r.prints(), (std::vector<std::string>{"write_levels called with 0 matrices\n", "maximum col size = 0\n"}));
    // With C = 0, levels 1 and 0.5 give index 0 and pass silently; 2 gives index 1 and 0 gives -1,
    // hence two warnings.
    EXPECT_EQ(r.warnings(), (std::vector<std::string>{oob, oob}));
    EXPECT_EQ(standin::values(r[0]), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(vfile::get(file()), stream_image({}));
}

TEST_F(WriteLevelsFiles, PairBufferFromTheLargestColumnOfAnyLevel) {
    // The fullest column sits in the second level; every pair must reach the file.
    const std::size_t m = 3000;
    std::vector<standin::triplet> big;
    std::vector<double> id(m), pairs;
    for (std::size_t i = 0; i < m; ++i) {
        id[i] = 0.5 * double(i);
        // All entries go into the second column, so the first use of level 2 writes nothing. Ids
        // and values are exact in binary and differ in each pair, so a swapped or shifted pair
        // would show.
        big.push_back({i, 1, double(i) + 0.25});
    }
    array levels = standin::column({2, 1, 2});
    array ids = cellv(standin::column({1}), standin::column(id));
    array mats = cellv(standin::sparse(1, 1, {{0, 0, -1}}), standin::sparse(m, 2, big));
    array path = standin::str(file());
    // The sequence 2, 1, 2 meets the empty column first, so the single pair of level 1 leads the
    // file, followed by the 3000 pairs of the big column.
    pairs = {1, -1};
    for (std::size_t i = 0; i < m; ++i) {
        pairs.push_back(id[i]);
        pairs.push_back(double(i) + 0.25);
    }
    // The output block (the fifth allocation) only saves time: without it
    // the columns go through the pair buffer, and the file is the same.
    for (long fail : {0, 5}) {
        // The pass with a failing allocation is left out in the 32-bit build, where exhausted
        // memory is the host's affair.
        if (fail && x86)
            continue;
        call_options o;
        o.fail_alloc_at = fail;
        call_result r = run("write_levels", 1, {levels.get(), ids.get(), mats.get(), path.get()}, o);
        expect_clean(r);
        // Confirms that the fifth allocation really took place and failed; otherwise the second
        // pass would only repeat the first.
        EXPECT_EQ(r.failed_allocations, fail ? 1u : 0u);
        EXPECT_TRUE(r.warnings().empty());
        EXPECT_EQ(r.prints().at(1), "maximum col size = 3000\n");
        EXPECT_EQ(standin::values(r[0]), (std::vector<double>{0, 1, double(m)}));
        EXPECT_EQ(vfile::get(file()), stream_image(pairs)) << fail;
    }
}

// Signalling NaNs among the ids and the values reach the file with their
// bits (a copy through the x87's floating loads would quiet them): a small
// stream through the pair buffer, a large one through the output block.
TEST_F(WriteLevelsFiles, SignallingNansKeepTheirBits) {
    // Both have all exponent bits set, the top fraction bit clear and other fraction bits set,
    // which makes them signalling. Setting that top bit is what quieting does, and it would change
    // the bytes in the file.
    const uint64_t id_nan = 0x7FF0000000000001ull, value_nan = 0xFFF0000000000ABCull;
    for (std::size_t m : {std::size_t(2), std::size_t(600)}) {
        SCOPED_TRACE(m);
        std::vector<standin::triplet> entries;
        std::vector<double> id(m);
        for (std::size_t i = 0; i < m; ++i) {
            id[i] = double(i + 1);
            entries.push_back({i, 0, double(i) + 0.5});
        }
        array id_col = standin::column(id), mat = standin::sparse(m, 1, entries);
        // set as bits in the host's arrays, past any copy in this test
        std::memcpy(mxGetPr(id_col.get()) + (m - 1), &id_nan, sizeof id_nan);
        // One NaN sits in the last id and the other in the first value, so both halves of a pair
        // and both ends of the stream are covered.
        std::memcpy(mxGetPr(mat.get()), &value_nan, sizeof value_nan);
        // The columns are moved into the cells, so their bits have to be set before this line.
        array levels = standin::column({1}), ids = cellv(std::move(id_col)), mats = cellv(std::move(mat));
        array path = standin::str(file());
        call_result r = run("write_levels", 1, {levels.get(), ids.get(), mats.get(), path.get()});
        expect_clean(r);
        vfile::bytes want = vfile::magic_le;
        // Appends the low byte first, working on the integer, so the expected NaNs never pass
        // through a floating-point register.
        auto put = [&](uint64_t u) {
            for (int b = 0; b < 8; ++b)
                want.push_back(static_cast<unsigned char>(u >> (8 * b)));
        };
        for (std::size_t i = 0; i < m; ++i) {
            put(i == m - 1 ? id_nan : vfile::bits(double(i + 1)));
            put(i == 0 ? value_nan : vfile::bits(double(i) + 0.5));
        }
        EXPECT_EQ(vfile::get(file()), want);
    }
}

TEST_F(WriteLevelsFiles, NoOutputRequestedStillFillsTheFirstSlot) {
    levels_inputs in;
    array levels = standin::column({1, 2, 1, 2, 1});
    array path = standin::str(file());
    // The first output slot is filled even with nlhs = 0, with the same counts as in the
    // interleaved case of the table.
    call_result r = run("write_levels", 0, {levels.get(), in.ids.get(), in.mats.get(), path.get()});
    ASSERT_NE(r[0], nullptr);
    EXPECT_EQ(standin::values(r[0]), (std::vector<double>{2, 1, 0, 2, 1}));
}

// ------------------------------------------------------------ refusals

struct refusal {
    const char* what;
    std::function<std::vector<array>(const std::string& path)> inputs;
    // Shows how far a call got: empty for the checks of the inputs themselves, one line once the
    // cells are being checked, two when the sizes disagree.
    std::vector<std::string> prints; // progress lines shown before the refusal
    const char* message;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

// A complete set of valid inputs in call order: levels, ids, matrices, path. Refusal cases spoil
// one part of it, so the message can only come from that part.
std::vector<array> good(const std::string& path) {
    std::vector<array> v;
    v.push_back(standin::column({1, 2}));
    levels_inputs in;
    v.push_back(std::move(in.ids));
    v.push_back(std::move(in.mats));
    v.push_back(standin::str(path));
    return v;
}

// Replaces input k, counted from 0. The array is made when the case runs, not while the static
// table is being filled, and k and make are captured by value because they end with this call.
std::function<std::vector<array>(const std::string&)> with(std::size_t k, std::function<array()> make) {
    return [k, make](const std::string& p) {
        std::vector<array> v = good(p);
        v[k] = make();
        return v;
    };
}

const std::string called = "write_levels called with 2 matrices\n";

// Mixed cases fix the order: number of inputs, each input from first to fourth, equal cell
// lengths, and then the contents of the cells level by level.
const refusal refusals[] = {
    {"three inputs", [](const std::string& p) { auto v = good(p); v.pop_back(); return v; }, {},
     "Four inputs required."},
    {"five inputs of the wrong kind",
     [](const std::string& p) { auto v = good(p); v[0] = standin::str("x"); v.push_back(standin::scalar(1)); return v; },
     {}, "Four inputs required."},
    {"levels a matrix", with(0, [] { return standin::full(2, 2); }), {}, "First input not a full, double, real vector."},
    {"levels 0x0", with(0, [] { return standin::full(0, 0); }), {}, "First input not a full, double, real vector."},
    {"levels sparse", with(0, [] { return standin::sparse(1, 2, {}); }), {},
     "First input not a full, double, real vector."},
    {"levels complex", with(0, [] { return standin::full_complex(1, 2); }), {},
     "First input not a full, double, real vector."},
    {"ids not a cell, and matrices not a cell", [](const std::string& p) {
         // Both cell inputs are wrong; the second is reported because it is checked before the
         // third.
         auto v = good(p); v[1] = standin::column({1}); v[2] = standin::column({1}); return v; },
     {}, "Second input not a cell array."},
    {"matrices not a cell", with(2, [] { return standin::sparse(3, 3, {}); }), {}, "Third input not a cell array."},
    {"path a number", with(3, [] { return standin::scalar(1); }), {}, "Fourth input not a string."},
    {"path of two rows", with(3, [] { return standin::char_rows({"ab", "cd"}); }), {}, "Fourth input not a string."},
    {"path 0x0", with(3, [] { return standin::empty_char(); }), {}, "Fourth input not a string."},
    {"cell arrays of different lengths", with(1, [] { return cellv(standin::column({10, 20, 30})); }), {},
     "Second and third inputs disagree on length."},
    {"an id vector that is a matrix", with(1, [] {
         return cellv(standin::column({10, 20, 30}), standin::full(2, 2)); }),
     {called}, "Second input cell contents not a full, double, real vector."},
    {"a full matrix, before a bad id vector of the next level", [](const std::string& p) {
         // The fault in the matrix of the first level wins over the one in the ids of the second,
         // so a level is checked in full before the next.
         auto v = good(p);
         v[1] = cellv(standin::column({10, 20, 30}), standin::str("x"));
         v[2] = cellv(standin::full(3, 3), standin::sparse(2, 2, {}));
         return v; },
     {called}, "Third input cell contents not a sparse, double, real matrix."},
    {"a complex matrix", with(2, [] {
         return cellv(standin::sparse(3, 3, {}), standin::sparse_complex(2, 2, {{0, 0, 1}})); }),
     {called}, "Third input cell contents not a sparse, double, real matrix."},
    {"id vector shorter than the rows", with(1, [] {
         // The progress line counts levels from 0, so level 1 is the second cell here, while the
         // level sequence counts from 1.
         return cellv(standin::column({10, 20, 30}), standin::column({1})); }),
     {called, "level 1, 2 x 2 matrix, 1 id vector\n"}, "Mismatch of matrix rows and id length"},
    {"id vector of 4 beside 5 rows", [](const std::string& p) {
         // Sizes 5 and 7 differ, so the line shows that rows are printed first, and the 4 ids are
         // held against the rows.
         auto v = good(p);
         v[1] = cellv(standin::column({10, 20, 30}), standin::column({1, 2, 3, 4}));
         v[2] = cellv(standin::sparse(3, 3, {}), standin::sparse(5, 7, {}));
         return v; },
     {called, "level 1, 5 x 7 matrix, 4 id vector\n"}, "Mismatch of matrix rows and id length"},
};

class WriteLevelsRefusal : public WriteLevelsFiles, public ::testing::WithParamInterface<refusal> {};

TEST_P(WriteLevelsRefusal, OneWarningNoOutputNoFile) {
    const refusal& c = GetParam();
    std::vector<array> in = c.inputs(file());
    call_result r = run("write_levels", 1, args(in));
    EXPECT_EQ(r.warnings(), std::vector<std::string>{c.message});
    EXPECT_EQ(r.prints(), c.prints);
    EXPECT_EQ(r[0], nullptr);
    expect_clean(r);
    // All these checks must come before the file is opened, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(file()));
}

INSTANTIATE_TEST_SUITE_P(Table, WriteLevelsRefusal, ::testing::ValuesIn(refusals), case_name());

// ------------------------------------------------- paths and failed writes

TEST_F(WriteLevelsFiles, PathsThatCannotBeOpenedAreRefusedNamingThePath) {
    fs::create_directory(file("locked"));
    // Read and execute still allow names to be looked up, so only the creation of a file inside
    // fails. The directory stays empty and can be removed with the scratch directory.
    fs::permissions(file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<std::string> paths = {file("missing/levels.bin"), scratch.dir(), ""};
    if (geteuid() != 0) // the superuser writes regardless of permissions
        paths.push_back(file("locked/levels.bin"));
    for (const std::string& p : paths) {
        std::vector<array> in = good(p);
        call_result r = run("write_levels", 1, args(in));
        EXPECT_EQ(r.warnings(), std::vector<std::string>{"Could not open for writing '" + p + "'"}) << p;
        // The inputs are valid, so the opening line appears before the path is tried.
        EXPECT_EQ(r.prints(), std::vector<std::string>{called}) << p;
        EXPECT_EQ(r[0], nullptr) << p;
        expect_clean(r);
    }
    // The plug-in must not create missing parent directories.
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_FALSE(fs::exists(file("locked/levels.bin")));
}

TEST_F(WriteLevelsFiles, FullDiskIsReportedAndAssignsNothing) {
    // A stream that fits in the buffer fails when it is flushed at the close,
    // after the warnings of the run; a long one, with a column larger than
    // any buffer, already in the write of that column, and stops there.
    const std::string full = "Could not write '/dev/full'";
    // At 16 bytes a pair, 70000 rows make 1120000 bytes in one column and 1000 rows make 16000.
    const std::size_t m = 70000, mid = 1000;
    auto one_column = [](std::size_t rows) {
        std::vector<standin::triplet> e;
        for (std::size_t i = 0; i < rows; ++i)
            e.push_back({i, 0, 1.0});
        // Two columns, of which only the first has entries; the second serves as a step that
        // writes nothing.
        return standin::sparse(rows, 2, e);
    };
    // There is a single level, so in these sequences 2 is level C+1 and 0 is out of bounds.
    auto inputs = [&](std::vector<double> levels, std::size_t rows) {
        std::vector<array> v;
        v.push_back(standin::column(levels));
        v.push_back(cellv(standin::column(std::vector<double>(rows, 3.0))));
        v.push_back(cellv(one_column(rows)));
        v.push_back(standin::str("/dev/full"));
        return v;
    };
    // In the middle case, 1 takes the full column, 2 is silent, 0 is out of bounds and the second
    // column stays unused, so two warnings precede the write failure at the close. In the long
    // case the first write already fails, so the third use of level 1 and the 0 are never
    // reported.
    struct { const char* what; std::function<std::vector<array>()> inputs; std::vector<std::string> warnings; } cases[] = {
        {"short", [] {
             std::vector<array> v = good("/dev/full");
             // Uses up every column of both levels, so the write failure is the only warning left.
             v[0] = standin::column({1, 1, 1, 2, 2});
             return v; }, {full}},
        {"within the output block, a level not exhausted", [&] { return inputs({1, 2, 0}, mid); },
         {oob, nex, full}},
        {"long", [&] { return inputs({1, 1, 1, 0}, m); }, {full}},
    };
    for (const auto& c : cases) {
        std::vector<array> in = c.inputs();
        call_result r = run("write_levels", 1, args(in));
        EXPECT_EQ(r.warnings(), c.warnings) << c.what;
        // By the time a write fails the counts may already exist, yet they must not be handed
        // over.
        EXPECT_EQ(r[0], nullptr) << c.what;
        expect_clean(r);
    }
}

TEST_F(WriteLevelsFiles, AllocationFailuresStopWithoutOutput) {
    if (x86)
        GTEST_SKIP() << "the 32-bit build leaves exhausted memory to the host";
    // Allocations in order: the path string, the two view tables, the output,
    // the pair buffer with the column counters (2 pairs and 2 counters); a
    // file this small keeps the stream's own buffer.
    struct { long at; std::vector<std::string> prints, warnings; bool file; } cases[] = {
        {1, {}, {"Fourth input not a string."}, false},
        {2, {called, "Failed to allocate 32 bytes\n"}, {}, false},
        {3, {called, "Failed to allocate 80 bytes\n"}, {}, false},
        {4, {called}, {"Out of memory."}, true},
        {5, {called, "maximum col size = 2\n", "Failed to allocate 48 bytes\n"}, {}, true},
    };
    for (const auto& c : cases) {
        // Cases 4 and 5 leave a file behind; without this, the file found after case 5 could be
        // the one from case 4.
        fs::remove(file());
        std::vector<array> in = good(file());
        call_options o;
        o.fail_alloc_at = c.at;
        call_result r = run("write_levels", 1, args(in), o);
        EXPECT_EQ(r.prints(), c.prints) << c.at;
        EXPECT_EQ(r.warnings(), c.warnings) << c.at;
        EXPECT_EQ(r[0], nullptr) << c.at;
        // Whatever was obtained before the failing allocation has to be given back on each of
        // these exits.
        expect_clean(r);
        EXPECT_EQ(fs::exists(file()), c.file) << c.at;
    }
}

} // namespace
