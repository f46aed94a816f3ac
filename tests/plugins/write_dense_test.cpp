// write_dense loaded as a plug-in file through the stand-in host.
#include "plugin_util.hpp"
#include "exchange_file_util.hpp"

#include <sys/stat.h>

#include <functional>

namespace {

using namespace plug;
using vfile::bytes;

// The bytes write_dense stores for v in the flavour under test.
bytes layout(const std::vector<double>& v) {
    // The 8-byte magic value comes first, then 8 header bytes in the 64-bit build only, then the
    // raw values. No count is stored, so the length of the vector follows only from the file size:
    // one value makes 16 or 24 bytes.
    bytes b = vfile::magic_le;
    if (!x86)
        b = vfile::cat(b, vfile::header_le);
    return vfile::cat(b, vfile::encode(v));
}

// The tests compare the whole line, including the newline at its end.
std::string progress(std::size_t m, const std::string& path) {
    return "Writing " + std::to_string(m) + " vector to " + path + "\n";
}

struct refusal {
    const char* what;
    // Returns the arrays themselves, so the test owns them and can keep them alive until the call
    // is over.
    std::function<std::vector<array>(const std::string& path)> inputs;
    const char* message;
};

// Lets GoogleTest show the case's text when a parameterised test fails.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class WriteDenseRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(WriteDenseRefusal, ShowsOnlyItsMessageAndWritesNothing) {
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    // Must outlive run, which receives only pointers taken from it.
    std::vector<array> in = GetParam().inputs(p);
    call_result r = run("write_dense", 0, args(in));
    expect_refused(r, GetParam().message);
    EXPECT_EQ(r.blocks_left, 0u);
    // Most cases pass a usable path, so a missing file shows that the refusal came before anything
    // was opened.
    EXPECT_FALSE(vfile::exists(p));
}

// Moves the arrays in one by one, since a braced list would copy its elements.
std::vector<array> two(array a, array b) {
    std::vector<array> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
}

// The mixed cases fix the order of the checks: number of inputs, kind of the first, the path, and
// only then the shape of the first.
const refusal refusals[] = {
    {"no inputs", [](const std::string&) { return std::vector<array>{}; }, "Two inputs required."},
    {"one input", [](const std::string& p) { std::vector<array> v; v.push_back(standin::str(p)); return v; },
     "Two inputs required."},
    {"three inputs of the wrong kind", [](const std::string& p) {
         // Every input is of the wrong kind for its place, yet the count is what gets reported.
         std::vector<array> v = two(standin::sparse(2, 1, {}), standin::scalar(1));
         v.push_back(standin::str(p));
         return v;
     }, "Two inputs required."},
    {"sparse vector", [](const std::string& p) { return two(standin::sparse(2, 1, {{0, 0, 1}}), standin::str(p)); },
     "First input not a full, double, real array."},
    {"complex vector", [](const std::string& p) { return two(standin::full_complex(2, 1), standin::str(p)); },
     "First input not a full, double, real array."},
    {"single vector", [](const std::string& p) { return two(standin::full_single(2, 1), standin::str(p)); },
     "First input not a full, double, real array."},
    {"char vector, numeric path", [](const std::string&) { return two(standin::str("v"), standin::scalar(1)); },
     "First input not a full, double, real array."},
    {"numeric path", [](const std::string&) { return two(standin::column({1}), standin::scalar(1)); },
     "Second input not a string."},
    {"path of two rows", [](const std::string& p) {
         // The array is char, but a path must be a single row.
         return two(standin::column({1}), standin::char_rows({p, p}));
     }, "Second input not a string."},
    {"empty 0x0 path", [](const std::string&) { return two(standin::column({1}), standin::empty_char()); },
     "Second input not a string."},
    {"1x3 vector, and a bad path", [](const std::string&) {
         // The vector has the wrong shape and the path is a number; the message about the path
         // shows that the shape is checked last.
         return two(standin::full(1, 3, {1, 2, 3}), standin::scalar(1));
     }, "Second input not a string."},
    {"1x3 vector", [](const std::string& p) { return two(standin::full(1, 3, {1, 2, 3}), standin::str(p)); },
     "First input wrongly sized."},
    {"1x0 vector", [](const std::string& p) { return two(standin::full(1, 0), standin::str(p)); },
     "First input wrongly sized."},
    {"2x2 matrix", [](const std::string& p) { return two(standin::full(2, 2), standin::str(p)); },
     "First input wrongly sized."},
};

INSTANTIATE_TEST_SUITE_P(Table, WriteDenseRefusal, ::testing::ValuesIn(refusals), case_name());

TEST(WriteDense, FileLayoutOfEachFlavour) {
    // Besides the lengths 0, 1, 2 and 4, -0.0 and the subnormal 1e-310 show that values are stored
    // bit for bit: the file is compared as bytes, where a lost sign or a flushed value would
    // differ.
    const std::vector<std::vector<double>> vectors = {{}, {42}, {5, 6}, {-0.0, 1e-310, 1e308, -3.5}};
    for (const std::vector<double>& v : vectors) {
        vfile::scratch_dir d;
        const std::string p = d.path("v.dat");
        array a = standin::column(v), s = standin::str(p);
        call_result r = run("write_dense", 0, {a.get(), s.get()});
        EXPECT_TRUE(r.warnings().empty()) << r.warning();
        EXPECT_EQ(r.prints(), std::vector<std::string>{progress(v.size(), p)});
        EXPECT_EQ(r[0], nullptr);
        expect_clean(r);
        EXPECT_EQ(vfile::get(p), layout(v)) << v.size() << " values";
    }
}

TEST(WriteDense, EmptyVectorWritesTheHeaderAlone) {
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    // An explicit 0x1 is a valid empty column, while the refusal table turns away 1x0.
    array a = standin::full(0, 1), s = standin::str(p);
    call_result r = run("write_dense", 1, {a.get(), s.get()});
    expect_clean(r);
    EXPECT_EQ(vfile::get(p).size(), x86 ? 8u : 16u);
}

TEST(WriteDense, TruncatesAnExistingFile) {
    vfile::scratch_dir d;
    const std::string p = d.path("v.dat");
    // Longer than the new content of 16 or 24 bytes, so any old tail left behind would break the
    // comparison.
    vfile::put(p, bytes(1000, 0xEE));
    array a = standin::scalar(7), s = standin::str(p);
    call_result r = run("write_dense", 0, {a.get(), s.get()});
    expect_clean(r);
    EXPECT_EQ(vfile::get(p), layout({7}));
}

TEST(WriteDense, PathsThatCannotBeOpenedAreRefused) {
    vfile::scratch_dir d;
    const std::string plain = d.path("plain");
    vfile::put(plain, {});
    // In turn a missing parent, a directory, a regular file used as a directory, and an empty
    // name. The empty name is expected to pass the string check, unlike the 0x0 char array, and to
    // fail only at the opening.
    const std::string paths[] = {d.path("no/such/dir/v.dat"), d.dir(), plain + "/v.dat", ""};
    for (const std::string& p : paths) {
        array a = standin::column({1, 2}), s = standin::str(p);
        call_result r = run("write_dense", 0, {a.get(), s.get()});
        expect_refused(r, "Could not open for writing '" + p + "'");
        EXPECT_EQ(r.blocks_left, 0u);
    }
    // The file used as a directory must still be there and empty.
    EXPECT_EQ(vfile::get(plain), bytes{});
}

TEST(WriteDense, FileWithoutPermissionIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    vfile::scratch_dir d;
    const std::string p = d.path("locked");
    vfile::put(p, vfile::magic_le);
    // Done after the content is in place, as the file can no longer be opened for writing. The
    // scratch directory can still delete it, because removal depends on the directory's
    // permissions.
    chmod(p.c_str(), 0444);
    array a = standin::column({1}), s = standin::str(p);
    expect_refused(run("write_dense", 0, {a.get(), s.get()}), "Could not open for writing '" + p + "'");
    // Unchanged bytes show that the refused opening did not truncate the file.
    EXPECT_EQ(vfile::get(p), vfile::magic_le);
}

TEST(WriteDense, PathTheHostCannotConvertIsRefused) {
    if (x86)
        GTEST_SKIP() << "no allocation fails in the 32-bit build";
    vfile::scratch_dir d;
    array a = standin::column({1}), s = standin::str(d.path("v.dat"));
    call_options o;
    o.fail_alloc_at = 1; // the path string
    call_result r = run("write_dense", 0, {a.get(), s.get()}, o);
    // The quotes are empty because the conversion failed and left no name to show.
    expect_refused(r, "Could not open for writing ''");
    EXPECT_FALSE(vfile::exists(d.path("v.dat")));
}

TEST(WriteDense, FullDiskIsReported) {
    // A short vector fails only when the buffered bytes are stored at the close.
    for (std::size_t m : {std::size_t(2), std::size_t(1) << 17}) {
        // /dev/full opens normally but fails each write for lack of space. Two values fit in a
        // stream buffer; 2^17 values are 1 MiB and do not.
        array a = standin::column(std::vector<double>(m, 1.5)), s = standin::str("/dev/full");
        call_result r = run("write_dense", 0, {a.get(), s.get()});
        // The progress line is expected even though the write then fails.
        EXPECT_EQ(r.prints(), std::vector<std::string>{progress(m, "/dev/full")});
        EXPECT_EQ(r.warnings(), std::vector<std::string>{"Could not write '/dev/full'"}) << m;
        expect_clean(r);
    }
}

} // namespace
