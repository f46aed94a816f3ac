%DIAGONAL_FIT  Diagonal least-squares approximate inverse (SPAI-0).
%   m = diagonal_fit(A)
%
%   For every column i returns m(i) = A(i, i) / sum(A(:, i).^2), the value
%   that minimises norm(A(:, i) * m(i) - e_i); diag(m) minimises the
%   Frobenius norm of A * diag(m) - I. As a smoother,
%   x = x + m .* (b - A * x) is the SPAI-0 relaxation.
%
%   Arguments:
%     A   n-by-n sparse real double matrix
%   Output (exactly one is required):
%     m   n-by-1 full double column. A column without stored entries, or
%         with stored zeros only, gives NaN; one without a diagonal entry
%         gives 0.
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "One input required."
%     "One output required."
%     "Sparse real dboule input required."
%     "Square input required."
%
%   Threads: the columns are shared among up to OMP_NUM_THREADS threads (a
%   positive integer; unset, every CPU the process may use; small matrices
%   use one). The result is the same for every number of threads.
%
%   Example:
%     A = sparse([2 0; 1 3]);
%     m = diagonal_fit(A)        % [2/5; 1/3]
%
%   See also strong_peak, col_dots.
