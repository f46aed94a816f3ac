#include "petsc_levels.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The rank whose block of a level of n rows (block_of) holds row i.
int owner_of(std::uint64_t i, std::uint64_t n, int p) {
    const std::uint64_t q = n / static_cast<std::uint64_t>(p), e = n % static_cast<std::uint64_t>(p);
    if (i < e * (q + 1))
        return static_cast<int>(i / (q + 1));
    return static_cast<int>(e + (i - e * (q + 1)) / q);
}

// Sends every entry to the rank that owns its row; returns the entries of
// this rank's rows, in any order.
triplets to_row_owners(MPI_Comm comm, std::uint64_t m, triplets t) {
    int p = 1;
    MPI_Comm_size(comm, &p);
    std::vector<int> dest(t.val.size()), scount(p, 0), rcount(p, 0), sdisp(p + 1, 0), rdisp(p + 1, 0);
    for (std::size_t q = 0; q < t.val.size(); ++q)
        ++scount[dest[q] = owner_of(t.row[q], m, p)];
    MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, comm);
    for (int r = 0; r < p; ++r) {
        sdisp[r + 1] = sdisp[r] + scount[r];
        rdisp[r + 1] = rdisp[r] + rcount[r];
    }
    triplets out, send;
    send.row.resize(t.val.size());
    send.col.resize(t.val.size());
    send.val.resize(t.val.size());
    std::vector<int> next(sdisp.begin(), sdisp.end() - 1);
    for (std::size_t q = 0; q < t.val.size(); ++q) {
        const int k = next[dest[q]]++;
        send.row[k] = t.row[q];
        send.col[k] = t.col[q];
        send.val[k] = t.val[q];
    }
    t = triplets{};
    dest = std::vector<int>{};
    out.row.resize(rdisp[p]);
    out.col.resize(rdisp[p]);
    out.val.resize(rdisp[p]);
    // One array after the other, each freed once sent.
    MPI_Alltoallv(send.row.data(), scount.data(), sdisp.data(), MPI_UINT64_T, out.row.data(), rcount.data(),
                  rdisp.data(), MPI_UINT64_T, comm);
    send.row = std::vector<std::uint64_t>{};
    MPI_Alltoallv(send.col.data(), scount.data(), sdisp.data(), MPI_UINT64_T, out.col.data(), rcount.data(),
                  rdisp.data(), MPI_UINT64_T, comm);
    send.col = std::vector<std::uint64_t>{};
    MPI_Alltoallv(send.val.data(), scount.data(), sdisp.data(), MPI_DOUBLE, out.val.data(), rcount.data(),
                  rdisp.data(), MPI_DOUBLE, comm);
    return out;
}

// The smoother's diagonal: m_i = a_ii / sum_j a_ij^2 over row i of the
// level's operator (its column i, the operator being symmetric).
struct spai0 {
    Vec m = nullptr;
};

PetscErrorCode spai0_setup(PC pc) {
    PetscFunctionBeginUser;
    spai0* s = nullptr;
    PetscCall(PCShellGetContext(pc, &s));
    Mat A = nullptr, Amat = nullptr;
    PetscCall(PCGetOperators(pc, &Amat, &A));
    PetscCall(VecDestroy(&s->m));
    PetscCall(MatCreateVecs(A, &s->m, nullptr));
    PetscInt r0 = 0, r1 = 0;
    PetscCall(MatGetOwnershipRange(A, &r0, &r1));
    PetscScalar* m = nullptr;
    PetscCall(VecGetArray(s->m, &m));
    for (PetscInt i = r0; i < r1; ++i) {
        PetscInt nc = 0;
        const PetscInt* cols = nullptr;
        const PetscScalar* vals = nullptr;
        PetscCall(MatGetRow(A, i, &nc, &cols, &vals));
        PetscScalar d = 0, sum = 0;
        for (PetscInt q = 0; q < nc; ++q) {
            if (cols[q] == i)
                d = vals[q];
            sum += vals[q] * vals[q];
        }
        PetscCall(MatRestoreRow(A, i, &nc, &cols, &vals));
        m[i - r0] = d / sum;
    }
    PetscCall(VecRestoreArray(s->m, &m));
    PetscFunctionReturn(0);
}

PetscErrorCode spai0_apply(PC pc, Vec x, Vec y) {
    PetscFunctionBeginUser;
    spai0* s = nullptr;
    PetscCall(PCShellGetContext(pc, &s));
    PetscCall(VecPointwiseMult(y, s->m, x));
    PetscFunctionReturn(0);
}

PetscErrorCode spai0_destroy(PC pc) {
    PetscFunctionBeginUser;
    spai0* s = nullptr;
    PetscCall(PCShellGetContext(pc, &s));
    PetscCall(VecDestroy(&s->m));
    delete s;
    PetscFunctionReturn(0);
}

// Chebyshev of the given degree in diag(m) A over [lo, hi]; without a
// manifest line, degree 3 over [0.2, 1.1] times an estimate of the top of
// the spectrum.
PetscErrorCode smoother_configure(KSP ksp, const manifest_smoother& sm) {
    PetscFunctionBeginUser;
    PetscCall(KSPSetType(ksp, KSPCHEBYSHEV));
    if (sm.given) {
        PetscCall(KSPChebyshevSetEigenvalues(ksp, sm.hi, sm.lo));
    } else {
        PetscCall(KSPChebyshevEstEigSet(ksp, 0.0, 0.2, 0.0, 1.1));
    }
    PetscCall(KSPSetTolerances(ksp, PETSC_DEFAULT, PETSC_DEFAULT, PETSC_DEFAULT, sm.given ? sm.degree : 3));
    PetscCall(KSPSetConvergenceTest(ksp, KSPConvergedSkip, nullptr, nullptr));
    PetscCall(KSPSetNormType(ksp, KSP_NORM_NONE));
    PC pc = nullptr;
    PetscCall(KSPGetPC(ksp, &pc));
    PetscCall(PCSetType(pc, PCSHELL));
    PetscCall(PCShellSetContext(pc, new spai0));
    PetscCall(PCShellSetSetUp(pc, spai0_setup));
    PetscCall(PCShellSetApply(pc, spai0_apply));
    PetscCall(PCShellSetDestroy(pc, spai0_destroy));
    PetscCall(PCShellSetName(pc, "diagonal least-squares inverse (SPAI-0)"));
    PetscFunctionReturn(0);
}

}  // namespace

PetscErrorCode mat_from_triplets(MPI_Comm comm, std::uint64_t m, std::uint64_t n, row_block rows,
                                 row_block cols, triplets&& t, Mat* out) {
    PetscFunctionBeginUser;
    const auto lm = static_cast<PetscInt>(rows.last - rows.first);
    const auto ln = static_cast<PetscInt>(cols.last - cols.first);
    // The entries of this rank's rows, as compressed rows sorted by
    // column: the matrix is then allocated and filled in one step, with
    // the exact row lengths.
    triplets mine = to_row_owners(comm, m, std::move(t));
    std::vector<PetscInt> start(static_cast<std::size_t>(lm) + 1, 0), col(mine.val.size());
    std::vector<PetscScalar> val(mine.val.size());
    for (std::uint64_t i : mine.row)
        ++start[i - rows.first + 1];
    for (PetscInt i = 0; i < lm; ++i)
        start[i + 1] += start[i];
    std::vector<PetscInt> next(start.begin(), start.end() - 1);
    for (std::size_t q = 0; q < mine.val.size(); ++q) {
        const PetscInt k = next[mine.row[q] - rows.first]++;
        col[k] = static_cast<PetscInt>(mine.col[q]);
        val[k] = mine.val[q];
    }
    mine = triplets{};
    std::vector<std::pair<PetscInt, PetscScalar>> row;
    for (PetscInt i = 0; i < lm; ++i) {
        row.clear();
        for (PetscInt k = start[i]; k < start[i + 1]; ++k)
            row.emplace_back(col[k], val[k]);
        std::sort(row.begin(), row.end(),
                  [](const std::pair<PetscInt, PetscScalar>& a, const std::pair<PetscInt, PetscScalar>& b) {
                      return a.first < b.first;
                  });
        for (PetscInt k = start[i]; k < start[i + 1]; ++k) {
            col[k] = row[k - start[i]].first;
            val[k] = row[k - start[i]].second;
        }
    }
    PetscCall(MatCreate(comm, out));
    PetscCall(MatSetSizes(*out, lm, ln, static_cast<PetscInt>(m), static_cast<PetscInt>(n)));
    PetscCall(MatSetType(*out, MATAIJ));
    PetscCall(MatSeqAIJSetPreallocationCSR(*out, start.data(), col.data(), val.data()));
    PetscCall(MatMPIAIJSetPreallocationCSR(*out, start.data(), col.data(), val.data()));
    PetscCall(MatAssemblyBegin(*out, MAT_FINAL_ASSEMBLY));
    PetscCall(MatAssemblyEnd(*out, MAT_FINAL_ASSEMBLY));
    PetscFunctionReturn(0);
}

PetscErrorCode mg_configure(PC pc, Mat A, const manifest& mf, const std::vector<Mat>& P, std::vector<Mat>& ops) {
    PetscFunctionBeginUser;
    const auto L = static_cast<PetscInt>(mf.levels.size());
    PetscCall(PCSetType(pc, PCMG));
    PetscCall(PCMGSetLevels(pc, L, nullptr));
    PetscCall(PCMGSetType(pc, PC_MG_MULTIPLICATIVE));
    PetscCall(PCMGSetCycleType(pc, PC_MG_CYCLE_V));
    // The Galerkin operators P^T A P, level after level; the product's
    // intermediate data is dropped at once, so that the memory of setup
    // holds the operators and one product at a time.
    PetscCall(PCMGSetGalerkin(pc, PC_MG_GALERKIN_NONE));
    ops.assign(1, A);
    PetscCall(PetscObjectReference(reinterpret_cast<PetscObject>(A)));
    for (std::size_t k = 0; k + 1 < mf.levels.size(); ++k) {
        Mat Ac = nullptr;
        PetscCall(MatPtAP(ops[k], P[k], MAT_INITIAL_MATRIX, PETSC_DEFAULT, &Ac));
        PetscCall(MatProductClear(Ac));
        ops.push_back(Ac);
    }
    // PETSc counts levels from 0 at the coarsest: level k of the manifest
    // (1 finest) is PETSc's level L - k.
    for (PetscInt k = 1; k < L; ++k) {
        PetscCall(PCMGSetInterpolation(pc, L - k, P[static_cast<std::size_t>(k - 1)]));
        KSP smoother = nullptr;
        PetscCall(PCMGGetSmoother(pc, L - k, &smoother));
        Mat Ak = ops[static_cast<std::size_t>(k - 1)];
        PetscCall(KSPSetOperators(smoother, Ak, Ak));
        PetscCall(smoother_configure(smoother, mf.smoothers[static_cast<std::size_t>(k - 1)]));
    }
    // The coarsest level exactly: every rank factors the whole coarse
    // matrix (small by construction) and solves it redundantly.
    KSP coarse = nullptr;
    PetscCall(PCMGGetCoarseSolve(pc, &coarse));
    PetscCall(KSPSetOperators(coarse, ops.back(), ops.back()));
    PetscCall(KSPSetType(coarse, KSPPREONLY));
    PC cpc = nullptr;
    PetscCall(KSPGetPC(coarse, &cpc));
    PetscCall(PCSetType(cpc, PCREDUNDANT));
    KSP inner = nullptr;
    PetscCall(PCRedundantGetKSP(cpc, &inner));
    PC ipc = nullptr;
    PetscCall(KSPGetPC(inner, &ipc));
    PetscCall(KSPSetType(inner, KSPPREONLY));
    PetscCall(PCSetType(ipc, PCLU));
    PetscFunctionReturn(0);
}
