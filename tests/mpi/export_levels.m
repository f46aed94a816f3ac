function export_levels(H, opts, folder, b)
%EXPORT_LEVELS  Writes the hierarchy H of examples/amg/amg_setup to folder:
%   the matrix of every level (write_sparse), all interpolation operators
%   as one column stream (write_levels) with its counts (write_dense), the
%   right-hand side b (write_dense, when given) and manifest.txt, the
%   layout that amg_mpi_solve reads. opts gives the smoother of each level
%   (sweeps and cheb_ratio, one entry per level, the last for all deeper).
  if ! exist(folder, "dir")
    mkdir(folder);
  end
  L = numel(H);
  n = arrayfun(@(h) rows(h.A), H);
  f = fopen(fullfile(folder, "manifest.txt"), "w");
  fprintf(f, "amgsetup-hierarchy 1\nlevels %d\n", L);
  for k = 1:L
    name = sprintf("A%d.bin", k);
    evalc("write_sparse((0:n(k)-1)', (0:n(k)-1)', H(k).A, fullfile(folder, name));");
    fprintf(f, "level %d rows %d nonzeros %d file %s\n", k, n(k), nnz(H(k).A), name);
  end
  for k = 1:L-1
    fprintf(f, "prolongation %d rows %d cols %d nonzeros %d\n", k, n(k), n(k+1), nnz(H(k).P));
  end
  if L > 1
    levels = repelem(1:L-1, n(2:L));
    ids = arrayfun(@(k) (0:n(k)-1)', 1:L-1, "UniformOutput", false);
    counts = [];
    evalc("counts = write_levels(levels, ids, {H(1:L-1).P}, fullfile(folder, 'P.bin'));");
    evalc("write_dense(counts, fullfile(folder, 'P_counts.bin'));");
    fprintf(f, "stream P.bin counts P_counts.bin\n");
  end
  for k = 1:L-1
    degree = opts.sweeps(min(k, end));
    hi = H(k).lmax;
    fprintf(f, "smoother %d chebyshev degree %d interval %.17g %.17g\n", k, degree, ...
            hi / opts.cheb_ratio(min(k, end)), hi);
  end
  if nargin > 3 && ! isempty(b)
    evalc("write_dense(b, fullfile(folder, 'b.bin'));");
    fprintf(f, "rhs b.bin\n");
  end
  fclose(f);
end
