% write_levels and write_sparse in the real host: the files they write,
% decoded with Octave's own fread, against the matrices written.

%!function x = read_all(name)
%!  f = fopen(name, "r");
%!  x = fread(f, Inf, "double");
%!  fclose(f);
%!endfunction

%!shared ids, mats, C, name
%! rand("seed", 3); randn("seed", 3);
%! C = 3;
%! ids = cell(1, C); mats = cell(1, C);
%! for i = 1:C
%!   m = 20 + 7 * i; n = 10 + 3 * i;
%!   mats{i} = sprandn(m, n, 0.2);
%!   ids{i} = randn(m, 1) * 100;
%! end
%! mats{2}(:, 4) = 0;                        % an empty column
%! name = tempname();

%!test
%! % every column once, in a shuffled interleaving, with level C+1 mixed in
%! seq = [];
%! for i = 1:C
%!   seq = [seq, i * ones(1, columns(mats{i}))];
%! end
%! seq = [seq, (C + 1) * ones(1, 5)];
%! seq = seq(randperm(numel(seq)));
%! [~, counts] = evalc("write_levels(seq, ids, mats, name)");
%! assert(size(counts), [numel(seq), 1]);
%! x = read_all(name);
%! assert(x(1), 3.14159);
%! assert(numel(x), 1 + 2 * sum(counts));
%! taken = zeros(1, C); pos = 2;
%! for k = 1:numel(seq)
%!   lv = seq(k);
%!   if lv == C + 1
%!     assert(counts(k), 0);
%!     continue;
%!   end
%!   taken(lv) += 1;
%!   [r, ~, v] = find(mats{lv}(:, taken(lv)));
%!   assert(counts(k), numel(r));
%!   pairs = reshape(x(pos:pos + 2 * numel(r) - 1), 2, []);
%!   pos += 2 * numel(r);
%!   assert(pairs(1, :)', ids{lv}(r));
%!   assert(pairs(2, :)', v);
%! end
%! assert(sum(counts), nnz(mats{1}) + nnz(mats{2}) + nnz(mats{3}));
%! delete(name);

%!test
%! % progress lines, and the level rules on a small case
%! out = evalc("c = write_levels([1.7, 0, NaN, 2, 2, 1], {[5; 6], 9}, {sparse([1 0; 2 3]), sparse(4)}, name);");
%! assert(strfind(out, "write_levels called with 2 matrices"));
%! assert(strfind(out, "maximum col size = 2"));
%! assert(c, [2; 0; 0; 1; 0; 1]);
%! assert(read_all(name), [3.14159; 5; 1; 6; 2; 9; 4; 6; 3]);
%! delete(name);

%!test
%! % cell arrays given as columns count as length 1
%! out = evalc("c = write_levels([1; 2], {[5; 6]; 9}, {sparse([1; 2]); sparse(4)}, name);");
%! assert(strfind(out, "write_levels called with 1 matrices"));
%! assert(c, [2; 0]);
%! assert(read_all(name), [3.14159; 5; 1; 6; 2]);
%! delete(name);

%!test
%! % write_sparse: starts, mapped rows and values, against find
%! M = sprandn(40, 25, 0.15);
%! M(:, 7) = 0;
%! rid = (1:40)' * 10 + 0.5;
%! [~, r] = evalc("write_sparse(rid, zeros(25, 1), M, name)");
%! x = read_all(name);
%! n = columns(M); nz = nnz(M);
%! assert(numel(x), n + 2 + 2 * nz);
%! assert(x(1), 3.14159);
%! jc = x(2:n + 2);
%! assert(jc(1), 0);
%! assert(diff(jc), full(sum(M ~= 0, 1))');
%! assert(r, max(diff(jc)));
%! [i, j, v] = find(M);
%! assert(x(n + 3:n + 2 + nz), rid(i));
%! assert(x(n + 3 + nz:end), v);
%! delete(name);

%!test
%! out = evalc("r = write_sparse([1; 2; 3], [0; 0], sparse([1 0; 0 2; 3 4]), name);");
%! assert(strtrim(out), ["Wrote 3 x 2 matrix to " name ", max row size = 2"]);
%! assert(r, 2);
%! delete(name);

%!warning <level out of bounds> write_levels([0, 1], {1}, {sparse(1)}, tempname());
%!warning <matrices not exhausted> write_levels(zeros(1, 0), {1}, {sparse(1)}, tempname());
%!warning <Second and third inputs disagree on length.> write_levels(1, {1, 2}, {sparse(1); sparse(2)}, "x");
%!warning <Mismatch of matrix rows and id length> write_levels(1, {[1; 2]}, {sparse(1)}, "x");
%!warning <Fourth input not a string.> write_levels(1, {1}, {sparse(1)}, ["ab"; "cd"]);
%!warning <Could not open for writing '.*no_such_dir/x.bin'> write_levels(1, {1}, {sparse(1)}, [tempname() "/no_such_dir/x.bin"]);
%!warning <Could not write '/dev/full'> write_levels(1, {1}, {sparse(1)}, "/dev/full");
%!warning <First input wrongly sized.> write_sparse([1, 2], 0, sparse([1; 2]), "x");
%!warning <Third input not a sparse, double, real matrix.> write_sparse(1, 1, 1, "x");
%!warning <Could not open for writing '.*no_such_dir/x.bin'> write_sparse(1, 1, sparse(1), [tempname() "/no_such_dir/x.bin"]);
%!warning <Could not write '/dev/full'> write_sparse(1, 1, sparse(1), "/dev/full");

%!test
%! % a refused call assigns nothing and creates no file
%! f = tempname();
%! warning("off", "all", "local");
%! write_sparse(1, [1; 2], sparse(1), f);
%! assert(! exist(f, "file"));
%! write_levels(1, {[1; 2]}, {sparse(1)}, f);
%! assert(! exist(f, "file"));
