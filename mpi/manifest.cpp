/*
 * Parses the manifest text in one forward pass with a fixed order of lines: signature, level
 * count, levels, prolongations, stream and counts, then optional smoothers and right-hand side.
 * manifest_parse keeps the current line in at, which its two lambdas share, to split that line
 * into words and to number error messages. Each line must match its word count and keywords
 * exactly, and shapes are checked across lines, so later code can index by level. On failure m may
 * be partly filled.
 */
#include "manifest.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// Every single space separates, so "a  b" with two spaces gives three words, the middle one empty.
// Doubled or trailing spaces therefore fail the callers' exact word counts.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> w;
    std::size_t p = 0;
    while (p <= line.size()) {
        const std::size_t q = line.find(' ', p);
        const std::size_t e = q == std::string::npos ? line.size() : q;
        w.push_back(line.substr(p, e - p));
        p = e + 1;
    }
    return w;
}

// A count in decimal, at most 2^53: the files hold counts as doubles,
// exact up to there, and sums of a few such counts cannot overflow.
bool parse_count(const std::string& s, std::uint64_t& v) {
    // 2^53 = 9007199254740992 has 16 digits, so longer text is refused before conversion, and 16
    // digits cannot overflow 64 bits.
    if (s.empty() || s.size() > 16)
        return false;
    // strtoull would accept leading blanks and a sign, and would wrap "-1" to a huge number, so
    // only digits are let through.
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return v <= (std::uint64_t{1} << 53);
}

bool parse_real(const std::string& s, double& v) {
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would fail a good
    // number. "1e999" is refused through errno, "inf" and "nan" by isfinite, and "1.5x" because
    // end stops at the x.
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0' && errno == 0 && std::isfinite(v);
}

// A file of the folder: a plain name, no directory part.
bool is_file_name(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

// Lines of the text, without the end of line; a last line without one counts.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Text with CRLF line ends keeps the carriage return after getline, which would become
        // part of the last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool manifest_parse(const std::string& text, manifest& m, std::string& err) {
    m = manifest{};
    const std::vector<std::string> lines = split_lines(text);
    std::size_t at = 0;
    // Reads at by reference when called, so at must still stand on the offending line; it counts
    // from 0, the message from 1.
    auto fail = [&](const std::string& what) {
        err = "line " + std::to_string(at + 1) + ": " + what;
        return false;
    };
    // Past the last line this gives no words, so a manifest that ends early fails the size test of
    // the expected line instead of being indexed out of range.
    auto words = [&]() { return at < lines.size() ? split_words(lines[at]) : std::vector<std::string>{}; };

    if (lines.empty() || lines[0] != "amgsetup-hierarchy 1") {
        at = 0;
        return fail("not an exported hierarchy (first line must be \"amgsetup-hierarchy 1\")");
    }
    at = 1;
    std::vector<std::string> w = words();
    std::uint64_t L = 0;
    // The bounds are tested before the resize calls: L >= 1 keeps L - 1 from wrapping, and the
    // upper limit keeps a wrong number from causing a huge allocation.
    if (w.size() != 2 || w[0] != "levels" || !parse_count(w[1], L) || L == 0 || L > 1000)
        return fail("expected \"levels L\" with 1 <= L <= 1000");
    ++at;
    m.levels.resize(L);
    for (std::uint64_t k = 1; k <= L; ++k, ++at) {
        w = words();
        manifest_level& lv = m.levels[k - 1];
        std::uint64_t id = 0;
        // The size test comes first and guards each w[i] after it. The id must equal k, so levels
        // appear in order without gaps or repeats.
        if (w.size() != 8 || w[0] != "level" || !parse_count(w[1], id) || id != k || w[2] != "rows" ||
            !parse_count(w[3], lv.rows) || w[4] != "nonzeros" || !parse_count(w[5], lv.nonzeros) ||
            w[6] != "file" || !is_file_name(w[7]))
            return fail("expected \"level " + std::to_string(k) + " rows N nonzeros NNZ file NAME\"");
        if (lv.rows == 0)
            return fail("level " + std::to_string(k) + " has no rows");
        lv.file = w[7];
    }
    m.prolong.resize(L - 1);
    for (std::uint64_t k = 1; k < L; ++k, ++at) {
        w = words();
        manifest_prolong& p = m.prolong[k - 1];
        std::uint64_t id = 0;
        if (w.size() != 8 || w[0] != "prolongation" || !parse_count(w[1], id) || id != k ||
            w[2] != "rows" || !parse_count(w[3], p.rows) || w[4] != "cols" || !parse_count(w[5], p.cols) ||
            w[6] != "nonzeros" || !parse_count(w[7], p.nonzeros))
            return fail("expected \"prolongation " + std::to_string(k) + " rows N cols M nonzeros NNZ\"");
        // With levels of 100 and 25 rows, prolongation 1 must be 100 x 25.
        if (p.rows != m.levels[k - 1].rows || p.cols != m.levels[k].rows)
            return fail("prolongation " + std::to_string(k) + " is " + std::to_string(p.rows) + " x " +
                        std::to_string(p.cols) + ", levels " + std::to_string(k) + " and " +
                        std::to_string(k + 1) + " have " + std::to_string(m.levels[k - 1].rows) +
                        " and " + std::to_string(m.levels[k].rows) + " rows");
    }
    if (L > 1) {
        w = words();
        if (w.size() != 4 || w[0] != "stream" || !is_file_name(w[1]) || w[2] != "counts" ||
            !is_file_name(w[3]))
            return fail("expected \"stream NAME counts NAME\"");
        m.stream = w[1];
        m.counts = w[3];
        ++at;
    }
    m.smoothers.resize(L - 1);
    // rfind from position 0 is a prefix test. The trailing space makes the first word exactly
    // "smoother", so w[0] is not tested again. These lines may come in any order of levels.
    while (at < lines.size() && lines[at].rfind("smoother ", 0) == 0) {
        w = words();
        std::uint64_t k = 0, degree = 0;
        double lo = 0, hi = 0;
        if (w.size() != 8 || !parse_count(w[1], k) || w[2] != "chebyshev" || w[3] != "degree" ||
            !parse_count(w[4], degree) || w[5] != "interval" || !parse_real(w[6], lo) ||
            !parse_real(w[7], hi))
            return fail("expected \"smoother K chebyshev degree D interval LO HI\"");
        // Must precede the lookup below, which indexes smoothers with k - 1.
        if (k < 1 || k >= L)
            return fail("smoother of level " + std::to_string(k) + ": only levels 1 to " +
                        std::to_string(L - 1) + " are smoothed");
        if (m.smoothers[k - 1].given)
            return fail("a second smoother line for level " + std::to_string(k));
        if (degree < 1 || degree > 1000)
            return fail("smoother degree must be 1 to 1000");
        if (!(0 < lo && lo < hi))
            return fail("smoother interval must satisfy 0 < lo < hi");
        m.smoothers[k - 1] = manifest_smoother{true, static_cast<int>(degree), lo, hi};
        ++at;
    }
    if (at < lines.size() && lines[at].rfind("rhs ", 0) == 0) {
        w = words();
        if (w.size() != 2 || !is_file_name(w[1]))
            return fail("expected \"rhs NAME\"");
        m.rhs = w[1];
        ++at;
    }
    // Catches whatever is left, including a blank line at the end or a smoother line after rhs.
    if (at < lines.size())
        return fail("unexpected line \"" + lines[at].substr(0, 60) + "\"");
    return true;
}
