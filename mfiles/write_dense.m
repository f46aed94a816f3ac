%WRITE_DENSE  Writes a column vector to an exchange file.
%   write_dense(v, path)
%
%   Writes the magic value 3.14159, then (64-bit builds only) the header
%   value 2.01, then the m values of v, as 8-byte doubles in the byte order
%   of this machine. The file does not store m. read_dense reads it back
%   with the header included: x(3:end) (64-bit) or x(2:end) (32-bit) is v.
%
%   Arguments:
%     v     m-by-1 full real double column (1-by-1 is accepted)
%     path  file to create (truncated if it exists)
%   No output.
%
%   It prints "Writing m vector to PATH".
%   Bad arguments give a warning and write no file:
%     "Two inputs required."
%     "First input not a full, double, real array."
%     "Second input not a string."
%     "First input wrongly sized."
%
%   Example:
%     write_dense([5; 6], "v.bin");
%     x = read_dense("v.bin")      % [3.14159; 2.01; 5; 6]
%
%   See also read_dense, write_sparse, write_levels.
