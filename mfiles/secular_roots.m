%SECULAR_ROOTS  All eigenvalues of a symmetric arrowhead matrix.
%   [roots, w] = secular_roots(d, v, n)
%
%   The arrowhead matrix of order n+1 has alpha = v(1) in its top left
%   corner, the couplings v(2:n+1) along its first row and column, and the
%   poles d(2:n+1) on the rest of its diagonal. Its eigenvalues are the
%   roots of  f(x) = x - alpha + sum_i v(i+1)^2 / (d(i+1) - x).  With the
%   poles ascending, root j lies between consecutive entries of the
%   sequence (lower bound, d(2), ..., d(n+1), upper bound), the outer bounds
%   being the Gershgorin bounds of the matrix; each root is found by its
%   own rational-model iteration inside its interval.
%
%   Arguments:
%     d   full real double column of at least n+2 rows; d(2:n+1) are the
%         poles in ascending order (not checked); d(1) and d(n+2) are
%         placeholders, never read
%     v   full real double column of at least n+1 rows; v(1) is alpha
%     n   real double scalar, rounded to the nearest integer; at least 1
%   Outputs (exactly two are required):
%     roots  (n+1)-by-1 full double column, the eigenvalues, ascending
%     w      (n+1)-by-1 full double column: for each root the magnitude of
%            the first component of its unit eigenvector; 0 where the
%            iteration ended at an end of its interval (equal or unordered
%            poles)
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Three inputs required."
%     "Two outputs required."
%     "First input not a full, double, real array."
%     "Second input not a full, double, real array."
%     "Third input not a double real scalar."
%     "n < 1"
%     "length(d) < n+2"
%     "length(v) < n+1"
%
%   Threads: the roots are solved on up to OMP_NUM_THREADS threads (a
%   positive integer; unset, every CPU the process may use; small orders
%   use one). The results are the same for every number of threads.
%
%   Example:
%     [r, w] = secular_roots([0; 2; 0], [1; 1], 1)
%     % r = [(3-sqrt(5))/2; (3+sqrt(5))/2], the eigenvalues of [1 1; 1 2]
%
%   See also eig.
