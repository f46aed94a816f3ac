%CONSTRAINT_MULTIPLIERS  The multipliers of P * u = 1 for the interpolation, on several workers.
%   lambda = constraint_multipliers(A, u, X, tol, maxit)
%   [lambda, steps, relres] = constraint_multipliers(A, u, X, tol, maxit)
%
%   Solves T * lambda = b, where
%     T = local_inverse_sum(A, u, X, gram_pattern(X))
%   is the sum of the weighted local inverses u(i)^2 * A(J_i, J_i)^-1 on the
%   pattern of X * X' (J_i the rows of column i of X), and b is 1 on the
%   rows that lie in some column of X and 0 on the others. T is built and
%   solved inside the call and is never returned, which saves the creation
%   and the copies of a large sparse array.
%
%   The solve is that of jacobi_cg(T, b, tol, maxit): conjugate gradients
%   preconditioned by 1 / T(j, j), from lambda = 0, until
%   norm(b - T * lambda) <= tol * norm(b), maxit products with T, or a search
%   direction p with p' * T * p not positive. The rows in no column of X
%   have an empty row and column in T: their lambda is 0. The values of T are
%   those of local_inverse_sum and lambda that of jacobi_cg, bit for bit.
%
%   The work is shared among the workers of the machine: the CPUs this
%   process may run on, at most OMP_NUM_THREADS when it is set to a positive
%   integer (read at every call), fewer for small inputs. The result is the
%   same, bit for bit, for every number of workers.
%
%   Arguments:
%     A      n-by-n sparse real double matrix (symmetric positive definite)
%     u      c-by-1 full real double column: the weight of every column of X
%     X      n-by-c sparse matrix: the pattern (its values are not read)
%     tol    relative residual to reach, a non-negative real scalar
%     maxit  most products with T, a non-negative whole number
%   Outputs (at most three):
%     lambda  n-by-1 full double column
%     steps   the products with T taken
%     relres  norm(b - T * lambda) / norm(b) (0 when b is 0)
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Five inputs required."
%     "At most three outputs."
%     "First input not a sparse, double, real matrix."
%     "Second input not a full, double, real array."
%     "Third input not a sparse matrix."
%     "Fourth input not a non-negative real scalar."
%     "Fifth input not a non-negative whole number."
%     "A not square."
%     "rows(A) != rows(X)"
%     "u not a column vector, or rows(u) != cols(X)"
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Example:
%     A = gallery("poisson", 10);               % 100-by-100
%     X = sparse(1:100, ceil((1:100) / 4), true);  % 25 columns of 4 rows
%     u = ones(25, 1);
%     [lambda, steps, relres] = constraint_multipliers(A, u, X, 1e-10, 100);
%     T = local_inverse_sum(A, u, X, gram_pattern(X));
%     norm(T * lambda - 1) <= 1e-10 * 10
%
%   See also local_inverse_sum, gram_pattern, jacobi_cg, prolong_fixed.
