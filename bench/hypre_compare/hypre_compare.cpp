// Solves a system written to exchange files with hypre's BoomerAMG-
// preconditioned CG, as an outside program would:
//   hypre_compare MATRIX.bin RHS.bin [tol]
//   hypre_compare FOLDER [tol]
// FOLDER is an exported hierarchy: its manifest.txt names the finest
// level's matrix file and the right-hand side.
// MATRIX.bin is a compressed-column matrix file (magic, n+1 column starts,
// a row id from 0 for every stored entry, the values); RHS.bin a vector
// file (magic, on 64-bit writers the header value 2.01, the values).
// BoomerAMG keeps hypre's defaults; CG starts from 0 and stops at a
// relative residual (two-norm) of tol, 1e-8 by default. Prints its figures
// as "name = value" lines.
#include <HYPRE.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_ls.h>
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The leading value of an exchange file. It also reveals the byte order: if it comes out right
// only after a byteswap, every value in the file is swapped.
constexpr double magic = 3.14159;
// An absolute tolerance, tight enough that pi in full precision, about 2.65e-6 away, does not pass
// for the magic value.
constexpr double magic_tol = 1e-6;

// Being noreturn lets read_rhs end in a call to this without returning a value.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "hypre_compare: %s\n", what.c_str());
    std::exit(1);
}

// Exchanges bytes 0 and 7, 1 and 6, 2 and 5, 3 and 4. Going through memcpy avoids reading the
// double through a pointer of another integer type.
double byteswap(double x) {
    unsigned char b[8];
    std::memcpy(b, &x, 8);
    for (int i = 0; i < 4; ++i) {
        unsigned char t = b[i];
        b[i] = b[7 - i];
        b[7 - i] = t;
    }
    std::memcpy(&x, b, 8);
    return x;
}

// All whole doubles of an exchange file, in this machine's byte order.
std::vector<double> read_values(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        fail(std::string("cannot open ") + path);
    std::fseek(f, 0, SEEK_END);
    long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // The division drops a trailing partial value: 83 bytes give 10 doubles.
    std::vector<double> v(static_cast<std::size_t>(bytes) / 8);
    if (std::fread(v.data(), 8, v.size(), f) != v.size())
        fail(std::string("short read of ") + path);
    std::fclose(f);
    if (v.empty())
        fail(std::string("empty file ") + path);
    if (!(std::fabs(v[0] - magic) > magic_tol))
        return v;
    if (std::fabs(byteswap(v[0]) - magic) > magic_tol)
        fail(std::string("no magic value in ") + path);
    for (double& x : v)
        x = byteswap(x);
    return v;
}

// True for whole numbers in 0 .. limit. A NaN fails the comparisons, and a limit of -1, as for an
// empty matrix, admits nothing.
bool is_index(double x, double limit) { return x >= 0 && x <= limit && x == std::floor(x); }

// Compressed rows of the matrix of a compressed-column file. The file does
// not store n: of the counts N = n + 2 + 2 nnz it fits, only the true n
// has column start n equal to nnz (earlier starts are smaller).
struct csr {
    // Row i occupies positions start[i] up to, but not including, start[i + 1] of col and val, so
    // start has n + 1 entries.
    HYPRE_Int n = 0;
    std::vector<HYPRE_Int> start, col;
    std::vector<double> val;
};

csr read_matrix(const char* path) {
    std::vector<double> v = read_values(path);
    const std::size_t N = v.size();
    std::size_t n = 0;
    bool found = false;
    // Tries n upwards, and the bound keeps N - 2 - n from wrapping below zero. With n = 2 and nnz
    // = 3 the file has N = 10 values: n = 0 would need a column start of 4 but finds 0, n = 1
    // fails the parity test, and n = 2 finds the start 3 it needs.
    for (; n + 2 <= N; ++n) {
        if ((N - 2 - n) % 2 == 0 && v[1 + n] == static_cast<double>((N - 2 - n) / 2)) {
            found = true;
            break;
        }
    }
    if (!found)
        fail(std::string("not a compressed-column file: ") + path);
    const std::size_t nnz = (N - 2 - n) / 2;
    const double* jc = &v[1];
    const double* ids = &v[2 + n];
    const double* vals = &v[2 + n + nnz];
    if (jc[0] != 0)
        fail("first column start is not 0");
    // Written as a negated <= so that a NaN start is refused too. With the first start 0 and the
    // last equal to nnz, this keeps every column's range within the stored entries.
    for (std::size_t j = 0; j < n; ++j)
        if (!(jc[j] <= jc[j + 1]))
            fail("column starts decrease");
    csr A;
    A.n = static_cast<HYPRE_Int>(n);
    A.start.assign(n + 1, 0);
    for (std::size_t p = 0; p < nnz; ++p) {
        // Checked before the cast, since the id then serves as an index into start. Row r is
        // counted in slot r + 1, so the running sum below yields row starts.
        if (!is_index(ids[p], static_cast<double>(n) - 1))
            fail("row id outside 0 .. n-1 (the matrix must be square, ids from 0)");
        ++A.start[static_cast<std::size_t>(ids[p]) + 1];
    }
    for (std::size_t i = 0; i < n; ++i)
        A.start[i + 1] += A.start[i];
    A.col.resize(nnz);
    A.val.resize(nnz);
    // One insertion point per row. Columns are visited in ascending order, so the column ids of
    // each row come out ascending.
    std::vector<HYPRE_Int> next(A.start.begin(), A.start.end() - 1);
    for (std::size_t j = 0; j < n; ++j)
        for (auto p = static_cast<std::size_t>(jc[j]); p < static_cast<std::size_t>(jc[j + 1]); ++p) {
            const auto r = static_cast<std::size_t>(ids[p]);
            A.col[next[r]] = static_cast<HYPRE_Int>(j);
            // The increment belongs to this second store, so that the column id and the value land
            // in the same slot.
            A.val[next[r]++] = vals[p];
        }
    return A;
}

// Takes both layouts, told apart by length: for n = 100, 102 values need 2.01 as the second one,
// and 101 values are the magic value followed by the data. Other lengths are refused.
std::vector<double> read_rhs(const char* path, std::size_t n) {
    std::vector<double> v = read_values(path);
    if (v.size() == n + 2 && v[1] == 2.01)
        return std::vector<double>(v.begin() + 2, v.end());
    if (v.size() == n + 1)
        return std::vector<double>(v.begin() + 1, v.end());
    fail(std::string("vector file of the wrong length: ") + path);
}

// A path that does not exist yields false, so main then treats the arguments as the two-file form.
bool is_folder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The finest matrix and the right-hand side an exported folder's manifest names.
void read_manifest(const std::string& folder, std::string& matrix, std::string& rhs) {
    std::ifstream in(folder + "/manifest.txt");
    if (!in)
        fail("cannot open " + folder + "/manifest.txt");
    std::string line;
    if (!std::getline(in, line) || line != "amgsetup-hierarchy 1")
        fail("not an exported hierarchy: " + folder);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // A level line alternates labels and values; only the level number and the file name are
        // used. Words are split at white space, so a file name must not contain any. Lines of
        // other kinds are skipped, and a repeated entry replaces the earlier one.
        std::string kind, k, rows, n, nonzeros, nnz, file, name;
        words >> kind;
        if (kind == "level" && words >> k >> rows >> n >> nonzeros >> nnz >> file >> name && k == "1")
            matrix = folder + "/" + name;
        else if (kind == "rhs" && words >> name)
            rhs = folder + "/" + name;
    }
    if (matrix.empty() || rhs.empty())
        fail("the manifest of " + folder + " names no level 1 matrix or no right-hand side");
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        fail("usage: hypre_compare MATRIX.bin RHS.bin [tol] | hypre_compare FOLDER [tol]");
    std::string matrix_file, rhs_file;
    double tol = 1e-8;
    if (is_folder(argv[1])) {
        // The folder supplies both file names, so the tolerance moves up to the second argument.
        read_manifest(argv[1], matrix_file, rhs_file);
        if (argc > 2)
            tol = std::atof(argv[2]);
    } else {
        if (argc < 3)
            fail("usage: hypre_compare MATRIX.bin RHS.bin [tol] | hypre_compare FOLDER [tol]");
        matrix_file = argv[1];
        rhs_file = argv[2];
        if (argc > 3)
            tol = std::atof(argv[3]);
    }
    MPI_Init(&argc, &argv);
    HYPRE_Init();
    const MPI_Comm comm = MPI_COMM_WORLD;

    csr A = read_matrix(matrix_file.c_str());
    std::vector<double> b = read_rhs(rhs_file.c_str(), static_cast<std::size_t>(A.n));
    const HYPRE_Int n = A.n;

    HYPRE_IJMatrix Aij;
    // The bounds are inclusive: the calling process holds all rows and columns 0 .. n-1.
    HYPRE_IJMatrixCreate(comm, 0, n - 1, 0, n - 1, &Aij);
    HYPRE_IJMatrixSetObjectType(Aij, HYPRE_PARCSR);
    HYPRE_IJMatrixInitialize(Aij);
    std::vector<HYPRE_Int> counts(n), rows(n);
    for (HYPRE_Int i = 0; i < n; ++i) {
        rows[i] = i;
        counts[i] = A.start[i + 1] - A.start[i];
    }
    // The rows lie back to back in A.col and A.val, as this call expects them with counts[i]
    // entries for rows[i], so one call passes the whole matrix.
    HYPRE_IJMatrixSetValues(Aij, n, counts.data(), rows.data(), A.col.data(), A.val.data());
    HYPRE_IJMatrixAssemble(Aij);
    HYPRE_ParCSRMatrix Apar;
    // Apar belongs to Aij, so Aij has to live until the solve and the level figures are done. The
    // same holds for bpar and xpar with their IJ vectors.
    HYPRE_IJMatrixGetObject(Aij, reinterpret_cast<void**>(&Apar));

    std::vector<double> zeros(n, 0.0);
    HYPRE_IJVector bij, xij;
    HYPRE_IJVectorCreate(comm, 0, n - 1, &bij);
    HYPRE_IJVectorSetObjectType(bij, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(bij);
    HYPRE_IJVectorSetValues(bij, n, rows.data(), b.data());
    HYPRE_IJVectorAssemble(bij);
    HYPRE_IJVectorCreate(comm, 0, n - 1, &xij);
    HYPRE_IJVectorSetObjectType(xij, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(xij);
    HYPRE_IJVectorSetValues(xij, n, rows.data(), zeros.data());
    HYPRE_IJVectorAssemble(xij);
    HYPRE_ParVector bpar, xpar;
    HYPRE_IJVectorGetObject(bij, reinterpret_cast<void**>(&bpar));
    HYPRE_IJVectorGetObject(xij, reinterpret_cast<void**>(&xpar));

    HYPRE_Solver pcg, amg;
    HYPRE_ParCSRPCGCreate(comm, &pcg);
    HYPRE_PCGSetTol(pcg, tol);
    // Makes the stopping test use the plain residual norm instead of the one weighted by the
    // preconditioner.
    HYPRE_PCGSetTwoNorm(pcg, 1);
    // If this cap is reached first, the printed relres can still be above tol.
    HYPRE_PCGSetMaxIter(pcg, 200);
    HYPRE_PCGSetLogging(pcg, 1);
    HYPRE_BoomerAMGCreate(&amg);
    // With tolerance 0 the cycle is not cut short by a residual test, so CG applies the same
    // operator in each iteration.
    HYPRE_BoomerAMGSetTol(amg, 0.0);   // one V-cycle per application
    HYPRE_BoomerAMGSetMaxIter(amg, 1);
    // The casts fit BoomerAMG's functions to the generic solver signature. Nothing is set up yet:
    // the PCG setup below calls the BoomerAMG setup, so t_setup includes building the hierarchy.
    HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                        reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);

    auto t0 = std::chrono::steady_clock::now();
    HYPRE_ParCSRPCGSetup(pcg, Apar, bpar, xpar);
    const double t_setup = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    HYPRE_ParCSRPCGSolve(pcg, Apar, bpar, xpar);
    const double t_solve = seconds_since(t0);

    HYPRE_Int iters = 0;
    double relres = 0;
    HYPRE_PCGGetNumIterations(pcg, &iters);
    HYPRE_PCGGetFinalRelativeResidualNorm(pcg, &relres);

    // Complexities of the hierarchy BoomerAMG built (one process: all
    // entries are in the diagonal blocks).
    auto* data = reinterpret_cast<hypre_ParAMGData*>(amg);
    // The levels exist only after the PCG setup and go away with HYPRE_BoomerAMGDestroy, so they
    // are read in between.
    const HYPRE_Int levels = hypre_ParAMGDataNumLevels(data);
    hypre_ParCSRMatrix** As = hypre_ParAMGDataAArray(data);
    double rows_sum = 0, nnz_sum = 0, rows0 = 0, nnz0 = 0;
    for (HYPRE_Int l = 0; l < levels; ++l) {
        const double r = static_cast<double>(hypre_ParCSRMatrixGlobalNumRows(As[l]));
        const double z = static_cast<double>(hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixDiag(As[l])) +
                                              hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixOffd(As[l])));
        // The finest level supplies the denominators of both complexities.
        if (l == 0) {
            rows0 = r;
            nnz0 = z;
        }
        rows_sum += r;
        nnz_sum += z;
        std::printf("level %d: rows = %.0f nonzeros = %.0f\n", static_cast<int>(l), r, z);
    }

    std::printf("n = %d\nnnz = %zu\nlevels = %d\n", static_cast<int>(n), A.val.size(), static_cast<int>(levels));
    std::printf("setup = %.3f\nsolve = %.3f\niters = %d\nrelres = %.3e\n", t_setup, t_solve,
                static_cast<int>(iters), relres);
    // The mean reduction of the residual per iteration, counted from a relative residual of 1 at
    // the zero start: 1e-8 after 8 iterations gives 0.1. No iterations print 0 instead of dividing
    // by zero.
    std::printf("rho = %.4f\n", iters > 0 ? std::pow(relres, 1.0 / iters) : 0.0);
    // Totals over all levels relative to the finest: rows of 1000, 300 and 90 give grid_cx = 1.39.
    std::printf("grid_cx = %.4f\nop_cx = %.4f\n", rows_sum / rows0, nnz_sum / nnz0);

    // PCG does not own its preconditioner, so amg needs a destroy call of its own. HYPRE_Finalize
    // must precede MPI_Finalize.
    HYPRE_BoomerAMGDestroy(amg);
    HYPRE_ParCSRPCGDestroy(pcg);
    HYPRE_IJMatrixDestroy(Aij);
    HYPRE_IJVectorDestroy(bij);
    HYPRE_IJVectorDestroy(xij);
    HYPRE_Finalize();
    MPI_Finalize();
    return 0;
}
