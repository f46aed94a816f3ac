%JACOBI_CG  Conjugate gradients with the Jacobi preconditioner, on several workers.
%   x = jacobi_cg(T, b, tol, maxit)
%   [x, iterations, relres, coefficients] = jacobi_cg(T, b, tol, maxit, m)
%
%   Solves T * x = b for the sparse symmetric positive definite T by
%   conjugate gradients, preconditioned by 1 / T(j, j) (1 where T(j, j) is
%   missing or not positive), or by diag(m) when m is given, from x = 0.
%   It stops when
%   norm(b - T * x) <= tol * norm(b), after maxit products with T, or when
%   p' * T * p is not positive for a search direction p (T is not positive
%   definite: x is the last iterate). The product with T is taken by
%   columns, T(:, j)' * p, so for a T that is not symmetric it is T' * p.
%
%   The columns are shared among the workers of the machine: the CPUs this
%   process may run on, at most OMP_NUM_THREADS when it is set to a positive
%   integer (read at every call), and about one worker per 50,000 stored
%   entries of T. Every sum over the entries is added in fixed blocks, so
%   the result is the same, bit for bit, for every number of workers.
%
%   Arguments:
%     T      n-by-n sparse real double matrix, symmetric positive definite
%     b      n-by-1 full real double column
%     tol    relative residual to reach, a non-negative real scalar
%     maxit  most products with T, a non-negative whole number
%     m      (optional) n-by-1 full real double column: the preconditioner
%   Outputs (at most four):
%     x             n-by-1 full double column
%     iterations    the steps taken
%     relres        norm(b - T * x) / norm(b) (0 when b is 0)
%     coefficients  iterations-by-2: step k's alpha = r' * z / (p' * T * p)
%                   and beta = r_new' * z_new / (r' * z), the Lanczos matrix
%                   of the iteration (for eigenvalue estimates); asking for
%                   it reserves maxit rows
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Four or five inputs required."
%     "At most four outputs."
%     "First input not a sparse real double matrix."
%     "First input not a square matrix."
%     "Second input not a real double column of the order of the first."
%     "Third input not a non-negative real scalar."
%     "Fourth input not a non-negative whole number."
%     "Fifth input not a real double column of the order of the first."
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Example:
%     T = gallery("poisson", 10);               % 100-by-100
%     b = ones(100, 1);
%     [x, iterations, relres] = jacobi_cg(T, b, 1e-10, 100);
%     norm(T * x - b) <= 1e-10 * norm(b)
%
%   See also local_inverse_sum, prolong_fixed.
