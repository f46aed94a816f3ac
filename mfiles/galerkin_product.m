%GALERKIN_PRODUCT  The coarse operator P' * A * P of a symmetric matrix.
%   Ac = galerkin_product(A, P)
%
%   Computes the Galerkin product Ac = P' * A * P of the n-by-n symmetric
%   matrix A and the n-by-nc interpolation P, exactly symmetric: column j of
%   the upper triangle is P(:, 1:j)' * (A * P(:, j)), and the strictly upper
%   triangle is mirrored below the diagonal. Entries that come out exactly 0
%   are not stored. A is not checked for symmetry; for a matrix that is not
%   symmetric the result is the symmetric matrix of the upper triangle of
%   P' * A * P.
%
%   The columns are shared among the workers of the machine: the CPUs this
%   process may run on, at most OMP_NUM_THREADS when it is set to a positive
%   integer (read at every call), and about one worker per 50,000 stored
%   entries of A and P. The result is the same, bit for bit, for every
%   number of workers.
%
%   Arguments:
%     A   n-by-n sparse real double matrix, symmetric
%     P   n-by-nc sparse real double matrix
%   Output (at most one):
%     Ac  nc-by-nc sparse real double matrix, symmetric
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "One output expected."
%     "First input not a sparse real double matrix."
%     "Second input not a sparse real double matrix."
%     "First input not a square matrix."
%     "Second input rows differ from the order of the first."
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Example:
%     A = gallery("poisson", 3);               % 9-by-9
%     P = sparse(kron([1; 1; 1] / 3, speye(3)));
%     Ac = galerkin_product(A, P)              % P' * A * P, 3-by-3
%
%   See also prolong_fixed, col_dots.
