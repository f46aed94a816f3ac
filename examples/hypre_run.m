function hy = hypre_run(have, bin, folder, tol)
%HYPRE_RUN  BoomerAMG-preconditioned CG on an exported folder, by hypre_compare.
%   hy = hypre_run(have, bin, folder, tol)
%   hypre_compare reads the finest matrix and the right-hand side that the
%   folder's manifest names. hy holds setup, solve (seconds), iters, rho,
%   grid_cx, op_cx as the program prints them; NaN where it is not built or
%   fails.
  hy = struct('setup', NaN, 'iters', NaN, 'op_cx', NaN, 'grid_cx', NaN, 'rho', NaN, 'solve', NaN);
  if ~have
    return;
  end
  [st, out] = system(sprintf('''%s'' ''%s'' %g', bin, folder, tol));
  if st ~= 0
    fprintf('note: hypre_compare failed:\n%s\n', out);
    return;
  end
  for f = fieldnames(hy)'
    t = regexp(out, [f{1} '\s*=\s*(\S+)'], 'tokens', 'once');
    if ~isempty(t)
      hy.(f{1}) = str2double(t{1});
    end
  end
end
