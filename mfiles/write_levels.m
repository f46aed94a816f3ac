%WRITE_LEVELS  Writes the columns of a level hierarchy as one column stream.
%   counts = write_levels(levels, ids, matrices, path)
%
%   Writes an exchange file: the magic value 3.14159, then for every entry
%   k of the level sequence the next unwritten column of matrix
%   levels(k), each of its stored entries as the pair (id of its row,
%   value), 16 bytes, in ascending row order. Doubles are 8 bytes in the
%   byte order of this machine. Nothing in the file marks where a column
%   ends: counts is the only record of the stream's structure. The level
%   number C+1 (C = number of matrices) writes nothing; level numbers are
%   truncated toward zero, so 1.7 selects matrix 1.
%
%   Arguments (C = columns of the two cell arrays):
%     levels    full real double vector of length L: level numbers from 1
%     ids       1-by-C cell array; ids{i} is a full real double vector with
%               one id per row of matrices{i}
%     matrices  1-by-C cell array of sparse real double matrices
%     path      file to create (truncated if it exists)
%   Output:
%     counts    L-by-1 full double column: pairs written for each entry
%
%   It prints "write_levels called with C matrices" and
%   "maximum col size = P".
%   Bad arguments give a warning, no output and no file:
%     "Four inputs required."
%     "First input not a full, double, real vector."
%     "Second input not a cell array."
%     "Third input not a cell array."
%     "Fourth input not a string."
%     "Second and third inputs disagree on length."
%     "Second input cell contents not a full, double, real vector."
%     "Third input cell contents not a sparse, double, real matrix."
%     "Mismatch of matrix rows and id length" (after a printed line
%       "level i, m x n matrix, k id vector")
%   Warnings that do not end the call (the entry writes nothing):
%     "level out of bounds", "column out of bounds",
%     "matrices not exhausted" (once per level whose columns were not all
%     taken exactly once)
%
%   Example:
%     A = gallery("poisson", 3);  P = sparse(ones(9, 1));
%     counts = write_levels([1 1 2 1], {(1:9)', (1:9)'}, {A(:, 1:3), P}, ...
%                           "levels.bin");
%
%   See also write_sparse, write_dense, read_dense.
