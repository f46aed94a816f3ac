#include "petsc_levels.hpp"

#include <vector>

namespace {

// Inserts the entries a column at a time (they come column by column).
PetscErrorCode insert_all(Mat M, const triplets& t) {
    PetscFunctionBeginUser;
    std::vector<PetscInt> rows;
    for (std::size_t q = 0; q < t.val.size();) {
        std::size_t e = q;
        rows.clear();
        for (; e < t.val.size() && t.col[e] == t.col[q]; ++e)
            rows.push_back(static_cast<PetscInt>(t.row[e]));
        const PetscInt j = static_cast<PetscInt>(t.col[q]);
        PetscCall(MatSetValues(M, static_cast<PetscInt>(rows.size()), rows.data(), 1, &j, &t.val[q], ADD_VALUES));
        q = e;
    }
    PetscCall(MatAssemblyBegin(M, MAT_FINAL_ASSEMBLY));
    PetscCall(MatAssemblyEnd(M, MAT_FINAL_ASSEMBLY));
    PetscFunctionReturn(0);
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
                                 row_block cols, const triplets& t, Mat* out) {
    PetscFunctionBeginUser;
    const auto lm = static_cast<PetscInt>(rows.last - rows.first);
    const auto ln = static_cast<PetscInt>(cols.last - cols.first);
    const auto gm = static_cast<PetscInt>(m), gn = static_cast<PetscInt>(n);
    // The pattern first, in a preallocator, so that the matrix is
    // allocated once with the exact row lengths, whoever holds the entries.
    Mat pre = nullptr;
    PetscCall(MatCreate(comm, &pre));
    PetscCall(MatSetSizes(pre, lm, ln, gm, gn));
    PetscCall(MatSetType(pre, MATPREALLOCATOR));
    PetscCall(MatSetUp(pre));
    PetscCall(insert_all(pre, t));
    PetscCall(MatCreate(comm, out));
    PetscCall(MatSetSizes(*out, lm, ln, gm, gn));
    PetscCall(MatSetType(*out, MATAIJ));
    PetscCall(MatPreallocatorPreallocate(pre, PETSC_TRUE, *out));
    PetscCall(MatDestroy(&pre));
    PetscCall(insert_all(*out, t));
    PetscFunctionReturn(0);
}

PetscErrorCode mg_configure(PC pc, const manifest& mf, const std::vector<Mat>& P) {
    PetscFunctionBeginUser;
    const auto L = static_cast<PetscInt>(mf.levels.size());
    PetscCall(PCSetType(pc, PCMG));
    PetscCall(PCMGSetLevels(pc, L, nullptr));
    PetscCall(PCMGSetType(pc, PC_MG_MULTIPLICATIVE));
    PetscCall(PCMGSetCycleType(pc, PC_MG_CYCLE_V));
    PetscCall(PCMGSetGalerkin(pc, PC_MG_GALERKIN_BOTH));
    // PETSc counts levels from 0 at the coarsest: level k of the manifest
    // (1 finest) is PETSc's level L - k.
    for (PetscInt k = 1; k < L; ++k) {
        PetscCall(PCMGSetInterpolation(pc, L - k, P[static_cast<std::size_t>(k - 1)]));
        KSP smoother = nullptr;
        PetscCall(PCMGGetSmoother(pc, L - k, &smoother));
        PetscCall(smoother_configure(smoother, mf.smoothers[static_cast<std::size_t>(k - 1)]));
    }
    // The coarsest level exactly: every rank factors the whole coarse
    // matrix (small by construction) and solves it redundantly.
    KSP coarse = nullptr;
    PetscCall(PCMGGetCoarseSolve(pc, &coarse));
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
