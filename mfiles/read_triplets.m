%READ_TRIPLETS  Reads an index/value dump from three exchange files.
%   [i, j, p] = read_triplets()
%
%   Reads "amgdmp_i.dat", "amgdmp_j.dat" and "amgdmp_p.dat" from the current
%   folder, written by a program outside (for example the triplets of a
%   sparse matrix). Each file is a sequence of 8-byte doubles opened by the
%   magic value 3.14159; a file from a machine of the other byte order is
%   recognised by its magic and converted. The magic is dropped: with k
%   values in the i file, each output holds values 2 to k of its file.
%   Inputs are not examined.
%
%   Outputs (exactly three are required):
%     i, j, p   (k-1)-by-1 full double columns
%
%   It prints "loading i", "loading j", "loading p" before each file.
%   A wrong number of outputs gives a warning, no output, and the script
%   goes on:
%     "Three outputs required."
%   Warnings that do not end the call, per file:
%     "file longer than expected"  (only its first k values are used)
%     "swapping byte order"        (the file is from the other byte order)
%     "magic number for endian test not found"  (values used as they are)
%
%   Example:
%     for f = "ijp"                  % a dump as an outside program writes it
%       fid = fopen(["amgdmp_" f ".dat"], "w");
%       fwrite(fid, [3.14159; 1; 2], "double");  fclose(fid);
%     end
%     [i, j, p] = read_triplets();   % each [1; 2]
%     M = sparse(i, j, p);
%
%   See also read_dense, write_sparse.
