% read_triplets in the real host, on dump files written by Octave's fwrite,
% one of them in the other byte order.

%!function put(name, values, order)
%!  fid = fopen(name, "w");
%!  fwrite(fid, values, "double", 0, order);
%!  fclose(fid);
%!endfunction

%!test
%! d = tempname(); mkdir(d); home = pwd();
%! unwind_protect
%!   cd(d);
%!   put("amgdmp_i.dat", [3.14159 1 2 3], "ieee-le");
%!   put("amgdmp_j.dat", [3.14159 4 5 6], "ieee-be");
%!   put("amgdmp_p.dat", [3.14159 0.5 -1e300 7 8 9], "ieee-le");
%!   [i, j, p] = read_triplets();
%!   assert(i, [1; 2; 3]);
%!   assert(j, [4; 5; 6]);
%!   assert(p, [0.5; -1e300; 7]);
%!   % a short j file: its missing values are NaN, never those of the i file
%!   put("amgdmp_j.dat", [3.14159 4], "ieee-le");
%!   put("amgdmp_p.dat", [3.14159 0.5 -1e300 7], "ieee-le");
%!   lastwarn("");
%!   [i, j, p] = read_triplets();
%!   assert(j, [4; NaN; NaN]);
%!   assert(lastwarn(), "file shorter than expected 'amgdmp_j.dat'");
%!   A = sparse(i, [4; 5; 6], p);          % the usual use of a dump
%!   assert(full(A(3, 6)), 7);
%! unwind_protect_cleanup
%!   cd(home);
%!   confirm_recursive_rmdir(false, "local");
%!   rmdir(d, "s");
%! end_unwind_protect

%!test
%! d = tempname(); mkdir(d); home = pwd();
%! unwind_protect
%!   cd(d);
%!   lastwarn("");
%!   try
%!     [i, j, p] = read_triplets();
%!   catch
%!   end
%!   assert(lastwarn(), "Could not open for reading 'amgdmp_i.dat'");
%!   assert(! exist("i", "var"));
%! unwind_protect_cleanup
%!   cd(home);
%!   rmdir(d);
%! end_unwind_protect

%!test
%! lastwarn("");
%! try
%!   [i, j] = read_triplets();
%! catch
%! end
%! assert(lastwarn(), "Three outputs required.");
