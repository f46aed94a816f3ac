%COL_DOTS  Dot products of corresponding columns of two sparse matrices.
%   out = col_dots(A, B)
%
%   out(i) = A(:, i)' * B(:, i) for i = 1 to min(cols(A), cols(B)); the
%   columns of the wider matrix beyond that are ignored. Each product merges
%   the two columns' row lists, adding in ascending row order.
%
%   Arguments:
%     A   m-by-nA sparse real double matrix
%     B   m-by-nB sparse real double matrix
%   Output (at most one):
%     out min(nA, nB)-by-1 full double column
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "One output expected."
%     "Sparse real double inputs required."
%     "Inputs must have equal column lengths."
%   When the output cannot be created it shows "Out of memory.".
%
%   Threads: the columns are shared among up to OMP_NUM_THREADS threads (a
%   positive integer; unset, every CPU the process may use; small matrices
%   use one). The result is the same for every number of threads.
%
%   Example:
%     A = gallery("poisson", 2);               % 4-by-4
%     P = sparse([1 0; 0.5 0.5; 0.5 0.5; 0 1]);
%     e = col_dots(P, A * P)    % energy of each column of P: [4; 4]
%
%   See also strong_peak, diagonal_fit.
