%PROLONG_FIXED  Interpolation on a fixed sparsity pattern, by local solves.
%   X = prolong_fixed(A, B, u, lambda, X_skel)
%
%   Computes the sparse interpolation matrix X whose pattern is that of
%   X_skel. For every column i, with J the rows of column i of X_skel,
%
%       X(J, i) = A(J, J) \ (B(J, i) + u(i) * lambda(J))
%
%   The local inverse is applied through an inverse Cholesky factor built
%   point by point; A(J, J) is never formed. Entries of X outside the
%   pattern are structurally zero.
%
%   Arguments (n = rows(A), c = cols(B)):
%     A       n-by-n sparse real double matrix, symmetric positive definite
%             on every pattern block; only its upper triangle is read
%     B       n-by-c sparse real double matrix (right-hand sides)
%     u       c-by-1 full real double column, one weight per column
%     lambda  n-by-1 full real double column, one value per row
%     X_skel  n-by-c sparse pattern (logical or double; values not read)
%   Output:
%     X       n-by-c sparse real double matrix with the pattern of X_skel
%
%   With u = weights and lambda = T \ ones(n, 1), where
%   T = local_inverse_sum(A, u, X_skel, T_skel) and B = 0, the columns of X
%   minimise their energy subject to X * u = 1 (energy-minimising
%   interpolation).
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Five inputs required."
%     "First input not a sparse, double, real matrix."
%     "Second input not a sparse, double, real matrix."
%     "Third input not a full, double, real array."
%     "Fourth input not a full, double, real array."
%     "Fifth input not a sparse matrix."
%     "A not square."
%     "rows(A) != rows(B)"
%     "rows(A) != rows(X_skel)"
%     "cols(B) != cols(X_skel)"
%     "u not a column vector, or rows(u) != cols(B)"
%     "lambda not a column vector, or rows(lambda) != rows(A)"
%   When scratch memory runs out (64-bit builds) it prints
%   "Failed to allocate N bytes" and X keeps its pattern, values not
%   computed. A pattern block that is not positive definite gives Inf or
%   NaN in that column, without a message.
%
%   Threads: the columns of X are computed on up to OMP_NUM_THREADS threads
%   (a positive integer; unset, every CPU the process may use; small
%   problems use one). X is the same, bit for bit, for every number of
%   threads.
%
%   Example:
%     A = sparse([4 2; 2 5]);
%     X = prolong_fixed(A, sparse(2, 1), 1, [1; 1], sparse([1; 1]))
%     % X = [3/16; 1/8], that is A \ [1; 1]
%
%   See also local_inverse_sum, prolong_grow, cpoint_select.
