%READ_DENSE  Reads a whole exchange file into a column.
%   x = read_dense(path)
%
%   Returns all the 8-byte values of the file as a k-by-1 column, k being
%   the file size divided by 8 (bytes beyond the last whole value are not
%   read). Nothing is tested or converted: the magic value 3.14159 is x(1),
%   and for a file of write_dense's 64-bit builds x(2) is 2.01 and the
%   vector starts at x(3). A file from a machine of the other byte order
%   comes back with its bytes in that order, without a message.
%
%   Arguments:
%     path  the file to read
%   Output (exactly one is required):
%     x     k-by-1 full double column
%
%   Bad arguments give a warning, no output, and the script goes on:
%     "One output required."
%     "One input required."
%     "Input not a string."
%
%   Example:
%     write_dense([5; 6], "v.bin");
%     x = read_dense("v.bin");
%     v = x(3:end)                 % [5; 6]
%
%   See also write_dense, read_triplets.
