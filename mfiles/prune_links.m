%PRUNE_LINKS  Drops the weakest links of a symmetric matrix under a budget.
%   B = prune_links(A, threshold)
%
%   Every nonzero entry A(i, j), i < j, of the strictly upper triangle is a
%   link between i and j of weight |A(i, j)|. Links are visited weakest
%   first (in the order of an in-place heap sort, which decides among equal
%   weights), and a link is dropped when, after dropping it, the total
%   weight of the dropped links at each of its two endpoints is still below
%   threshold. If the weakest link cannot be dropped, none is. The diagonal
%   and the lower triangle are not read; symmetry is not checked.
%
%   Arguments:
%     A          n-by-n sparse real double matrix
%     threshold  1-by-1 full real double
%   Output (at most one):
%     B          n-by-n sparse double matrix holding 1 at every kept link,
%                in the strictly upper triangle only; B + B' is the kept
%                symmetric pattern
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "Two inputs required."
%     "One output expected."
%     "First input not a sparse real double matrix."
%     "Second input not a double real scalar."
%     "First input not a square matrix."
%   When memory runs out it prints "Failed to allocate N bytes" or shows
%   "Out of memory.", and gives no output.
%
%   Threads: the collection of the links and their final ordering run on
%   up to OMP_NUM_THREADS threads (a positive integer; unset, every CPU the
%   process may use; small matrices use one). The weakest-first visit runs
%   on one thread. B is the same for every number of threads.
%
%   Example:
%     A = sparse([0 1 -1; 1 0 1; -1 1 0]);
%     B = prune_links(A, 2)      % ones at (1,2) and (2,3)
%
%   See also cpoint_select, strong_peak, diagonal_fit.
