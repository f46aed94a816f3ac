%STRENGTH_GRAPH  The strong links of a symmetric matrix, with their strengths.
%   S = strength_graph(A, theta)
%
%   Every nonzero entry a_ij of the strictly upper triangle of A is a link
%   between i and j of strength w_ij = |(ds_i * a_ij) * ds_j|, with
%   ds_i = 1 / sqrt(a_ii). A link whose strength comes out 0 is no link.
%   The links are visited weakest first, equal strengths from the last
%   position back (column, then row, descending), and a link is dropped when
%   theta > s_i + w_ij and theta > s_j + w_ij, where s_i and s_j are the
%   strengths dropped so far at its two ends. So at every point the weakest links go first, and the
%   links it loses sum to less than theta. A link with w_ij >= theta is never
%   dropped; with theta <= 0 or NaN nothing is dropped.
%
%   S is n-by-n, sparse and exactly symmetric, with a zero diagonal: it holds
%   w_ij at (i, j) and (j, i) for every kept link. The strengths are those of
%   the lines
%     Ds = diag(1 ./ sqrt(diag(A)));  W = abs(Ds * triu(A, 1) * Ds);
%   bit for bit, and the kept links are those of prune_links(W, theta) when
%   no two strengths below theta are equal (prune_links orders equal
%   strengths by its heap sort instead).
%
%   Only the diagonal and the strictly upper triangle of A are read; the lower
%   triangle is ignored and the symmetry is not checked. A NaN strength (from
%   a NaN entry, or an infinite entry where a_ii is infinite) is a link that
%   is always kept and takes no part in the sums.
%
%   The work is shared among the workers of the machine: the CPUs this process
%   may run on, at most OMP_NUM_THREADS when it is set to a positive integer
%   (read at every call), and about one worker per 32,768 stored entries of A.
%   The result is the same, bit for bit, for every number of workers.
%
%   Arguments:
%     A      n-by-n sparse real double matrix with a positive diagonal
%     theta  double real scalar, the weight a point may lose
%   Output (at most one):
%     S      n-by-n sparse real double matrix, symmetric
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "One output expected."
%     "First input not a sparse real double matrix."
%     "Second input not a double real scalar."
%     "First input not a square matrix."
%     "First input has a diagonal entry that is not positive."
%   (a diagonal entry that is 0, missing, negative or NaN has no strength).
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Example:
%     A = sparse([4 -1 -2; -1 4 -1; -2 -1 16]);
%     S = strength_graph(A, 0.2)    % strengths 0.25, 0.25, 0.125; the
%                                   % weakest, (2,3), is dropped
%
%   See also prune_links, cpoint_select.
