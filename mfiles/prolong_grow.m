%PROLONG_GROW  Interpolation pattern grown column by column by a greedy rule.
%   [P, w] = prolong_grow(A, B, D, u, tolerance)
%
%   For every column j of B, grows a set S of rows one at a time: the next
%   row is the candidate whose residual, divided by the square root of its
%   remaining pivot, is largest in magnitude (the earlier row on ties).
%   With M_S = A(S, S) with D(S) in place of its diagonal, the coefficients
%   of column j are x = M_S \ B(S, j) and the residual at a candidate row k
%   is B(k, j) - A(k, S) * x. Growth stops once the sum over the candidates
%   of |residual| / remaining pivot is no longer greater than tolerance/2.
%   The stored diagonal of A is never used; D takes its place.
%
%   Arguments (n = rows(A), p = cols(B)):
%     A          n-by-n sparse real double matrix, taken as symmetric
%     B          n-by-p sparse real double matrix
%     D          n-by-1 full real double column, the diagonal to use
%     u          p-by-1 full real double column, one weight per column
%     tolerance  1-by-1 real double, zero or more
%   Outputs (exactly two are required):
%     P          n-by-p sparse logical matrix: the chosen rows of every
%                column, in the shape of the X_skel argument of
%                prolong_fixed
%     w          n-by-1 full real double column: the sum over j of u(j)
%                times the coefficients computed for column j
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Five inputs required."
%     "Two outputs required."
%     "First input not a sparse, double, real matrix."
%     "Second input not a sparse, double, real matrix."
%     "Third input not a full, double, real array."
%     "Fourth input not a full, double, real array."
%     "Fifth input not a double real scalar."
%     "A not square."
%     "rows(A) != rows(B)"
%     "D not a column vector, or rows(D) != rows(A)"
%     "u not a column vector, or rows(u) != cols(B)"
%   A remaining pivot that is zero or negative gives Inf or NaN values in w,
%   without a message.
%
%   Threads: the columns are grown on up to OMP_NUM_THREADS threads (a
%   positive integer; unset, every CPU the process may use; small problems
%   use one). P and w are the same, bit for bit, for every number of
%   threads. Each thread holds at most the working memory of a call on one
%   thread; where that leaves too little room, the call runs on one.
%
%   Example:
%     A = gallery("poisson", 4);
%     B = -A(:, 6); B(6) = 0;
%     [P, w] = prolong_grow(A, B, full(diag(A)), 1, 0.01);
%     X = prolong_fixed(A, B, 0, zeros(16, 1), P);   % values on that pattern
%
%   See also prolong_fixed, local_inverse_sum.
