/*
 * Turns a parsed manifest and its exchange files into the pieces one rank needs. check_files
 * compares file lengths with the manifest and fills the file_layout that read_prolong_counts and
 * read_rhs_rows use for their offsets, so it has to run first. block_of gives a rank its range;
 * the readers turn that range into file positions, read just those values and validate counts and
 * row ids before converting them to integers. The counts from read_prolong_counts then tell
 * read_prolong_columns how to cut the pair stream into columns.
 */
#include "hierarchy_read.hpp"

#include "exchange_read.hpp"

#include <cmath>

namespace {

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// x holds an exact integer in [0, limit].
bool is_count(double x, std::uint64_t limit) {
    // NaN fails the first comparison. Counts from the manifest are at most 2^53, so limit converts
    // to double exactly, and a value that passes can be cast to an integer without loss.
    return x >= 0 && x <= static_cast<double>(limit) && x == std::floor(x);
}

bool check_length(exchange_file& f, std::uint64_t want, const std::string& what, std::string& err) {
    if (f.count == want)
        return true;
    err = f.path + ": " + std::to_string(f.count) + " values, the manifest's " + what + " give " +
          std::to_string(want) + (f.count < want ? " (truncated?)" : "");
    return false;
}

// Reads values [first, first + count) of an open file into v.
bool read_range(exchange_file& f, std::uint64_t first, std::uint64_t count, std::vector<double>& v,
                std::string& err) {
    // For an empty block v becomes empty and exchange_read succeeds without reading.
    v.resize(count);
    return exchange_read(f, first, count, v.data(), err);
}

}  // namespace

// The first n % p ranks get one row more than the rest. For n = 10 and p = 4, q = 2 and e = 2, so
// the blocks are [0, 3), [3, 6), [6, 8) and [8, 10). When n < p the last ranks get empty blocks.
// owner_of inverts this formula, so the two must change together.
row_block block_of(std::uint64_t n, int r, int p) {
    const std::uint64_t q = n / static_cast<std::uint64_t>(p), e = n % static_cast<std::uint64_t>(p);
    const auto ru = static_cast<std::uint64_t>(r);
    row_block b;
    b.first = ru * q + (ru < e ? ru : e);
    b.last = b.first + q + (ru < e ? 1 : 0);
    return b;
}

bool check_files(const std::string& folder, const manifest& m, file_layout& layout, std::string& err) {
    exchange_file f;
    for (std::size_t k = 0; k < m.levels.size(); ++k) {
        const manifest_level& lv = m.levels[k];
        if (!exchange_open(join(folder, lv.file), f, err))
            return false;
        // A matrix file holds the magic, rows + 1 column starts, then all row ids, then all
        // values. With 4 rows and 6 nonzeros that is 1 + 5 + 12 = 18 values.
        const bool ok = check_length(f, 1 + (lv.rows + 1) + 2 * lv.nonzeros,
                                     "rows and nonzeros of level " + std::to_string(k + 1), err);
        // Closed before the result is tested, so that the early return leaves no handle open.
        exchange_close(f);
        if (!ok)
            return false;
    }
    if (m.levels.size() > 1) {
        // The stream and count files hold all prolongations one after another, hence the sums. At
        // most 999 prolongations of at most 2^53 pairs each keep 1 + 2 * pairs below 2^64.
        std::uint64_t pairs = 0, cols = 0;
        for (const manifest_prolong& p : m.prolong) {
            pairs += p.nonzeros;
            cols += p.cols;
        }
        if (!exchange_open(join(folder, m.stream), f, err))
            return false;
        bool ok = check_length(f, 1 + 2 * pairs, "nonzeros of the prolongations", err);
        exchange_close(f);
        if (!ok)
            return false;
        if (!exchange_open(join(folder, m.counts), f, err))
            return false;
        // Must run while the file is open, since it may read position 1. It sets err itself when
        // it returns 0, and the text below is appended to that.
        layout.counts_header = vector_header(f, cols, err);
        exchange_close(f);
        if (layout.counts_header == 0) {
            err += " (one count per column of the prolongations)";
            return false;
        }
    }
    if (!m.rhs.empty()) {
        if (!exchange_open(join(folder, m.rhs), f, err))
            return false;
        layout.rhs_header = vector_header(f, m.levels[0].rows, err);
        exchange_close(f);
        if (layout.rhs_header == 0) {
            err += " (one value per row of level 1)";
            return false;
        }
    }
    return true;
}

bool read_matrix_columns(const std::string& path, std::uint64_t n, std::uint64_t nnz, row_block cols,
                         triplets& t, std::string& err) {
    t = triplets{};
    exchange_file f;
    if (!exchange_open(path, f, err))
        return false;
    std::vector<double> jc, ids, vals;
    // One start more than the block has columns, since the end of a column is the start of the
    // next. An empty block still reads one value, so front() and back() below are valid.
    bool ok = read_range(f, 1 + cols.first, cols.last - cols.first + 1, jc, err);
    // The column starts of the block: whole numbers from 0 to nnz, never
    // decreasing, the first 0 and the last nnz.
    for (std::size_t j = 0; ok && j < jc.size(); ++j) {
        if (!is_count(jc[j], nnz) || (j > 0 && jc[j] < jc[j - 1])) {
            err = path + ": column start " + std::to_string(cols.first + j) + " is not a count from 0 to " +
                  std::to_string(nnz) + " that never decreases";
            ok = false;
        }
    }
    // Only a block that begins at column 0 sees the first start, and only one that ends at n sees
    // the last.
    if (ok && cols.first == 0 && jc.front() != 0) {
        err = path + ": the first column start is not 0";
        ok = false;
    }
    if (ok && cols.last == n && jc.back() != static_cast<double>(nnz)) {
        err = path + ": the last column start is not the manifest's " + std::to_string(nnz) + " nonzeros";
        ok = false;
    }
    std::uint64_t p0 = 0, p1 = 0;
    if (ok) {
        p0 = static_cast<std::uint64_t>(jc.front());
        p1 = static_cast<std::uint64_t>(jc.back());
        // With n = 4, nnz = 6 and starts 0 2 3 5 6, block [2, 4) has p0 = 3 and p1 = 6: its ids
        // are at positions 9 to 11, its values at 15 to 17.
        ok = read_range(f, 1 + (n + 1) + p0, p1 - p0, ids, err) &&
             read_range(f, 1 + (n + 1) + nnz + p0, p1 - p0, vals, err);
    }
    exchange_close(f);
    if (!ok)
        return false;
    t.row.reserve(p1 - p0);
    t.col.reserve(p1 - p0);
    // The values are already in column order; row and col are appended in that same order, so
    // index q means one entry in all three.
    t.val = std::move(vals);
    for (std::uint64_t j = cols.first; j < cols.last; ++j) {
        // Starts count from the beginning of the level, while ids holds only this block, so p0 is
        // subtracted.
        const auto b = static_cast<std::uint64_t>(jc[j - cols.first]) - p0;
        const auto e = static_cast<std::uint64_t>(jc[j - cols.first + 1]) - p0;
        for (std::uint64_t q = b; q < e; ++q) {
            // The q > b test keeps the first id of a column from being compared with the previous
            // column's last. Equal ids are refused, so a column has no duplicate rows.
            if (!is_count(ids[q], n - 1) || (q > b && ids[q] <= ids[q - 1])) {
                err = path + ": row ids of column " + std::to_string(j) +
                      " are not ascending whole numbers from 0 to " + std::to_string(n - 1);
                return false;
            }
            t.row.push_back(static_cast<std::uint64_t>(ids[q]));
            t.col.push_back(j);
        }
    }
    return true;
}

bool read_prolong_counts(const std::string& folder, const manifest& m, const file_layout& layout,
                         std::size_t k, row_block cols, std::vector<std::uint64_t>& counts,
                         std::string& err) {
    counts.clear();
    std::uint64_t before = 0;  // columns of the levels before k
    for (std::size_t i = 1; i < k; ++i)
        before += m.prolong[i - 1].cols;
    const manifest_prolong& p = m.prolong[k - 1];
    exchange_file f;
    if (!exchange_open(join(folder, m.counts), f, err))
        return false;
    std::vector<double> v;
    // With prolongations of 25 and 5 columns, k = 2, a header of 2 and block [1, 3), this reads 2
    // values from position 2 + 25 + 1 = 28.
    const bool ok = read_range(f, layout.counts_header + before + cols.first, cols.last - cols.first, v, err);
    exchange_close(f);
    if (!ok)
        return false;
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (!is_count(v[j], p.rows)) {
            err = f.path + ": count of column " + std::to_string(cols.first + j) + " of prolongation " +
                  std::to_string(k) + " is not a whole number from 0 to its " + std::to_string(p.rows) +
                  " rows";
            return false;
        }
        counts.push_back(static_cast<std::uint64_t>(v[j]));
    }
    return true;
}

// counts must hold one entry for each column in cols, as read_prolong_counts returns them; their
// sum fixes how much is read.
bool read_prolong_columns(const std::string& folder, const manifest& m, std::size_t k, row_block cols,
                          const std::vector<std::uint64_t>& counts, std::uint64_t first_pair,
                          triplets& t, std::string& err) {
    t = triplets{};
    std::uint64_t before = 0;  // pairs of the levels before k
    for (std::size_t i = 1; i < k; ++i)
        before += m.prolong[i - 1].nonzeros;
    std::uint64_t pairs = 0;
    for (std::uint64_t c : counts)
        pairs += c;
    const std::uint64_t rows = m.prolong[k - 1].rows;
    exchange_file f;
    if (!exchange_open(join(folder, m.stream), f, err))
        return false;
    std::vector<double> v;
    // A pair is a row id followed by its value. With before = 5, first_pair = 3 and 4 pairs, this
    // reads 8 values from position 1 + 2 * 8 = 17.
    const bool ok = read_range(f, 1 + 2 * (before + first_pair), 2 * pairs, v, err);
    exchange_close(f);
    if (!ok)
        return false;
    t.row.reserve(pairs);
    t.col.reserve(pairs);
    t.val.reserve(pairs);
    // Runs on across columns as the index of the pair; b marks where the current column begins.
    std::size_t q = 0;
    for (std::uint64_t j = cols.first; j < cols.last; ++j) {
        const std::size_t b = q;
        for (std::uint64_t c = 0; c < counts[j - cols.first]; ++c, ++q) {
            const double id = v[2 * q];
            if (!is_count(id, rows - 1) || (q > b && id <= v[2 * (q - 1)])) {
                err = f.path + ": row ids of column " + std::to_string(j) + " of prolongation " +
                      std::to_string(k) + " are not ascending whole numbers from 0 to " +
                      std::to_string(rows - 1);
                return false;
            }
            t.row.push_back(static_cast<std::uint64_t>(id));
            t.col.push_back(j);
            t.val.push_back(v[2 * q + 1]);
        }
    }
    return true;
}

bool read_rhs_rows(const std::string& folder, const manifest& m, const file_layout& layout,
                   row_block rows, std::vector<double>& b, std::string& err) {
    exchange_file f;
    if (!exchange_open(join(folder, m.rhs), f, err))
        return false;
    // With a header of 1 and rows [6, 8), positions 7 and 8 are read.
    const bool ok = read_range(f, layout.rhs_header + rows.first, rows.last - rows.first, b, err);
    exchange_close(f);
    return ok;
}
