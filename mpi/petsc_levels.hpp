// The PETSc side: distributed matrices from the entries each rank read, and
// the multigrid preconditioner over the given interpolation operators.
#pragma once

#include "hierarchy_read.hpp"
#include "manifest.hpp"

#include <petscksp.h>

#include <vector>

// An AIJ matrix of rows x cols whose local rows and columns are the blocks
// rows and cols of this rank, holding the entries t (any rank may hold
// entries of any row; no row holds an entry twice). Collective; t is
// consumed, to keep the memory of reading low.
PetscErrorCode mat_from_triplets(MPI_Comm comm, std::uint64_t m, std::uint64_t n, row_block rows,
                                 row_block cols, triplets&& t, Mat* out);

// Sets pc up as a V-cycle over the L levels of the manifest, A the finest
// operator: P[k] maps level k+2 to level k+1 (0-based k), Galerkin coarse
// operators P^T A P (ops receives A and them, one reference each), the
// Chebyshev smoothers of the manifest in diag(m) A (m the diagonal
// least-squares inverse of each level's operator), exact coarsest solve.
PetscErrorCode mg_configure(PC pc, Mat A, const manifest& mf, const std::vector<Mat>& P, std::vector<Mat>& ops);
