// The manifest parser and the piecewise reading of exchange files, without
// MPI: what every rank decides alone about the folder it is given.
#include "exchange_read.hpp"
#include "hierarchy_read.hpp"
#include "manifest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string good =
    "amgsetup-hierarchy 1\n"
    "levels 2\n"
    "level 1 rows 4 nonzeros 10 file A1.bin\n"
    "level 2 rows 2 nonzeros 4 file A2.bin\n"
    "prolongation 1 rows 4 cols 2 nonzeros 4\n"
    "stream P.bin counts P_counts.bin\n"
    "smoother 1 chebyshev degree 3 interval 0.34228368599230574 1.7114184299615287\n"
    "rhs b.bin\n";

// Changes the first occurrence only, so the pattern must be long enough to hit the intended line:
// "rows 4 nonzeros" finds level 1, not the prolongation. A pattern that is not found fails the
// expectation, and the replacement then throws std::out_of_range.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    const std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return s.replace(p, from.size(), to);
}

TEST(manifest, reads_every_record) {
    manifest m;
    std::string err;
    ASSERT_TRUE(manifest_parse(good, m, err)) << err;
    ASSERT_EQ(m.levels.size(), 2u);
    EXPECT_EQ(m.levels[0].rows, 4u);
    EXPECT_EQ(m.levels[0].nonzeros, 10u);
    EXPECT_EQ(m.levels[1].file, "A2.bin");
    // Two levels have one prolongation between them, kept at index 0 for level 1.
    ASSERT_EQ(m.prolong.size(), 1u);
    EXPECT_EQ(m.prolong[0].cols, 2u);
    EXPECT_EQ(m.prolong[0].nonzeros, 4u);
    EXPECT_EQ(m.stream, "P.bin");
    EXPECT_EQ(m.counts, "P_counts.bin");
    ASSERT_TRUE(m.smoothers[0].given);
    EXPECT_EQ(m.smoothers[0].degree, 3);
    EXPECT_EQ(m.smoothers[0].hi, 1.7114184299615287);  // all 17 digits kept
    EXPECT_EQ(m.rhs, "b.bin");
}

TEST(manifest, optional_records) {
    manifest m;
    std::string err;
    const std::string bare = replace(replace(good, "rhs b.bin\n", ""),
                                     "smoother 1 chebyshev degree 3 interval 0.34228368599230574 1.7114184299615287\n", "");
    ASSERT_TRUE(manifest_parse(bare, m, err)) << err;
    // The entry for level 1 exists even without a smoother record; the flag given tells whether it
    // was filled.
    EXPECT_FALSE(m.smoothers[0].given);
    EXPECT_TRUE(m.rhs.empty());
    const std::string one = "amgsetup-hierarchy 1\nlevels 1\nlevel 1 rows 3 nonzeros 3 file A1.bin\n";
    // The same manifest object is parsed into again. It held a prolongation and a stream from the
    // text before, so the empty results below also show that nothing is carried over.
    ASSERT_TRUE(manifest_parse(one, m, err)) << err;
    EXPECT_TRUE(m.prolong.empty());
    EXPECT_TRUE(m.stream.empty());
}

struct bad_manifest {
    const char* name;
    std::string text;
    const char* message;  // part of the error
};

// GoogleTest finds this function by its name and prints the case by it, instead of dumping the
// bytes of the struct.
void PrintTo(const bad_manifest& b, std::ostream* os) { *os << b.name; }

class manifest_refused : public ::testing::TestWithParam<bad_manifest> {};

TEST_P(manifest_refused, names_the_line) {
    manifest m;
    std::string err;
    EXPECT_FALSE(manifest_parse(GetParam().text, m, err));
    // Only a part of the message is compared, so a case may pin just the line number or just the
    // reason.
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    cases, manifest_refused,
    ::testing::Values(
        bad_manifest{"empty", "", "line 1: not an exported hierarchy"},
        bad_manifest{"other_version", replace(good, "hierarchy 1", "hierarchy 2"), "line 1:"},
        bad_manifest{"no_levels", replace(good, "levels 2", "levels 0"), "line 2:"},
        bad_manifest{"double_space", replace(good, "rows 4 nonzeros", "rows  4 nonzeros"), "line 3:"},
        bad_manifest{"level_out_of_order", replace(good, "level 2 rows", "level 3 rows"), "line 4:"},
        bad_manifest{"negative_count", replace(good, "nonzeros 10", "nonzeros -10"), "line 3:"},
        bad_manifest{"count_beyond_2_53", replace(good, "nonzeros 10", "nonzeros 9007199254740993"), "line 3:"},
        bad_manifest{"file_in_other_folder", replace(good, "file A1.bin", "file ../A1.bin"), "line 3:"},
        bad_manifest{"zero_rows", replace(good, "rows 2 nonzeros 4 file", "rows 0 nonzeros 4 file"), "no rows"},
        bad_manifest{"prolongation_shape", replace(good, "cols 2", "cols 3"), "levels 1 and 2 have 4 and 2 rows"},
        bad_manifest{"no_stream", replace(good, "stream P.bin counts P_counts.bin\n", ""), "line 6:"},
        bad_manifest{"smoother_of_coarsest", replace(good, "smoother 1", "smoother 2"), "only levels 1 to 1"},
        bad_manifest{"smoother_interval", replace(good, "interval 0.34228368599230574", "interval 2"), "0 < lo < hi"},
        bad_manifest{"smoother_degree", replace(good, "degree 3", "degree 0"), "degree"},
        bad_manifest{"smoother_not_a_number", replace(good, "1.7114184299615287", "nan"), "line 7:"},
        bad_manifest{"trailing_line", good + "extra\n", "line 9: unexpected line"}),
    [](const ::testing::TestParamInfo<bad_manifest>& i) { return std::string(i.param.name); });

class exchange_files : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The seed and the name of the running test form the folder name, so the tests of this
        // fixture do not write into each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("mpi_read_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Writes the values as raw 8-byte doubles, each with its bytes reversed if swap is set. An
    // existing file of that name is replaced, which lets the loops below reuse one name. The
    // stream closes on return, so the file is complete when the caller opens it.
    std::string write(const std::string& name, std::vector<double> v, bool swap = false) {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        for (double x : v) {
            const double y = swap ? byteswap(x) : x;
            out.write(reinterpret_cast<const char*>(&y), 8);
        }
        return path;
    }
};

TEST_F(exchange_files, ranges_in_either_byte_order) {
    for (bool swap : {false, true}) {
        const std::string path = write("v.bin", {3.14159, 1.5, -2, 7}, swap);
        exchange_file f;
        std::string err;
        ASSERT_TRUE(exchange_open(path, f, err)) << err;
        // The count includes the leading 3.14159, and the positions given to exchange_read count
        // from it too: two values from position 2 are -2 and 7.
        EXPECT_EQ(f.count, 4u);
        EXPECT_EQ(f.swapped, swap);
        double v[2] = {0, 0};
        ASSERT_TRUE(exchange_read(f, 2, 2, v, err)) << err;
        EXPECT_EQ(v[0], -2);
        EXPECT_EQ(v[1], 7);
        // Two values from position 3 would end at 5, beyond the 4 in the file.
        EXPECT_FALSE(exchange_read(f, 3, 2, v, err));  // past the end
        exchange_close(f);
    }
}

TEST_F(exchange_files, refused_files_are_named) {
    exchange_file f;
    std::string err;
    EXPECT_FALSE(exchange_open((dir / "missing.bin").string(), f, err));
    EXPECT_NE(err.find("missing.bin: cannot open"), std::string::npos) << err;
    // The file is of proper length but starts with 2.5 instead of 3.14159.
    const std::string foreign = write("foreign.bin", {2.5, 1});
    EXPECT_FALSE(exchange_open(foreign, f, err));
    EXPECT_NE(err.find("foreign.bin: not an exchange file"), std::string::npos) << err;
    // The temporary stream is closed at the end of this statement, so the four bytes are on disk
    // before the file is opened. They are fewer than one 8-byte value, hence the message "empty".
    std::ofstream((dir / "short.bin").string()) << "1234";  // no whole value
    EXPECT_FALSE(exchange_open((dir / "short.bin").string(), f, err));
    EXPECT_NE(err.find("short.bin: empty"), std::string::npos) << err;
    EXPECT_FALSE(exchange_open(dir.string(), f, err));
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

TEST_F(exchange_files, vector_headers) {
    // header is the number of values before the data, with 0 standing for a refused file.
    struct vcase {
        std::vector<double> values;
        std::uint64_t n, header;
    };
    // A vector of n values needs n + 1 values in all with one header value, or n + 2 if the second
    // is 2.01. The length alone does not decide: {3.14159, 2.01} with n = 1 has n + 1 values, but
    // 2.01 announces a second header value, so it is refused.
    const vcase cases[] = {
        {{3.14159, 5, 6}, 2, 1},           // 32-bit writer
        {{3.14159, 2.01, 5, 6}, 2, 2},     // 64-bit writer
        {{3.14159, 2.02, 5, 6}, 2, 0},     // one value too many, no header value
        {{3.14159, 5}, 2, 0},              // truncated
        {{3.14159, 2.01, 5}, 2, 0},        // a 64-bit file one value short
        {{3.14159, 2.01}, 1, 0},
        {{3.14159}, 0, 1},                 // empty vector of a 32-bit writer
        {{3.14159, 2.01}, 0, 2},           // and of a 64-bit writer
    };
    for (const vcase& c : cases) {
        const std::string path = write("v.bin", c.values);
        exchange_file f;
        std::string err;
        ASSERT_TRUE(exchange_open(path, f, err)) << err;
        EXPECT_EQ(vector_header(f, c.n, err), c.header) << c.values.size() << " values, n = " << c.n;
        exchange_close(f);
    }
}

// A 3 x 3 matrix [4 -1 0; -1 4 -1; 0 -1 4] as a compressed-column file.
std::vector<double> tridiag_file() {
    // Position 0 is the leading value, 1 to 4 are the column starts 0, 2, 5, 7, 5 to 11 the seven
    // row ids, and 12 to 18 the values. The fault table below changes single values by these
    // positions.
    return {3.14159, 0, 2, 5, 7, 0, 1, 0, 1, 2, 1, 2, 4, -1, -1, 4, -1, -1, 4};
}

TEST_F(exchange_files, matrix_columns_of_a_block) {
    const std::string path = write("A.bin", tridiag_file());
    triplets t;
    std::string err;
    // The block {1, 3} means columns 1 and 2, its end being exclusive. Their starts 2, 5, 7 select
    // entries 2 to 6, and the triplets carry the column numbers of the whole matrix, not of the
    // block.
    ASSERT_TRUE(read_matrix_columns(path, 3, 7, row_block{1, 3}, t, err)) << err;
    EXPECT_EQ(t.row, (std::vector<std::uint64_t>{0, 1, 2, 1, 2}));
    EXPECT_EQ(t.col, (std::vector<std::uint64_t>{1, 1, 1, 2, 2}));
    EXPECT_EQ(t.val, (std::vector<double>{-1, 4, -1, -1, 4}));
}

TEST_F(exchange_files, matrix_faults_found_by_the_rank_that_reads_them) {
    struct fault {
        std::size_t at;  // value position to change
        double value;
        row_block cols;
        const char* message;
    };
    // Each fault is paired with a block whose reader meets it. Position 4 is the last column
    // start, changed from 7 to 6 and seen by the block with the last column. Position 3 is the
    // start of column 2: 1 lies below the 2 before it, and 2.5 is no whole number but gives the
    // same message.
    const fault faults[] = {
        {1, 1, {0, 1}, "first column start is not 0"},
        {4, 6, {2, 3}, "last column start"},
        {3, 1, {1, 3}, "never decreases"},
        {3, 2.5, {1, 2}, "never decreases"},
        {6, 3, {0, 1}, "row ids of column 0"},      // row 3 of a 3-row matrix
        {9, 0, {1, 2}, "row ids of column 1"},      // column 1 rows 0, 1, 0: not ascending
    };
    for (const fault& f : faults) {
        std::vector<double> v = tridiag_file();
        v[f.at] = f.value;
        const std::string path = write("A.bin", v);
        triplets t;
        std::string err;
        EXPECT_FALSE(read_matrix_columns(path, 3, 7, f.cols, t, err)) << f.message;
        EXPECT_NE(err.find(f.message), std::string::npos) << err;
        EXPECT_NE(err.find("A.bin"), std::string::npos) << err;
    }
}

TEST(row_blocks, cover_the_rows_once) {
    for (std::uint64_t n : {1u, 7u, 8u, 1000u})
        for (int p : {1, 2, 3, 8}) {
            std::uint64_t next = 0;
            for (int r = 0; r < p; ++r) {
                const row_block b = block_of(n, r, p);
                // Each block begins where the one before ended, so there is neither gap nor
                // overlap; ending at n completes the cover.
                EXPECT_EQ(b.first, next);
                // The blocks may differ in size by rounding only: 1000 rows on 3 ranks allow at
                // most 334 each, and 7 rows on 8 ranks at most one.
                EXPECT_LE(b.last - b.first, n / p + 1);
                next = b.last;
            }
            EXPECT_EQ(next, n);
        }
}

}  // namespace
