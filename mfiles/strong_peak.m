%STRONG_PEAK  Per row, the largest x over the strong entries of A.
%   y = strong_peak(A, x)
%
%   y(r) is the largest x(i) over the columns i in which row r of A has a
%   strong stored entry, |A(r, i)| >= T; a row without strong entries gets
%   the floor value. A max-plus matrix-vector product: A(r, i) * x(i) is
%   replaced by x(i), the sum by a maximum. NaN values of x never enter y.
%     64-bit builds: T = 2^-45, floor = -realmax
%     32-bit build:  T = 0.01,  floor = -1e22
%
%   Arguments:
%     A   m-by-n sparse real double matrix
%     x   full real double vector of length n (row or column)
%     Further inputs are ignored.
%   Output:
%     y   m-by-1 full double column
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "First input not a sparse, double, real matrix."
%     "Second input not a full, double, real vector."
%     "Dimensions disagree."
%
%   Threads: up to OMP_NUM_THREADS threads (a positive integer; unset,
%   every CPU the process may use, at most 4; small matrices use one) take
%   ranges of columns. y is the same for every number of threads.
%
%   Example:
%     S = sparse([1 1 0; 0 0 -0.5; 0 0 0]);
%     y = strong_peak(S, [3 7 5])    % [7; 5; -realmax]
%     % the points with a strong neighbour in a set C:
%     % covered = strong_peak(S, double(ismember(1:n, C))) > 0
%
%   See also col_dots, cpoint_select, prune_links.
