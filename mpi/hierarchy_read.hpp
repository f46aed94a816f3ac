// Reading an exported hierarchy in parallel. Rows of every level are split
// into contiguous blocks, one per rank; each rank reads from the files only
// the columns of its block (for a matrix file, and for the stream of an
// interpolation operator: the columns of the coarse points it owns), so
// no rank ever holds a whole file. Entries of those columns that fall into
// other ranks' rows reach their owners when the matrix is assembled.
#pragma once

#include "manifest.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Rows [first, last) of a level of n rows owned by rank r of p.
struct row_block {
    std::uint64_t first = 0, last = 0;
};
row_block block_of(std::uint64_t n, int r, int p);

// Entries as (row, column, value), 0-based global indices.
struct triplets {
    std::vector<std::uint64_t> row, col;
    std::vector<double> val;
};

// Where the payload of the vector files starts (1 or 2 values of header).
struct file_layout {
    std::uint64_t counts_header = 0, rhs_header = 0;
};

// Every file of the manifest exists, is an exchange file and has the length
// that the manifest's counts give it.
bool check_files(const std::string& folder, const manifest& m, file_layout& layout, std::string& err);

// Columns [cols.first, cols.last) of the compressed-column file of a level
// of n rows and nnz stored entries.
bool read_matrix_columns(const std::string& path, std::uint64_t n, std::uint64_t nnz, row_block cols,
                         triplets& t, std::string& err);

// The column counts of the interpolation operator of level k (1-based,
// k < L) for the coarse columns in cols; first_pair receives the sum of the
// counts of the columns before them in the level (collective).
bool read_prolong_counts(const std::string& folder, const manifest& m, const file_layout& layout,
                         std::size_t k, row_block cols, std::vector<std::uint64_t>& counts,
                         std::string& err);

// The pairs of those columns from the stream file: first_pair is the
// position of the first pair of the first column within level k.
bool read_prolong_columns(const std::string& folder, const manifest& m, std::size_t k, row_block cols,
                          const std::vector<std::uint64_t>& counts, std::uint64_t first_pair,
                          triplets& t, std::string& err);

// Rows in rows of the right-hand side.
bool read_rhs_rows(const std::string& folder, const manifest& m, const file_layout& layout,
                   row_block rows, std::vector<double>& b, std::string& err);
