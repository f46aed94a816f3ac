function amg_export(ml, folder, b)
%AMG_EXPORT  Writes a hierarchy to exchange files for outside programs.
%   amg_export(ml, folder)
%   amg_export(ml, folder, b)
%
%   Writes, into folder (made when missing), the hierarchy ml of amg_setup,
%   levels counted from 1 (A itself) to L (the coarsest), row ids from 0:
%     A1.bin .. AL.bin   each level's matrix, with write_sparse
%     P.bin              all interpolation operators P_1 .. P_(L-1) as one
%                        write_levels stream: the columns of P_1, then
%                        those of P_2, ...; P_k maps level k+1 to level k
%     P_counts.bin       the pairs of each column of that stream, with
%                        write_dense
%     b.bin              the right-hand side b, with write_dense (when given)
%     manifest.txt       what the folder holds, one record per line:
%       amgsetup-hierarchy 1
%       levels L
%       level k rows n_k nonzeros nnz_k file Ak.bin
%       prolongation k rows n_k cols n_(k+1) nonzeros nnzP_k
%       stream P.bin counts P_counts.bin
%       smoother k chebyshev degree d interval lo hi
%       rhs b.bin
%     The smoother line (for every level but the coarsest, with the
%     Chebyshev smoother) gives the polynomial of the V-cycle: degree d in
%     diag(m_k) * A_k, m_k = diagonal_fit(A_k), smallest on [lo, hi], applied
%     before and after the coarse correction; the coarsest level is solved
%     exactly. Reals are printed with 17 significant digits.
%   Files are checked by their length once written.
%
%   Bad input raises amgsetup:badHierarchy, amgsetup:badArgument (folder
%   not a string) or amgsetup:rhsSize (b not n-by-1); a file that cannot be
%   written raises amgsetup:exportFailed.
%
%   Example:
%     A = gallery('poisson', 40);  b = A * ones(1600, 1);
%     ml = amg_setup(A, 'coarse_size', 50);
%     folder = tempname();
%     amg_export(ml, folder, b);
%     type(fullfile(folder, 'manifest.txt'));
%
%   See also amg_setup, write_sparse, write_levels, write_dense, read_dense.
  if nargin < 2
    error('amgsetup:badArgument', 'amg_export: a hierarchy and a folder are required');
  end
  n = amg_check_hierarchy(ml, 'amg_export');
  if ~ischar(folder) || isempty(folder) || size(folder, 1) ~= 1
    error('amgsetup:badArgument', 'amg_export: the folder must be a string');
  end
  has_b = nargin >= 3 && ~isempty(b);
  if has_b
    b = amg_check_vector(b, n, 'b', 'amg_export');
  end
  if ~exist(folder, 'dir')
    [ok, msg] = mkdir(folder);
    if ~ok
      error('amgsetup:exportFailed', 'amg_export: cannot make folder %s: %s', folder, msg);
    end
  end
  lv = ml.levels;
  L = numel(lv);
  rows_l = zeros(1, L);
  nnz_l = zeros(1, L);
  lines = {'amgsetup-hierarchy 1', sprintf('levels %d', L)};
  for k = 1:L
    Ak = lv(k).A;
    rows_l(k) = size(Ak, 1);
    nnz_l(k) = nnz(Ak);
    name = sprintf('A%d.bin', k);
    path = fullfile(folder, name);
    ids = (0:rows_l(k) - 1)';
    call_quietly(@() write_sparse(ids, ids, Ak, path));
    expect_length(path, 1 + (rows_l(k) + 1) + 2 * nnz_l(k));
    lines{end + 1} = sprintf('level %d rows %d nonzeros %d file %s', k, rows_l(k), nnz_l(k), name);
  end
  if L > 1
    Ps = cell(1, L - 1);
    ids = cell(1, L - 1);
    seq = cell(1, L - 1);
    for k = 1:L - 1
      Ps{k} = lv(k).P;
      ids{k} = (0:rows_l(k) - 1)';
      seq{k} = k * ones(1, size(Ps{k}, 2));
      lines{end + 1} = sprintf('prolongation %d rows %d cols %d nonzeros %d', k, size(Ps{k}, 1), ...
                               size(Ps{k}, 2), nnz(Ps{k}));
    end
    seq = [seq{:}];
    path = fullfile(folder, 'P.bin');
    counts = call_quietly(@() write_levels(seq, ids, Ps, path));
    total = sum(cellfun(@nnz, Ps));
    if ~isequal(size(counts), [numel(seq) 1]) || sum(counts) ~= total
      error('amgsetup:exportFailed', 'amg_export: write_levels did not write %s', path);
    end
    expect_length(path, 1 + 2 * total);
    cpath = fullfile(folder, 'P_counts.bin');
    call_quietly(@() write_dense(counts, cpath));
    expect_vector(cpath, numel(counts));
    lines{end + 1} = 'stream P.bin counts P_counts.bin';
    if strcmp(ml.options.smoother, 'chebyshev')
      for k = 1:L - 1
        hi = lv(k).lmax;
        lines{end + 1} = sprintf('smoother %d chebyshev degree %d interval %.17g %.17g', k, ...
                                 lv(k).degree, hi / lv(k).ratio, hi);
      end
    end
  end
  if has_b
    path = fullfile(folder, 'b.bin');
    call_quietly(@() write_dense(b, path));
    expect_vector(path, n);
    lines{end + 1} = 'rhs b.bin';
  end
  path = fullfile(folder, 'manifest.txt');
  fid = fopen(path, 'w');
  if fid < 0
    error('amgsetup:exportFailed', 'amg_export: cannot write %s', path);
  end
  fprintf(fid, '%s\n', lines{:});
  fclose(fid);
end

function out = call_quietly(f)
% a writer plug-in's call, its printed line and warnings held back; the
% files are checked by their length afterwards
  state = warning('off', 'all');
  try
    if nargout > 0
      evalc('out = f();');
    else
      evalc('f();');
    end
  catch err
    warning(state);
    rethrow(err);
  end
  warning(state);
end

function expect_length(path, values)
  d = dir(path);
  if numel(d) ~= 1 || d.bytes ~= 8 * values
    error('amgsetup:exportFailed', 'amg_export: %s was not written whole', path);
  end
end

function expect_vector(path, n)
% a vector file of either layout: magic and values, or magic, the 64-bit
% header value and values
  d = dir(path);
  if numel(d) ~= 1 || (d.bytes ~= 8 * (n + 1) && d.bytes ~= 8 * (n + 2))
    error('amgsetup:exportFailed', 'amg_export: %s was not written whole', path);
  end
end
