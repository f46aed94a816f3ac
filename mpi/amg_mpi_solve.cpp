// Solves the system of an exported multigrid hierarchy on MPI ranks:
//   mpirun -np N amg_mpi_solve FOLDER [tol] [maxit] [PETSc options]
// FOLDER holds manifest.txt and the exchange files it names. CG from x = 0,
// preconditioned by one V-cycle over the given interpolation operators with
// Galerkin coarse operators, to a relative residual (two-norm) of tol
// (1e-8) in at most maxit (100) iterations. Without a right-hand side in
// the folder, b is the vector of ones. Prints its figures as "name = value"
// lines; a run that does not converge exits with status 2, bad input with
// status 1 on every rank.
#include "agree.hpp"
#include "hierarchy_read.hpp"
#include "manifest.hpp"
#include "petsc_levels.hpp"

#include <petscksp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct arguments {
    std::string folder;
    double tol = 1e-8;
    long maxit = 100;
};

// The words before the first PETSc option ("-..." that is not a number).
bool parse_arguments(int argc, char** argv, arguments& a, std::string& err) {
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && !(argv[i][1] >= '0' && argv[i][1] <= '9') && argv[i][1] != '.')
            break;
        pos.push_back(argv[i]);
    }
    if (pos.empty() || pos.size() > 3) {
        err = "usage: mpirun -np N amg_mpi_solve FOLDER [tol] [maxit]";
        return false;
    }
    a.folder = pos[0];
    char* end = nullptr;
    if (pos.size() > 1) {
        errno = 0;
        a.tol = std::strtod(pos[1].c_str(), &end);
        if (*end != '\0' || errno != 0 || !(a.tol > 0 && a.tol < 1)) {
            err = "tol must be a number between 0 and 1, not \"" + pos[1] + "\"";
            return false;
        }
    }
    if (pos.size() > 2) {
        errno = 0;
        a.maxit = std::strtol(pos[2].c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || a.maxit < 1 || a.maxit > 1000000) {
            err = "maxit must be a whole number from 1 to 1000000, not \"" + pos[2] + "\"";
            return false;
        }
    }
    return true;
}

// Rank 0 reads the manifest and passes its text to every rank.
bool read_manifest(MPI_Comm comm, const std::string& folder, manifest& m, std::string& err) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    std::string text;
    const std::string path = folder + "/manifest.txt";
    if (rank == 0) {
        // A manifest is a few lines per level; anything much longer is
        // another file.
        constexpr std::streamoff limit = 1 << 20;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        if (in && in.seekg(0, std::ios::end) && in.tellg() > limit)
            err = path + ": longer than 1 MB, not a manifest";
        else if (in && in.seekg(0) && s << in.rdbuf())
            text = s.str();
        else
            err = path + ": cannot read";
    }
    if (!all_ok(comm, err))
        return false;
    long len = static_cast<long>(text.size());
    MPI_Bcast(&len, 1, MPI_LONG, 0, comm);
    text.resize(static_cast<std::size_t>(len));
    MPI_Bcast(text.data(), static_cast<int>(len), MPI_CHAR, 0, comm);
    if (!manifest_parse(text, m, err))
        err = path + ": " + err;
    // PETSc's index type bounds the rows of a level and the entries of one
    // rank's rows.
    for (std::size_t k = 0; err.empty() && k < m.levels.size(); ++k)
        if (m.levels[k].rows > static_cast<std::uint64_t>(PETSC_MAX_INT))
            err = path + ": level " + std::to_string(k + 1) + " has " + std::to_string(m.levels[k].rows) +
                  " rows, more than this PETSc's index type allows (" + std::to_string(PETSC_MAX_INT) + ")";
    return all_ok(comm, err);
}

// The entries one rank holds are counted in MPI's and PETSc's int.
bool fits_one_rank(const triplets& t) {
    return t.val.size() <= static_cast<std::size_t>(std::min<long long>(INT_MAX, PETSC_MAX_INT));
}

// Reads every level's files into distributed matrices: A of level 1 and
// the L - 1 interpolation operators. Collective; false (on every rank)
// after a fault in any rank's part.
PetscErrorCode read_hierarchy(MPI_Comm comm, const std::string& folder, const manifest& mf,
                              const file_layout& layout, Mat* A, std::vector<Mat>& P, PetscBool* ok) {
    PetscFunctionBeginUser;
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    *ok = PETSC_FALSE;
    std::string err;
    const manifest_level& l1 = mf.levels[0];
    const row_block r1 = block_of(l1.rows, rank, size);
    triplets t;
    read_matrix_columns(folder + "/" + l1.file, l1.rows, l1.nonzeros, r1, t, err);
    if (err.empty() && !fits_one_rank(t))
        err = folder + "/" + l1.file + ": too many entries for one rank; use more ranks";
    if (!all_ok(comm, err))
        PetscFunctionReturn(0);
    PetscCall(mat_from_triplets(comm, l1.rows, l1.rows, r1, r1, std::move(t), A));
    for (std::size_t k = 1; k < mf.levels.size(); ++k) {
        const manifest_prolong& pk = mf.prolong[k - 1];
        const row_block fine = block_of(pk.rows, rank, size), coarse = block_of(pk.cols, rank, size);
        std::vector<std::uint64_t> counts;
        read_prolong_counts(folder, mf, layout, k, coarse, counts, err);
        if (!all_ok(comm, err))
            PetscFunctionReturn(0);
        unsigned long long mine = 0, first = 0, total = 0;
        for (std::uint64_t c : counts)
            mine += c;
        MPI_Exscan(&mine, &first, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, comm);
        if (rank == 0)
            first = 0;
        MPI_Allreduce(&mine, &total, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, comm);
        if (total != pk.nonzeros)
            err = folder + "/" + mf.counts + ": the counts of prolongation " + std::to_string(k) + " sum to " +
                  std::to_string(total) + ", the manifest says " + std::to_string(pk.nonzeros) + " nonzeros";
        if (!all_ok(comm, err))
            PetscFunctionReturn(0);
        read_prolong_columns(folder, mf, k, coarse, counts, first, t, err);
        if (err.empty() && !fits_one_rank(t))
            err = folder + "/" + mf.stream + ": too many entries of prolongation " + std::to_string(k) +
                  " for one rank; use more ranks";
        if (!all_ok(comm, err))
            PetscFunctionReturn(0);
        Mat Pk = nullptr;
        PetscCall(mat_from_triplets(comm, pk.rows, pk.cols, fine, coarse, std::move(t), &Pk));
        P.push_back(Pk);
    }
    *ok = PETSC_TRUE;
    PetscFunctionReturn(0);
}

PetscErrorCode read_rhs(MPI_Comm comm, const std::string& folder, const manifest& mf,
                        const file_layout& layout, Mat A, Vec* b, PetscBool* ok) {
    PetscFunctionBeginUser;
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    *ok = PETSC_FALSE;
    PetscCall(MatCreateVecs(A, nullptr, b));
    if (mf.rhs.empty()) {
        PetscCall(VecSet(*b, 1.0));
        *ok = PETSC_TRUE;
        PetscFunctionReturn(0);
    }
    std::string err;
    std::vector<double> v;
    read_rhs_rows(folder, mf, layout, block_of(mf.levels[0].rows, rank, size), v, err);
    if (!all_ok(comm, err))
        PetscFunctionReturn(0);
    PetscScalar* x = nullptr;
    PetscCall(VecGetArray(*b, &x));
    for (std::size_t i = 0; i < v.size(); ++i)
        x[i] = v[i];
    PetscCall(VecRestoreArray(*b, &x));
    *ok = PETSC_TRUE;
    PetscFunctionReturn(0);
}

PetscErrorCode run(int argc, char** argv, int* status) {
    PetscFunctionBeginUser;
    const MPI_Comm comm = PETSC_COMM_WORLD;
    int size = 1;
    MPI_Comm_size(comm, &size);
    *status = 1;
    arguments args;
    std::string err;
    parse_arguments(argc, argv, args, err);
    manifest mf;
    file_layout layout;
    if (!all_ok(comm, err) || !read_manifest(comm, args.folder, mf, err))
        PetscFunctionReturn(0);
    check_files(args.folder, mf, layout, err);
    if (!all_ok(comm, err))
        PetscFunctionReturn(0);

    Mat A = nullptr;
    std::vector<Mat> P;
    Vec b = nullptr, x = nullptr;
    PetscBool ok = PETSC_FALSE;
    PetscCall(read_hierarchy(comm, args.folder, mf, layout, &A, P, &ok));
    if (ok)
        PetscCall(read_rhs(comm, args.folder, mf, layout, A, &b, &ok));
    if (ok) {
        KSP ksp = nullptr;
        PC pc = nullptr;
        PetscCall(KSPCreate(comm, &ksp));
        PetscCall(KSPSetOperators(ksp, A, A));
        PetscCall(KSPSetType(ksp, KSPCG));
        PetscCall(KSPSetNormType(ksp, KSP_NORM_UNPRECONDITIONED));
        PetscCall(KSPSetTolerances(ksp, args.tol, 0.0, PETSC_DEFAULT, static_cast<PetscInt>(args.maxit)));
        PetscCall(KSPGetPC(ksp, &pc));
        PetscCall(VecDuplicate(b, &x));

        // Setup: the coarse operators, the smoothers' diagonals, the
        // factor of the coarsest level.
        std::vector<Mat> ops;
        PetscCallMPI(MPI_Barrier(comm));
        double t0 = MPI_Wtime();
        PetscCall(mg_configure(pc, A, mf, P, ops));
        PetscCall(KSPSetFromOptions(ksp));
        PetscCall(KSPSetUp(ksp));
        PetscCallMPI(MPI_Barrier(comm));
        const double t_setup = MPI_Wtime() - t0;
        t0 = MPI_Wtime();
        PetscCall(KSPSolve(ksp, b, x));
        PetscCallMPI(MPI_Barrier(comm));
        const double t_solve = MPI_Wtime() - t0;

        PetscInt its = 0;
        KSPConvergedReason reason;
        PetscCall(KSPGetIterationNumber(ksp, &its));
        PetscCall(KSPGetConvergedReason(ksp, &reason));
        // The true residual of the result, relative to b.
        Vec r = nullptr;
        PetscReal nb = 0, nr = 0;
        PetscCall(VecDuplicate(b, &r));
        PetscCall(MatMult(A, x, r));
        PetscCall(VecAYPX(r, -1.0, b));
        PetscCall(VecNorm(r, NORM_2, &nr));
        PetscCall(VecNorm(b, NORM_2, &nb));
        PetscCall(VecDestroy(&r));
        const double relres = nb > 0 ? nr / nb : nr;
        const double factor = its > 0 ? std::pow(relres, 1.0 / static_cast<double>(its)) : 0.0;
        PetscCall(PetscPrintf(comm, "ranks = %d\n", size));
        PetscCall(PetscPrintf(comm, "levels = %d\n", static_cast<int>(mf.levels.size())));
        PetscCall(PetscPrintf(comm, "iterations = %d\n", static_cast<int>(its)));
        PetscCall(PetscPrintf(comm, "relative residual = %.6e\n", relres));
        PetscCall(PetscPrintf(comm, "convergence factor = %.4f\n", factor));
        PetscCall(PetscPrintf(comm, "setup time = %.4f\n", t_setup));
        PetscCall(PetscPrintf(comm, "solve time = %.4f\n", t_solve));
        if (reason > 0) {
            *status = 0;
        } else {
            PetscCall(PetscFPrintf(comm, PETSC_STDERR, "amg_mpi_solve: no convergence to %g in %ld iterations (%s)\n",
                                   args.tol, args.maxit, KSPConvergedReasons[reason]));
            *status = 2;
        }
        PetscCall(KSPDestroy(&ksp));
        for (Mat& Ak : ops)
            PetscCall(MatDestroy(&Ak));
    }
    PetscCall(VecDestroy(&x));
    PetscCall(VecDestroy(&b));
    for (Mat& Pk : P)
        PetscCall(MatDestroy(&Pk));
    PetscCall(MatDestroy(&A));
    PetscFunctionReturn(0);
}

}  // namespace

int main(int argc, char** argv) {
    PetscCall(PetscInitialize(&argc, &argv, nullptr, nullptr));
    int status = 1;
    PetscCall(run(argc, argv, &status));
    PetscCall(PetscFinalize());
    return status;
}
