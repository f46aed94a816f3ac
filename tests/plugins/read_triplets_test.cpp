// read_triplets loaded as a plug-in file through the stand-in host. The dump
// files live in the current directory, so every test runs in a fresh one.
#include "plugin_util.hpp"
#include "exchange_file_util.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace plug;
using vfile::bytes;

// First value of a well-formed dump file. Unlike read_dense, this reader drops it, so a file of m,
// 1, 2, 3 gives a column of 3 rows.
const double m = vfile::magic;
// Expected columns are compared by their bits, so the reader has to fill with exactly this NaN
// pattern; another NaN would fail.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Moves the process into a scratch directory for the length of one test, because the reader takes
// fixed file names from the current directory. The current directory belongs to the whole process,
// so these tests cannot share it with others running in parallel threads.
class ReadTriplets : public ::testing::Test {
  protected:
    // The old directory is stored before the change, as TearDown has no other way back. A failed
    // assertion here makes the framework skip the test body, so no dump files land in the wrong
    // place.
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        home_ = buf;
        ASSERT_EQ(chdir(d_.dir().c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has already left the scratch directory
    // when d_ goes away.
    void TearDown() override { EXPECT_EQ(chdir(home_.c_str()), 0); }

    // Writes the dump files; a missing entry leaves the file out.
    static void dump(const std::optional<bytes>& i, const std::optional<bytes>& j, const std::optional<bytes>& p) {
        // An entry that is present but empty still creates a file of 0 bytes. A missing entry does
        // not delete a file left by an earlier call, so tests that need a name to be absent remove
        // it themselves.
        if (i)
            vfile::put("amgdmp_i.dat", *i);
        if (j)
            vfile::put("amgdmp_j.dat", *j);
        if (p)
            vfile::put("amgdmp_p.dat", *p);
    }

    static call_result read(const call_options& o = {}) { return run("read_triplets", 3, {}, o); }

    vfile::scratch_dir d_;
    std::string home_;
};

// The messages of a call, prints marked, in order.
std::vector<std::string> log_of(const call_result& r) {
    // Prints and warnings stay in one sequence, which lets a test check that a warning comes after
    // the "loading" line of the file it belongs to.
    std::vector<std::string> l;
    for (const standin::message& x : r.messages)
        l.push_back((x.warning ? "warning: " : "") + x.text);
    return l;
}

// An empty expectation stands for a real array of 0 rows and 1 column, not for a null output. The
// null assertion leaves only this function, so the caller goes on to its next column.
void expect_column(const mxArray* a, const std::vector<double>& want, const char* what) {
    ASSERT_NE(a, nullptr) << what;
    EXPECT_EQ(mxGetM(a), want.size()) << what;
    EXPECT_EQ(mxGetN(a), 1u) << what;
    EXPECT_EQ(vfile::bits(standin::values(a)), vfile::bits(want)) << what;
}

// Contents of the three files, the three columns expected from them, and the exact sequence of
// messages. The i file sets the length: its whole values less one give the rows of all three
// outputs.
struct dump_case {
    const char* what;
    bytes i, j, p;
    std::vector<double> ci, cj, cp;
    std::vector<std::string> log;
};

// The messages of a call in which each file has the right length and the magic in the host's
// order.
const std::vector<std::string> quiet = {"loading i\n", "loading j\n", "loading p\n"};

std::vector<dump_case> dump_cases() {
    using vfile::encode;
    // An i file of 4 values asks for 3 rows. A p file of 6 values then gives its first 3 after the
    // magic, with a warning; a j file of 2 values gives one number and two NaNs. A first value
    // that is not the magic is tried with its bytes swapped. If that does not fit either, both
    // warnings appear and the values are used unswapped, still without the first: 0.5, 7, 8 gives
    // 7, 8. An empty p file brings only the length warning.
    return {
        {"three files of 4 values", encode({m, 1, 2, 3}), encode({m, 4, 5, 6}), encode({m, 7, 8, 9}),
         {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, quiet},
        {"i file of the magic alone; j and p still read and tested", encode({m}), encode({m}, true),
         encode({m + 1}), {}, {}, {},
         {"loading i\n", "loading j\n", "warning: swapping byte order", "loading p\n",
          "warning: swapping byte order", "warning: magic number for endian test not found"}},
        {"i file of 12 bytes", vfile::cat(encode({m}), bytes{1, 2, 3, 4}), encode({m}), encode({m}), {}, {}, {},
         quiet},
        {"j file from a host of the other byte order", encode({m, 1, 2}), encode({m, 1e-300, -4.5}, true),
         encode({m, 7, 8}), {1, 2}, {1e-300, -4.5}, {7, 8},
         {"loading i\n", "loading j\n", "warning: swapping byte order", "loading p\n"}},
        {"p file of 6 values beside an i file of 4", encode({m, 1, 2, 3}), encode({m, 4, 5, 6}),
         encode({m, 7, 8, 9, 10, 11}), {1, 2, 3}, {4, 5, 6}, {7, 8, 9},
         {"loading i\n", "loading j\n", "loading p\n", "warning: file longer than expected"}},
        {"p file without the magic in either order: values as they stand", encode({m, 1, 2}), encode({m, 4, 5}),
         encode({0.5, 7, 8}), {1, 2}, {4, 5}, {7, 8},
         {"loading i\n", "loading j\n", "loading p\n", "warning: swapping byte order",
          "warning: magic number for endian test not found"}},
        {"j file shorter than i: the rest is NaN, never i's values", encode({m, 1, 2, 3}), encode({m, 4}),
         encode({m, 7, 8, 9}), {1, 2, 3}, {4, nan, nan}, {7, 8, 9},
         {"loading i\n", "loading j\n", "warning: file shorter than expected 'amgdmp_j.dat'", "loading p\n"}},
        {"empty p file and a foreign short j file", encode({m, 1, 2, 3}), encode({m, 4, 5}, true), bytes{},
         {1, 2, 3}, {4, 5, nan}, {nan, nan, nan},
         {"loading i\n", "loading j\n", "warning: swapping byte order",
          "warning: file shorter than expected 'amgdmp_j.dat'", "loading p\n",
          "warning: file shorter than expected 'amgdmp_p.dat'"}},
    };
}

TEST_F(ReadTriplets, DumpTable) {
    // The rows share one directory, which works because each row writes all three files anew.
    for (const dump_case& c : dump_cases()) {
        dump(c.i, c.j, c.p);
        call_result r = read();
        SCOPED_TRACE(c.what);
        EXPECT_EQ(log_of(r), c.log);
        expect_clean(r);
        // Guards the three indexed accesses below.
        ASSERT_EQ(r.out.size(), 3u);
        expect_column(r[0], c.ci, "i");
        expect_column(r[1], c.cj, "j");
        expect_column(r[2], c.cp, "p");
    }
}

TEST_F(ReadTriplets, InputsAreNotExamined) {
    dump(vfile::encode({m, 1}), vfile::encode({m, 2}), vfile::encode({m, 3}));
    // Inputs of unrelated kinds are accepted silently, and the call gives the same messages as one
    // without inputs.
    array a = standin::str("x"), b = standin::sparse(2, 2, {});
    call_result r = run("read_triplets", 3, {a.get(), b.get()});
    EXPECT_EQ(log_of(r), quiet);
    expect_column(r[2], {3}, "p");
}

TEST_F(ReadTriplets, OutputCountOtherThanThreeReadsNothing) {
    // The directory is empty here, so if the count were tested after the open, the message would
    // name the i file instead.
    for (int nlhs : {0, 1, 2, 4}) {
        call_result r = run("read_triplets", nlhs, {}); // no dump files: nothing may be opened
        expect_refused(r, "Three outputs required.");
        EXPECT_EQ(r.blocks_left, 0u);
    }
}

TEST_F(ReadTriplets, IFileThatCannotBeUsedIsRefused) {
    // The i file decides the size of the outputs, so one without a single whole value is refused.
    // An empty p file, in contrast, only brings a warning and a column of NaN in the table above.
    struct {
        const char* what;
        std::optional<bytes> i;
        bool directory;
        const char* message;
    } cases[] = {
        {"missing", std::nullopt, false, "Could not open for reading 'amgdmp_i.dat'"},
        {"a directory", std::nullopt, true, "Could not open for reading 'amgdmp_i.dat'"},
        {"empty", bytes{}, false, "No whole value in file 'amgdmp_i.dat'"},
        {"7 bytes", bytes(7, 0x40), false, "No whole value in file 'amgdmp_i.dat'"},
    };
    for (const auto& c : cases) {
        // Clears what the previous row left, be it a file or a directory, since mkdir fails on a
        // name in use. The results are ignored because the name may not exist.
        std::remove("amgdmp_i.dat");
        rmdir("amgdmp_i.dat");
        if (c.directory) {
            ASSERT_EQ(mkdir("amgdmp_i.dat", 0755), 0);
        }
        // The j and p files are good in every row, so the refusal can only be due to the i file.
        dump(c.i, vfile::encode({m, 1}), vfile::encode({m, 1}));
        call_result r = read();
        SCOPED_TRACE(c.what);
        expect_refused(r, c.message);
        EXPECT_EQ(r.blocks_left, 0u);
    }
}

// The i file is read successfully in both halves, yet no output may be assigned once a later file
// fails to open.
TEST_F(ReadTriplets, JOrPFileThatCannotBeOpenedAssignsNothing) {
    const bytes f = vfile::encode({m, 1, 2});
    // With j absent the log ends at its warning; there is no "loading p" line, so the call stops
    // without going on to p.
    dump(f, std::nullopt, f);
    call_result r = read();
    EXPECT_EQ(log_of(r), (std::vector<std::string>{"loading i\n", "loading j\n",
                                                   "warning: Could not open for reading 'amgdmp_j.dat'"}));
    for (const array& a : r.out)
        EXPECT_EQ(a.get(), nullptr);
    expect_clean(r);

    // Second half: j is restored and p becomes a directory. All three "loading" lines now appear,
    // and the only warning names p.
    vfile::put("amgdmp_j.dat", f);
    std::remove("amgdmp_p.dat");
    ASSERT_EQ(mkdir("amgdmp_p.dat", 0755), 0);
    r = read();
    EXPECT_EQ(r.warnings(), std::vector<std::string>{"Could not open for reading 'amgdmp_p.dat'"});
    EXPECT_EQ(r.prints(), quiet);
    for (const array& a : r.out)
        EXPECT_EQ(a.get(), nullptr);
    expect_clean(r);
}

TEST_F(ReadTriplets, FileWithoutPermissionIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const bytes f = vfile::encode({m, 1});
    dump(f, f, f);
    chmod("amgdmp_i.dat", 0);
    expect_refused(read(), "Could not open for reading 'amgdmp_i.dat'");
}

TEST_F(ReadTriplets, AllocationFailuresAssignNothing) {
    if (x86)
        GTEST_SKIP() << "no allocation fails in the 32-bit build";
    const bytes f = vfile::encode({m, 1, 2, 3});
    dump(f, f, f);
    // Request 1 is the read buffer and request 3 the second output column, so in the second case
    // one column already exists and has to be released.
    call_options buffer, second_column;
    buffer.fail_alloc_at = 1;
    second_column.fail_alloc_at = 3;
    call_result r = read(buffer);
    // 32 bytes are the four values of the i file, magic included. The failure is printed rather
    // than raised as a warning, and it comes before "loading i".
    EXPECT_EQ(log_of(r), std::vector<std::string>{"Failed to allocate 32 bytes\n"});
    for (const array& a : r.out)
        EXPECT_EQ(a.get(), nullptr);
    expect_clean(r);

    r = read(second_column);
    expect_refused(r, "Out of memory.");
    EXPECT_EQ(r.blocks_left, 0u);
}

} // namespace
