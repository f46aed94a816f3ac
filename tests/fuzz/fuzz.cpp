// Calls every plug-in file of a folder through the stand-in host with random
// argument lists, and with each allocation of valid calls failing in turn.
// Every call must return normally; a call that assigns no output gives
// exactly one warning; no call leaves a block, an array or a misuse behind.
//
//   fuzz_plugins DIR SUFFIX NAMES CALLS SEED
// NAMES is a comma-separated list; CALLS the random calls per plug-in.
#include "host/standin.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using standin::array;
using standin::triplet;

// Single source of randomness, seeded once from SEED in body_main. An added or removed draw shifts
// the argument lists that follow it, so a failure found with one seed may no longer come up under
// that seed.
std::mt19937_64 rng;
std::string tmp;      // the run's temporary folder
long failures = 0;

// Uniform in 0..n-1. n must be at least 1, since n - 1 wraps around for zero; callers with a
// possibly empty range test it first or raise it to 1.
std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

// A quarter of the draws come from the pool of extremes, a quarter are the integers -1..10, and
// the remaining half are normal with deviation 2. NaN and the infinities can therefore land in
// vectors, matrices and scalars alike.
double value() {
    static const double pool[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 0.9, 3.14159, 1e-5, 1e308, -1e308,
                                  1e-308, 5e-324, 1e20, 2147483648.0, 9.3e18, 1.8e19,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    switch (pick(4)) {
    case 0: return pool[pick(sizeof pool / sizeof pool[0])];
    case 1: return double(pick(12)) - 1.0;            // small integers, level numbers, ids
    default: return std::normal_distribution<double>(0, 2)(rng);
    }
}

// A few argument lists are large and sparse, so that the threaded plug-ins
// split their work over several workers; the rest are small.
bool large = false;

// With large set, 8000..39999. Otherwise 0..6 nine times in ten and 0..39 the rest, so a dimension
// of zero turns up in about one draw of eight and empty shapes are well covered.
std::size_t dim() {
    if (large)
        return 8000 + pick(32000);
    return chance(0.1) ? pick(40) : pick(7);
}

std::vector<double> values(std::size_t n) {
    std::vector<double> v(n);
    for (double& x : v)
        x = value();
    return v;
}

// Yields each position at most once, column by column with rows ascending. With large set, density
// is ignored and a column gets at most 8 entries, which keeps the work linear in n instead of m
// times n.
std::vector<triplet> entries(std::size_t m, std::size_t n, double density) {
    std::vector<triplet> e;
    if (large && m > 0) {
        // a few distinct rows per column, ascending
        for (std::size_t j = 0; j < n; ++j) {
            // The first row lies in the first eighth of the column and each further step is 1 to
            // m/8 rows. For m = 8000 the eighth entry is at most at 999 + 7 * 1000 = 7999, still
            // inside.
            std::size_t k = pick(9), i = pick(std::max<std::size_t>(m / 8, 1));
            for (; k > 0 && i < m; --k, i += 1 + pick(std::max<std::size_t>(m / 8, 1)))
                e.push_back({i, j, value()});
        }
        return e;
    }
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < m; ++i)
            if (chance(density))
                e.push_back({i, j, value()});
    return e;
}

// The pattern that holds every (p, q) of rows p, q of one column of x: what
// local_inverse_sum needs of its last argument.
std::vector<triplet> block_cover(std::size_t n, const std::vector<triplet>& x) {
    // Row lists per column of x, grown on demand; columns past the last one with an entry simply
    // have no list.
    std::vector<std::vector<std::size_t>> rows;
    for (const triplet& t : x) {
        if (rows.size() <= t.col)
            rows.resize(t.col + 1);
        rows[t.col].push_back(t.row);
    }
    // Pairs are held as (column, row), so that the plain sort below gives column-major order. With
    // n = 3 and one column holding rows 0 and 2, the result is (0,0), (0,2), (2,0), (2,2), plus
    // (1,1) from the diagonal.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& r : rows)
        for (std::size_t p : r)
            for (std::size_t q : r)
                pairs.push_back({q, p});
    // The diagonal goes in even for rows that x never uses; positions already present are dropped
    // by the unique step after the sort.
    for (std::size_t i = 0; i < n; ++i)
        pairs.push_back({i, i});
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<triplet> e;
    for (const auto& pq : pairs)
        e.push_back({pq.second, pq.first, 1.0});
    return e;
}

// A symmetric matrix with a positive diagonal (mostly), so that the solvers
// get past their first steps.
array spd(std::size_t n) {
    std::vector<triplet> e;
    std::vector<double> d(n, 1.0);
    // Adds a symmetric pair of negative weight and its magnitude to both diagonal entries. Each d
    // thus stays 1 above the sum of its row's off-diagonal magnitudes: links of -0.3 and -0.5 give
    // 1 + 0.8 = 1.8. That strict dominance makes the matrix positive definite until the diagonal
    // is disturbed below.
    auto link = [&](std::size_t i, std::size_t j) {
        double v = -std::uniform_real_distribution<double>(0, 1)(rng);
        e.push_back({i, j, v});
        e.push_back({j, i, v});
        d[i] -= v;
        d[j] -= v;
    };
    for (std::size_t j = 0; j < n; ++j) {
        // The all-pairs loop would take on the order of n^2 draws; the band needs at most three
        // per column.
        if (large) {
            // a band: links to the next few points
            for (std::size_t i = j + 1; i < n && i <= j + 3; ++i)
                if (chance(0.8))
                    link(i, j);
            continue;
        }
        for (std::size_t i = j + 1; i < n; ++i)
            if (chance(0.3))
                link(i, j);
    }
    // About one diagonal entry in twenty is left out and one in twenty of the others replaced by
    // value(), so missing, zero, negative and NaN pivots occur as well. The triplets leave here
    // unsorted, unlike those of entries().
    for (std::size_t i = 0; i < n; ++i)
        if (!chance(0.05))
            e.push_back({i, i, chance(0.05) ? value() : d[i]});
    return standin::sparse(n, n, e);
}

// A strength graph: symmetric, zero diagonal, weights mostly in (0, 1), a
// few of any value's magnitude (NaN and infinity among them).
array strength(std::size_t n) {
    // Only entries strictly above the diagonal are kept and then mirrored with the same weight,
    // which gives both the symmetry and the empty diagonal.
    std::vector<triplet> e;
    for (const triplet& t : entries(n, n, chance(0.5) ? 0.3 : 0.05))
        if (t.row < t.col) {
            const double v = chance(0.95) ? std::uniform_real_distribution<double>(0, 1)(rng) : std::fabs(t.value);
            e.push_back({t.row, t.col, v});
            e.push_back({t.col, t.row, v});
        }
    return standin::sparse(n, n, e);
}

array sparse(std::size_t m, std::size_t n) { return standin::sparse(m, n, entries(m, n, chance(0.5) ? 0.3 : 0.05)); }

// Mixes usable targets with ones that fail at different moments: /dev/full opens but refuses the
// data with a no-space error, /missing/dir does not exist, and /dir is a folder made by body_main.
// /dense.bin is the file that random_vector_file fills for read_dense.
array path() {
    static const char* names[] = {"/out.bin", "/missing/dir/x.bin", "", "/dir", "/dense.bin", "/levels.bin"};
    switch (pick(8)) {
    case 0: return standin::str("/dev/full");
    case 1: return standin::char_rows({tmp + "/a.bin", tmp + "/b.bin"});
    case 2: return standin::empty_char();
    default: return standin::str(tmp + names[pick(6)]);
    }
}

// Any kind of array, of random shape.
array anything() {
    // Both dimensions are drawn whatever the case. Callers must have large off, because the full
    // arrays hold r * k elements.
    std::size_t r = dim(), k = dim();
    switch (pick(12)) {
    case 0: return standin::full(r, k, values(r * k));
    case 1: return standin::column(values(r));
    case 2: return standin::scalar(value());
    case 3: return standin::full_complex(r, k);
    case 4: return standin::full_single(r, k);
    case 5: return sparse(r, k);
    case 6: return standin::sparse_logical(r, k, entries(r, k, 0.3));
    case 7: return standin::sparse_complex(r, k, entries(r, k, 0.3));
    case 8: return path();
    case 9: {
        std::vector<array> c;
        for (std::size_t t = pick(4); t > 0; --t)
            c.push_back(chance(0.5) ? sparse(r, k) : standin::column(values(r)));
        return standin::cell(std::move(c));
    }
    case 10: return standin::full(pick(2), pick(2));
    default: return standin::char_rows(std::vector<std::string>(pick(3), "xy"));
    }
}

// borrow() takes raw pointers out of in, so a list must outlive the call it is passed to. nlhs is
// the number of outputs asked for.
struct arglist {
    std::vector<array> in;
    int nlhs;
};

// Argument lists of the right count and mostly the right kinds and shapes.
arglist plausible(const std::string& name, bool force_large = false) {
    arglist a;
    auto& in = a.in;
    // Must be set before the first dim(), since dim(), entries() and spd() read this global rather
    // than take a parameter.
    large = force_large || chance(0.01);
    std::size_t n = dim(), c = dim();
    a.nlhs = 1;
    if (name == "prolong_fixed") {
        in.push_back(spd(n));
        in.push_back(sparse(n, c));
        in.push_back(standin::column(values(c)));
        in.push_back(standin::column(values(n)));
        in.push_back(chance(0.5) ? standin::sparse_logical(n, c, entries(n, c, 0.4)) : sparse(n, c));
    } else if (name == "prolong_grow") {
        a.nlhs = 2;
        in.push_back(spd(n));
        in.push_back(sparse(n, c));
        in.push_back(standin::column(values(n)));
        in.push_back(standin::column(values(c)));
        in.push_back(standin::scalar(chance(0.7) ? std::fabs(value()) : value()));
    } else if (name == "local_inverse_sum") {
        in.push_back(spd(n));
        in.push_back(standin::column(values(c)));
        const std::vector<triplet> x = entries(n, c, 0.4);
        in.push_back(standin::sparse_logical(n, c, x));
        // A small case can afford the full n by n pattern, which covers any x; the sparse
        // alternative usually does not. For large lists entries() ignores the density of 1.0, so
        // the cover has to be built from the same x as the mask.
        if (large)
            in.push_back(standin::sparse_logical(n, n, block_cover(n, x)));
        else
            in.push_back(chance(0.7) ? standin::sparse_logical(n, n, entries(n, n, 1.0)) : sparse(n, n));
    } else if (name == "cpoint_select") {
        in.push_back(sparse(n, n));
        in.push_back(sparse(n, n));
    } else if (name == "coarse_points") {
        in.push_back(chance(0.8) ? strength(n) : sparse(n, chance(0.9) ? n : c));
        in.push_back(standin::scalar(chance(0.8) ? std::fabs(value()) : value()));
    } else if (name == "prune_links") {
        in.push_back(chance(0.5) ? spd(n) : sparse(n, n));
        in.push_back(standin::scalar(value()));
    } else if (name == "diagonal_fit") {
        in.push_back(chance(0.8) ? sparse(n, n) : sparse(n, c));
    } else if (name == "secular_roots") {
        a.nlhs = 2;
        if (large)
            n = 600 + pick(2400);   // every root costs O(n)
        // d has n + 2 elements and v has n + 1, the lengths secular_roots is documented to take.
        // The third argument is the order; in a fifth of the lists it is an arbitrary value that
        // need not match them.
        std::vector<double> d = values(n + 2);
        std::sort(d.begin(), d.end(), [](double x, double y) { return x < y; });
        in.push_back(standin::column(d));
        in.push_back(standin::column(values(n + 1)));
        in.push_back(standin::scalar(chance(0.8) ? double(n) : value()));
    } else if (name == "strong_peak") {
        in.push_back(sparse(n, c));
        in.push_back(standin::column(values(c)));
    } else if (name == "galerkin_product") {
        in.push_back(chance(0.8) ? spd(n) : sparse(n, n));
        in.push_back(sparse(chance(0.9) ? n : dim(), c));
    } else if (name == "strength_graph") {
        in.push_back(chance(0.8) ? spd(n) : sparse(n, n));
        in.push_back(standin::scalar(chance(0.7) ? std::uniform_real_distribution<double>(0, 2)(rng) : value()));
    } else if (name == "gram_pattern") {
        in.push_back(chance(0.5) ? standin::sparse_logical(n, c, entries(n, c, 0.4)) : sparse(n, c));
    } else if (name == "jacobi_cg") {
        // The fifth argument is optional, so half of the lists have four.
        a.nlhs = int(pick(5));
        in.push_back(chance(0.8) ? spd(n) : sparse(n, c));
        in.push_back(standin::column(values(chance(0.9) ? n : dim())));
        in.push_back(standin::scalar(chance(0.8) ? 1e-8 : value()));
        const double limit = value();   // no limit of billions of steps: the call must end
        // Limits above 1e4 are negated instead of redrawn: 1e20 becomes -1e20 and infinity becomes
        // negative infinity. NaN fails the comparison and goes through as it is.
        in.push_back(standin::scalar(chance(0.8) ? double(pick(50)) : limit > 1e4 ? -limit : limit));
        if (chance(0.5))
            in.push_back(standin::column(values(chance(0.9) ? n : dim())));
    } else if (name == "constraint_multipliers") {
        a.nlhs = int(pick(4));
        in.push_back(chance(0.8) ? spd(n) : sparse(n, chance(0.9) ? n : c));
        in.push_back(standin::column(values(chance(0.9) ? c : dim())));
        in.push_back(chance(0.6) ? standin::sparse_logical(n, c, entries(n, c, 0.4)) : sparse(chance(0.9) ? n : dim(), c));
        in.push_back(standin::scalar(chance(0.8) ? 1e-8 : value()));
        const double limit = value();   // no limit of billions of steps: the call must end
        in.push_back(standin::scalar(chance(0.8) ? double(pick(50)) : limit > 1e4 ? -limit : limit));
    } else if (name == "col_dots") {
        in.push_back(sparse(n, c));
        in.push_back(sparse(n, dim()));
    } else if (name == "write_levels") {
        // Zero to three levels. The ids and the matrix of one level agree in their row count m,
        // while the leading vector has its own length of 0..5 and often disagrees with the number
        // of levels.
        std::size_t C = pick(4);
        std::vector<array> ids, mats;
        for (std::size_t i = 0; i < C; ++i) {
            std::size_t m = dim();
            ids.push_back(standin::column(values(m)));
            mats.push_back(sparse(m, dim()));
        }
        in.push_back(standin::column(values(pick(6))));
        in.push_back(standin::cell(std::move(ids)));
        in.push_back(standin::cell(std::move(mats)));
        in.push_back(path());
    } else if (name == "write_sparse") {
        in.push_back(standin::column(values(n)));
        in.push_back(standin::column(values(c)));
        in.push_back(sparse(n, c));
        in.push_back(path());
    } else if (name == "write_dense") {
        // No output is requested here, which is why checked_call lets this plug-in finish without
        // output or refusal.
        a.nlhs = 0;
        in.push_back(standin::column(values(n)));
        in.push_back(path());
    } else if (name == "read_dense") {
        in.push_back(path());
    } else if (name == "read_triplets") {
        a.nlhs = 3;
    }
    // Has to come before the mutation: anything() may build a full array of two drawn dimensions,
    // and 8000 by 8000 doubles already take 512 MB. It also keeps the flag from leaking into the
    // next list.
    large = false;
    // Mutate: one argument replaced by anything, or one dropped or added.
    if (chance(0.3) && !in.empty())
        in[pick(in.size())] = anything();
    if (chance(0.05))
        in.push_back(anything());
    if (chance(0.05) && !in.empty())
        in.pop_back();
    if (chance(0.1))
        a.nlhs = int(pick(5));
    return a;
}

// Ignores the plug-in's name: 0..6 arguments of any kind and 0..4 outputs, to exercise the checks
// on count and type.
arglist random_list() {
    arglist a;
    for (std::size_t t = pick(7); t > 0; --t)
        a.in.push_back(anything());
    a.nlhs = int(pick(5));
    return a;
}

// Random dump files for the reader of the current folder.
void random_dump_files() {
    // The names are relative and land in the temporary folder only because body_main has changed
    // into it. Each file is removed, left as it was if it cannot be opened, or rewritten from
    // scratch with 0..9 doubles.
    for (const char* f : {"amgdmp_i.dat", "amgdmp_j.dat", "amgdmp_p.dat"}) {
        if (chance(0.2)) {
            std::remove(f);
            continue;
        }
        std::FILE* out = std::fopen(f, "w");
        if (!out)
            continue;
        std::vector<double> v = values(pick(10));
        if (!v.empty() && chance(0.7))
            v[0] = 3.14159;
        if (!v.empty())
            std::fwrite(v.data(), 8, v.size(), out);
        // One extra byte makes the length no multiple of 8: four doubles become 33 bytes.
        if (chance(0.2))
            std::fputc('x', out);
        std::fclose(out);
    }
}

// A random vector file for the reader: magic, header or not, values, stray bytes.
void random_vector_file(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return;
    std::vector<double> v = values(pick(12));
    if (!v.empty() && chance(0.7))
        v[0] = 3.14159;
    if (v.size() > 1 && chance(0.5))
        v[1] = 2.01;
    if (!v.empty())
        std::fwrite(v.data(), 8, v.size(), out);
    if (chance(0.2))
        std::fputc('x', out);
    std::fclose(out);
}

std::vector<const mxArray*> borrow(const arglist& a) {
    std::vector<const mxArray*> v;
    for (const array& x : a.in)
        v.push_back(x.get());
    return v;
}

// True once a single output slot is filled, even if further requested outputs are missing.
bool any_output(const standin::call_result& r) {
    for (const array& o : r.out)
        if (o)
            return true;
    return false;
}

void fail(const std::string& name, const std::string& what, const standin::call_result& r) {
    // Counted before the cut-off, so the exit status covers failures beyond the twenty that are
    // printed.
    ++failures;
    if (failures > 20)
        return;
    std::fprintf(stderr, "%s: %s (%zu warnings: %s; faults: %s)\n", name.c_str(), what.c_str(),
                 r.warnings().size(), r.warning().c_str(), r.faults.empty() ? "" : r.faults[0].c_str());
}

// Warnings that report on a file or a value and let the call go on.
bool informs_only(const std::string& w) {
    // Matches on the exact wording, save for the last test, which accepts any text with that
    // beginning. A plug-in message that is reworded without a change here counts as a refusal.
    return w == "swapping byte order" || w == "magic number for endian test not found" ||
           w == "file longer than expected" || w == "level out of bounds" || w == "column out of bounds" ||
           w == "matrices not exhausted" ||
           w.rfind("file shorter than expected", 0) == 0;
}

std::size_t refusals(const standin::call_result& r) {
    std::size_t k = 0;
    for (const std::string& w : r.warnings())
        k += informs_only(w) ? 0 : 1;
    return k;
}

standin::call_result checked_call(const std::string& file, const std::string& name, const arglist& a,
                                  const standin::call_options& o = {}) {
    // The checks that follow are independent, so one call can add several failures.
    standin::call_result r = standin::call(file, a.nlhs, borrow(a), o);
    if (!r.faults.empty())
        fail(name, "host misuse", r);
    if (r.blocks_left || r.arrays_left)
        fail(name, "left " + std::to_string(r.blocks_left) + " blocks and " + std::to_string(r.arrays_left) +
                       " arrays behind", r);
    // Counts refusals, not warnings: a call that reports swapped bytes and then gives up has two
    // warnings but one refusal, and passes. The rule is suspended while an allocation is made to
    // fail; allocation_sweep applies its own test there.
    if (o.fail_alloc_at == 0 && !any_output(r) && refusals(r) != 1 &&
        !(name == "write_dense" && refusals(r) == 0))
        fail(name, "no output and not exactly one warning", r);
    return r;
}

// Fails each allocation of a call that completes, one at a time.
void allocation_sweep(const std::string& file, const std::string& name, const arglist& a) {
    // Trial run to learn the number of allocations. Lists that give no output or any warning are
    // skipped, since a later missing output could not be put down to the failed allocation.
    standin::call_result base = standin::call(file, a.nlhs, borrow(a));
    if (!any_output(base) || !base.warnings().empty())
        return;
    // Starts at 1 because fail_alloc_at = 0 stands for no failure. A call with 3 allocations is
    // repeated three times, with the first, second and third failing in turn.
    for (std::size_t k = 1; k <= base.allocations; ++k) {
        standin::call_options o;
        o.fail_alloc_at = long(k);
        standin::call_result r = checked_call(file, name, a, o);
        // A call may survive the failure and still deliver an output; what is not accepted is
        // neither output nor message.
        if (r.messages.empty() && !any_output(r))
            fail(name, "allocation " + std::to_string(k) + " failed silently", r);
    }
}

} // namespace

// Entered by the launcher (fuzz_plugins), once the host libraries are loaded.
extern "C" int body_main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: fuzz_plugins DIR SUFFIX NAMES CALLS SEED\n");
        return 2;
    }
    // Made absolute before the chdir below, or a relative DIR would be looked up inside the
    // temporary folder.
    const std::string dir = std::filesystem::absolute(argv[1]).string(), suffix = argv[2];
    const long calls = std::atol(argv[4]);
    rng.seed(std::strtoull(argv[5], nullptr, 10));

    // A writable array, since mkdtemp overwrites the six X in place.
    char pattern[] = "/tmp/fuzz_plugins_XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    tmp = pattern;
    mkdir((tmp + "/dir").c_str(), 0700);
    if (chdir(tmp.c_str()) != 0)
        return 2;

    std::vector<std::string> names;
    std::stringstream list(argv[3]);
    for (std::string s; std::getline(list, s, ',');)
        if (!s.empty())
            names.push_back(s);

    for (const std::string& name : names) {
        // Nothing is put between name and SUFFIX, so SUFFIX has to bring its own dot.
        const std::string file = dir + "/" + name + suffix;
        long done = 0, completed = 0, sweeps = 0;
        for (long t = 0; t < calls; ++t) {
            // Renewed at t = 0 and then every tenth call. The sweep further down runs after this
            // step, so its trial run and its repeats start from the same set of files.
            if (name == "read_triplets" && t % 10 == 0)
                random_dump_files();
            if (name == "read_dense" && t % 10 == 0)
                random_vector_file(tmp + "/dense.bin");
            arglist a = chance(0.2) ? random_list() : plausible(name);
            completed += any_output(checked_call(file, name, a)) ? 1 : 0;
            ++done;
            // The forced large list needs t to be a multiple of 200 as well: 2600 is 13 * 200, so
            // it comes at t = 2600, 7600 and so on. Runs of 2600 calls or fewer never reach it,
            // and a remainder that is no multiple of 200 would switch it off.
            if (t % 200 == 0) {
                // now and then on a large list, so that the failures meet several workers
                allocation_sweep(file, name, plausible(name, t % 5000 == 2600));
                ++sweeps;
            }
        }
        std::printf("%-18s %ld calls, %ld with an output, %ld allocation sweeps\n", name.c_str(), done,
                    completed, sweeps);
    }
    // Steps out of the temporary folder before it is deleted. Errors of the removal go to ec and
    // do not affect the result.
    if (chdir("/") != 0)
        return 2;
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    std::printf("%ld failures\n", failures);
    // 0 means no failures and 1 at least one; 2 is kept for wrong usage or a folder that could not
    // be set up or left.
    return failures == 0 ? 0 : 1;
}
