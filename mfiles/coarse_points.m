%COARSE_POINTS  Coarse points of a strength graph, with two-link gains.
%   C = coarse_points(S, lift)
%
%   Splits the n points of the strength graph S into coarse points
%   (C-points) and the rest by a priority heap. The result is the one of
%
%     rs = full(sum(S, 2)); w = (rs > 0) ./ max(rs, realmin);
%     F = diag(w) * S;                       % strength fractions
%     C = cpoint_select(F, (diag(lift * w) * S) * F);
%
%   bit for bit, but neither F nor the two-link product is formed: when a
%   point c is chosen, its column of F lowers g of its waiting neighbours,
%   and its column of the product, computed then for the points still
%   waiting, raises their q. The two-link product is usually the largest
%   matrix of a multigrid setup; about one point in five is chosen, so this
%   saves most of its work and all of its memory. Every point j starts with
%   g(j) = sum(F(:, j)); points with g > 0.9 wait, the one of highest
%   priority 2*g + q is chosen next, and a point leaves for good once its g
%   is 0.9 or less. When no point waits at all, the single point of largest
%   positive g (point 1 if there is none) is the only C-point.
%
%   S should be symmetric with a zero diagonal (this is not checked; for
%   another S the result is still the one of the lines above). It runs on
%   one thread: each choice depends on the one before.
%
%   Arguments:
%     S     n-by-n sparse real double matrix of non-negative finite weights
%     lift  finite non-negative real double scalar: the weight of the
%           two-link gains (0 gives the plain heap selection on F)
%   Output (at most one):
%     C     k-by-1 full double column of the C-points, numbered from 1,
%           in the order of their choice (not sorted)
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "One output expected."
%     "First input not a sparse real double matrix."
%     "Second input not a double real scalar."
%     "First input not a square matrix."
%     "First input has a negative or non-finite entry."
%     "Second input not a finite non-negative number."
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Example:
%     S = gallery("poisson", 8); S = spones(S - diag(diag(S)));   % 64 points
%     C = coarse_points(S, 3);
%     sort(C)'
%
%   See also cpoint_select, strong_peak, prune_links.
