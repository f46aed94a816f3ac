function hy = hypre_run(have, bin, matrix_file, rhs_file, tol)
%HYPRE_RUN  BoomerAMG-preconditioned CG on exchange files, by hypre_compare.
%   hy = hypre_run(have, bin, matrix_file, rhs_file, tol)
%   hy holds setup, solve (seconds), iters, rho, grid_cx, op_cx as the
%   program prints them; NaN where it is not built or fails.
  hy = struct('setup', NaN, 'iters', NaN, 'op_cx', NaN, 'grid_cx', NaN, 'rho', NaN, 'solve', NaN);
  if ~have
    return;
  end
  [st, out] = system(sprintf('''%s'' ''%s'' ''%s'' %g', bin, matrix_file, rhs_file, tol));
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
