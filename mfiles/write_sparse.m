%WRITE_SPARSE  Writes a sparse matrix in compressed-column form to a file.
%   r = write_sparse(row_ids, col_ids, M, path)
%
%   Writes an exchange file of 8-byte doubles in the byte order of this
%   machine:
%     the magic value 3.14159
%     the n+1 column starts of M (0-based, ending with nnz(M))
%     for every stored entry in column order, row_ids(row of the entry)
%     the nnz(M) values in column order
%   so the file holds 8*(n + 2 + 2*nnz(M)) bytes. Neither m nor n is
%   stored; col_ids is checked for its size only.
%
%   Arguments (M is m-by-n):
%     row_ids  m-by-1 full real double column, one id per row
%     col_ids  n-by-1 full real double column
%     M        m-by-n sparse real double matrix
%     path     file to create (truncated if it exists)
%   Output:
%     r        the largest number of stored entries in a column of M
%
%   It prints "Wrote m x n matrix to PATH, max row size = r".
%   Bad arguments give a warning, no output and no file:
%     "Four inputs required."
%     "First input not a full, double, real array."
%     "Second input not a full, double, real array."
%     "Third input not a sparse, double, real matrix."
%     "Fourth input not a string."
%     "First input wrongly sized."
%     "Second input wrongly sized."
%
%   Example:
%     A = gallery("poisson", 4);
%     r = write_sparse((0:15)', (0:15)', A, "A.bin")    % r = 5
%
%   See also write_levels, write_dense, read_dense.
