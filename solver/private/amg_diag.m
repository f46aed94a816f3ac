function D = amg_diag(v)
%AMG_DIAG  The diagonal matrix of the vector v, for cheap row and column scaling.
%   D = amg_diag(v)
%   Octave's diagonal matrix type scales a sparse matrix in one pass; other
%   hosts get a sparse diagonal.
  n = numel(v);
  if exist('OCTAVE_VERSION', 'builtin')
    D = diag(v(:));
  else
    D = spdiags(v(:), 0, n, n);
  end
end
