function text = amg_info(ml)
%AMG_INFO  Prints the levels, complexities and setup times of a hierarchy.
%   amg_info(ml)
%   text = amg_info(ml)
%
%   One row per level of ml (from amg_setup): its rows, nonzeros, nonzeros
%   per row, C-points, nnz(P) and the constraint error max |P * 1 - 1|; the
%   coarsest level is solved directly. Then the grid complexity (sum of the
%   rows of all levels over those of A), the operator complexity (the same
%   for nonzeros) and the seconds of every setup phase. With an output, the
%   text is returned and not printed.
%
%   Bad input raises amgsetup:badHierarchy.
%
%   Example:
%     ml = amg_setup(gallery('poisson', 100));
%     amg_info(ml);
%
%   See also amg_setup, amg_solve.
  amg_check_hierarchy(ml, 'amg_info');
  lv = ml.levels;
  L = numel(lv);
  s = sprintf('%5s %10s %11s %8s %9s %11s %9s\n', 'level', 'rows', 'nonzeros', 'nnz/row', ...
              'C-points', 'nnz(P)', 'P*1 - 1');
  for l = 1:L
    n = size(lv(l).A, 1);
    z = nnz(lv(l).A);
    if l < L
      s = [s, sprintf('%5d %10d %11d %8.1f %9d %11d %9.1e\n', l, n, z, z / max(n, 1), ...
                      numel(lv(l).C), nnz(lv(l).P), lv(l).constraint)];
    else
      s = [s, sprintf('%5d %10d %11d %8.1f %9s %11s %9s\n', l, n, z, z / max(n, 1), '-', '-', ...
                      '(direct)')];
    end
  end
  s = [s, sprintf('grid complexity %.3f, operator complexity %.3f\n', ml.grid_complexity, ...
                  ml.operator_complexity)];
  if isfield(ml, 'timing')
    names = fieldnames(ml.timing);
    parts = cell(1, numel(names));
    for k = 1:numel(names)
      parts{k} = sprintf('%s %.3f', strrep(names{k}, '_', ' '), ml.timing.(names{k}));
    end
    s = [s, sprintf('setup times (s): %s\n', strjoin(parts, ', '))];
  end
  if nargout > 0
    text = s;
  else
    fprintf(1, '%s', s);
  end
end
