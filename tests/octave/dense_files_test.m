% write_dense and read_dense in the real host, checked against Octave's own
% fwrite and fread of the same values.

%!shared d, f, v
%! d = tempname(); mkdir(d);
%! f = fullfile(d, "v.dat");
%! rand("seed", 3); randn("seed", 3);
%! v = [randn(997, 1) .* 10 .^ round(60 * rand(997, 1) - 30); -0; Inf; -Inf];

%!test
%! % round trip: the magic, the header value 2.01, then the vector
%! write_dense(v, f);
%! x = read_dense(f);
%! assert(size(x), [numel(v) + 2, 1]);
%! assert(x(1), 3.14159);
%! assert(x(2), 2.01);
%! assert(isequal(x(3:end), v));
%! assert(1 ./ x(end - 2), -Inf);          % -0 kept

%!test
%! % the file decoded by Octave's fread: 8-byte little-endian doubles, no length field
%! write_dense(v, f);
%! s = dir(f);
%! assert(s.bytes, 8 * (numel(v) + 2));
%! fid = fopen(f, "r");
%! y = fread(fid, Inf, "double", 0, "ieee-le");
%! fclose(fid);
%! assert(isequal(y, [3.14159; 2.01; v]));
%! fid = fopen(f, "r");
%! b = fread(fid, 16, "uint8")';
%! fclose(fid);
%! assert(double(b), double([0x6E 0x86 0x1B 0xF0 0xF9 0x21 0x09 0x40 0x14 0xAE 0x47 0xE1 0x7A 0x14 0x00 0x40]));

%!test
%! % an empty vector gives the header alone; the file is truncated on rewrite
%! write_dense(v, f);
%! write_dense(zeros(0, 1), f);
%! assert(read_dense(f), [3.14159; 2.01]);

%!test
%! % files written by Octave's fwrite: every whole value as it stands, no test
%! fid = fopen(f, "w"); fwrite(fid, [3.14159 5 6], "double"); fwrite(fid, [1 2 3 4], "uint8"); fclose(fid);
%! assert(read_dense(f), [3.14159; 5; 6]);
%! fid = fopen(f, "w"); fwrite(fid, [3.14159 5 6], "double", 0, "ieee-be"); fclose(fid);
%! x = read_dense(f);
%! assert(swapbytes(x), [3.14159; 5; 6]);
%! fid = fopen(f, "w"); fclose(fid);
%! assert(size(read_dense(f)), [0, 1]);

%!test
%! % a column of more than 32 MiB, mapped in large pages where the kernel
%! % allows it before the read fills it: the same values as Octave's fread
%! w = (0:5 * 2^20 - 1)' + 0.25;
%! fid = fopen(f, "w"); fwrite(fid, w, "double"); fclose(fid);
%! x = read_dense(f);
%! assert(isequal(x, w));

%!warning <Two inputs required.> write_dense(v);
%!warning <First input not a full, double, real array.> write_dense(sparse(v), f);
%!warning <Second input not a string.> write_dense(v, 2);
%!warning <First input wrongly sized.> write_dense(v', f);
%!warning <One output required.> read_dense(f);
%!test
%! lastwarn("");
%! try
%!   x = read_dense(1);
%! catch
%! end
%! assert(lastwarn(), "Input not a string.");
%!warning <Could not write '/dev/full'> write_dense(v, "/dev/full");

%!test
%! % paths that cannot be opened: one warning naming the path, nothing written, no output
%! lastwarn("");
%! write_dense(v, d);
%! assert(lastwarn(), ["Could not open for writing '" d "'"]);
%! p = fullfile(d, "no", "such.dat");
%! write_dense(v, p);
%! assert(lastwarn(), ["Could not open for writing '" p "'"]);
%! assert(! exist(p, "file"));
%! lastwarn("");
%! try
%!   x = read_dense(p);
%! catch
%! end
%! assert(lastwarn(), ["Could not open for reading '" p "'"]);
%! assert(! exist("x", "var"));

%!test
%! confirm_recursive_rmdir(false, "local");
%! rmdir(d, "s");
