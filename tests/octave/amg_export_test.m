% amg_export: the folder it writes, read back with read_dense and checked
% against the hierarchy, the file layouts and the manifest records.

%!shared ml, folder, b, L
%! A = gallery('poisson', 30);
%! n = rows(A);
%! b = A * (1:n)' / n;
%! ml = amg_setup(A, 'coarse_size', 40);
%! L = numel(ml.levels);
%! folder = tempname();
%! amg_export(ml, folder, b);

%!test
%! % every level's matrix: magic, n+1 column starts, 0-based row ids, values
%! for k = 1:L
%!   Ak = ml.levels(k).A;
%!   [i, j, a] = find(Ak);
%!   v = read_dense(fullfile(folder, sprintf('A%d.bin', k)));
%!   assert(v, [3.14159; full([0; cumsum(sum(Ak != 0, 1))']); i - 1; a]);
%! end

%!test
%! % the stream of all P's with its counts rebuilds every P_k
%! assert(L >= 3);
%! counts = read_dense(fullfile(folder, 'P_counts.bin'));
%! assert(counts(1:2), [3.14159; 2.01]);
%! counts = counts(3:end);
%! s = read_dense(fullfile(folder, 'P.bin'));
%! assert(s(1), 3.14159);
%! pairs = reshape(s(2:end), 2, []);
%! assert(columns(pairs), sum(counts));
%! at = 0; col = 0;
%! for k = 1:L - 1
%!   P = ml.levels(k).P;
%!   [r, c, v] = deal([]);
%!   for j = 1:columns(P)
%!     col = col + 1;
%!     take = at + (1:counts(col));
%!     r = [r; pairs(1, take)' + 1]; c = [c; j * ones(counts(col), 1)]; v = [v; pairs(2, take)'];
%!     at = at + counts(col);
%!   end
%!   assert(sparse(r, c, v, rows(P), columns(P)), P);
%! end
%! assert(col, numel(counts));

%!test
%! % the right-hand side: magic, the 64-bit header value, b
%! assert(read_dense(fullfile(folder, 'b.bin')), [3.14159; 2.01; b]);

%!test
%! % the manifest, record by record, and the file lengths it implies
%! txt = fileread(fullfile(folder, 'manifest.txt'));
%! lines = strsplit(strtrim(txt), "\n");
%! want = {'amgsetup-hierarchy 1', sprintf('levels %d', L)};
%! for k = 1:L
%!   Ak = ml.levels(k).A;
%!   want{end+1} = sprintf('level %d rows %d nonzeros %d file A%d.bin', k, rows(Ak), nnz(Ak), k);
%! end
%! for k = 1:L - 1
%!   P = ml.levels(k).P;
%!   want{end+1} = sprintf('prolongation %d rows %d cols %d nonzeros %d', k, rows(P), columns(P), nnz(P));
%! end
%! want{end+1} = 'stream P.bin counts P_counts.bin';
%! for k = 1:L - 1
%!   lv = ml.levels(k);
%!   want{end+1} = sprintf('smoother %d chebyshev degree %d interval %.17g %.17g', k, lv.degree, ...
%!                         lv.lmax / lv.ratio, lv.lmax);
%! end
%! want{end+1} = 'rhs b.bin';
%! assert(lines, want);
%! assert(txt(end), "\n");
%! assert(all(txt < 128));
%! % the interval reads back as the doubles of the hierarchy
%! t = sscanf(lines{end - 1}, 'smoother %d chebyshev degree %d interval %f %f');
%! assert(t(4), ml.levels(L - 1).lmax);
%! for k = 1:L
%!   d = dir(fullfile(folder, sprintf('A%d.bin', k)));
%!   Ak = ml.levels(k).A;
%!   assert(d.bytes, 8 * (1 + rows(Ak) + 1 + 2 * nnz(Ak)));
%! end

%!test
%! % one level: no stream, no smoother lines; no b: no rhs line; spai0: no
%! % smoother lines; an existing folder is written into
%! A = gallery('poisson', 6);
%! d = tempname();
%! amg_export(amg_setup(A), d);
%! assert(strsplit(strtrim(fileread(fullfile(d, 'manifest.txt'))), "\n"), ...
%!        {'amgsetup-hierarchy 1', 'levels 1', sprintf('level 1 rows 36 nonzeros %d file A1.bin', nnz(A))});
%! assert(! exist(fullfile(d, 'P.bin'), 'file'));
%! ml2 = amg_setup(gallery('poisson', 20), 'coarse_size', 40, 'smoother', 'spai0');
%! amg_export(ml2, d);
%! txt = fileread(fullfile(d, 'manifest.txt'));
%! assert(isempty(strfind(txt, 'smoother')));
%! assert(isempty(strfind(txt, 'rhs')));
%! assert(! isempty(strfind(txt, 'stream P.bin counts P_counts.bin')));
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(d, 's');
%! rmdir(folder, 's');
