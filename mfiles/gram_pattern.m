%GRAM_PATTERN  The sparsity pattern of X * X'.
%   P = gram_pattern(X)
%
%   Returns the n-by-n logical sparse matrix that is true where X * X' has a
%   stored entry: P(r, j) is true when rows r and j of the n-by-c sparse
%   matrix X share a column. The values of X are never read (a stored zero
%   counts as an entry), so X may be logical or double. Rows are ascending
%   in every column of P, and P is symmetric.
%
%   local_inverse_sum needs a pattern that holds every block J x J of the
%   rows J of a column of its X_skel; gram_pattern(X_skel) is the smallest.
%
%   The columns are shared among the workers of the machine: the CPUs this
%   process may run on, at most OMP_NUM_THREADS when it is set to a positive
%   integer (read at every call), and about one worker per 100,000 steps of
%   the work (the sum of the squared column counts of X). The result is the
%   same for every number of workers.
%
%   Arguments:
%     X   n-by-c sparse matrix, of any type
%   Output (at most one):
%     P   n-by-n sparse logical matrix
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "One input required."
%     "One output expected."
%     "First input not a sparse matrix."
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Example:
%     X = sparse([1 2 2 3], [1 1 2 2], true, 3, 2);
%     P = gram_pattern(X)                      % the pattern of X * X'
%     isequal(P, X * X' ~= 0)                  % true
%
%   See also local_inverse_sum.
