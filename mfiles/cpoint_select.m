%CPOINT_SELECT  Coarse points chosen by a priority heap.
%   C = cpoint_select(first, second)
%
%   Splits the n points of a problem into coarse points (C-points) and the
%   rest. Every point j starts with g(j) = sum(first(:, j)) and q(j) = 0;
%   its priority is 2*g + q. Points with g > 0.9 wait in a max-heap. The
%   point of highest priority becomes a C-point; each of its neighbours b
%   in the first matrix loses first(b, c) from its g and leaves the heap for
%   good once its g is 0.9 or less; each of its neighbours b in the second
%   matrix gains second(b, c) in its q. Ties go to the point the heap holds
%   higher (in practice the smaller point on a fresh heap). When no point
%   enters the heap at all, the single point of largest positive g (point 1
%   if there is none) is the only C-point.
%
%   Arguments:
%     first   n-by-n sparse double matrix of non-negative weights, taken as
%             symmetric; read by columns
%     second  n-by-n sparse double matrix of non-negative weights
%   Output:
%     C       k-by-1 full double column of the C-points, numbered from 1,
%             in the order of their choice (not sorted)
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "Sparse inputs required."
%     "Square inputs required."
%     "Same dimension inputs required."
%     "Double precision inputs required."
%
%   Example:
%     S = gallery("poisson", 8); S = spones(S - diag(diag(S)));
%     first = S * spdiags(1 ./ full(sum(S))', 0, 64, 64);   % columns sum to 1
%     C = cpoint_select(first, spones(S * S));
%
%   See also prune_links, strong_peak, prolong_fixed.
