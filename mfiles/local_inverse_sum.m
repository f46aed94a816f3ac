%LOCAL_INVERSE_SUM  Sum of weighted local inverses on a given pattern.
%   T = local_inverse_sum(A, u, X_skel, T_skel)
%
%   Assembles the sparse symmetric matrix
%
%       T = sum over i of u(i)^2 * inv(A(J_i, J_i)), scattered to J_i x J_i
%
%   where J_i are the rows of column i of X_skel. T is returned on the
%   pattern of T_skel, which must hold every block J_i x J_i; the pattern of
%   X_skel * X_skel' is the smallest that does, and gram_pattern(X_skel)
%   computes it. Positions of T_skel that no block covers hold 0.
%
%   For the same A, u and X_skel, X = prolong_fixed(A, B, u, lambda, X_skel)
%   satisfies X * u = sum_i u(i) * inv(A(J_i, J_i)) * B(J_i, i) + T * lambda;
%   with B = 0 and lambda = T \ ones(n, 1) this makes X * u = 1.
%
%   Arguments (n = rows(A), c = cols(X_skel)):
%     A       n-by-n sparse real double matrix, symmetric positive definite
%             on every pattern block; only its upper triangle is read
%     u       c-by-1 full real double column, one weight per pattern column
%     X_skel  n-by-c sparse pattern (values not read)
%     T_skel  n-by-n sparse pattern (values not read)
%   Output:
%     T       n-by-n sparse real double matrix with the pattern of T_skel
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Four inputs required."
%     "First input not a sparse, double, real matrix."
%     "Second input not a full, double, real array."
%     "Third input not a sparse matrix."
%     "Four input not a sparse matrix."
%     "A not square."
%     "rows(A) != rows(X_skel)"
%     "A, T_skel must be the same shape."
%     "u not a column vector, or rows(u) != cols(X_skel)"
%     "T_skel does not hold the pattern of X_skel."
%   When memory runs out (64-bit builds) it shows "Out of memory." (no
%   output) or prints "Failed to allocate N bytes" (T keeps its pattern,
%   values not computed). A block that is not positive definite gives Inf
%   or NaN entries in T, without a message.
%
%   Threads: the local inverses, and their sums into the columns of T, are
%   computed on up to OMP_NUM_THREADS threads (a positive integer; unset,
%   every CPU the process may use; small problems use one). T is the same,
%   bit for bit, for every number of threads.
%
%   Example:
%     A = sparse([4 2; 2 5]);
%     T = local_inverse_sum(A, 2, sparse([1; 1]), sparse(ones(2)))
%     % T = 4 * inv(A) = [5/4 -1/2; -1/2 1]
%
%   See also gram_pattern, prolong_fixed, prolong_grow.
