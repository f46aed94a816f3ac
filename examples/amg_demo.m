% Algebraic multigrid from the package functions on model problems, with
% hypre's BoomerAMG beside it on the same systems.
%
% For every problem: ml = amg_setup(A) (the plug-ins build the hierarchy),
% amg_info(ml) (levels, complexities, setup phases), amg_solve(ml, b, tol)
% (PCG with the V-cycle; the Lanczos matrix of CG gives the spread of the
% preconditioned spectrum through secular_roots), the residual history,
% and amg_export(ml, folder, b): the exchange files and manifest.txt that
% outside programs read. When hypre_compare is built it reads the folder
% (the finest matrix and b that its manifest names) and solves the same
% system with BoomerAMG and PCG; the summary gives both, and the setup
% time of ours over BoomerAMG's.
%
% Options: set any of these variables before "run examples/amg_demo.m".
%   problems     rows {name, grid points per side, parameter} (see
%                amg_problem; the parameter is epsilon or the coefficient
%                ratio, [] for none); by default the 2D and 3D Poisson
%                problems, 2D anisotropy, and the harder ones: 9- and
%                27-point stencils, rotated and 3D anisotropy, a jump of 1e4
%   scaling      grid sides of 2D Poisson whose setup alone is timed, to
%                show how it grows ([256 512 1024]; [] for none)
%   setup_opts   cell of name/value options for amg_setup ({})
%   tol          relative residual of the solve (1e-8)
%   max_iter     PCG iteration limit (100)
%   out_dir      folder for the plots and the exchange folders
%                (examples/out)
%   hypre_bin    the hypre_compare program (build/hypre/hypre_compare)
%   plug_dir     folder of the plug-ins and the solver (build/octave)

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
defaults = {
  'problems', {'poisson2d', 512, []; 'poisson3d', 64, []; 'aniso2d', 512, 1e-3; ...
               'poisson2d9', 512, []; 'poisson3d27', 40, []; 'rotaniso2d', 512, 1e-3; ...
               'aniso3d', 40, 1e-3; 'jump2d', 512, 1e4}
  'scaling', [256 512 1024]
  'setup_opts', {}
  'tol', 1e-8
  'max_iter', 100
  'out_dir', fullfile(here, 'out')
  'hypre_bin', fullfile(root, 'build', 'hypre', 'hypre_compare')
  'plug_dir', fullfile(root, 'build', 'octave')
};
for k = 1:size(defaults, 1)
  if ~exist(defaults{k, 1}, 'var')
    eval([defaults{k, 1} ' = defaults{k, 2};']);
  end
end
addpath(plug_dir);
warning('off', 'Octave:shadowed-function');   % examples/demo.m
addpath(here);
if ~exist('amg_setup', 'file') || exist('prolong_fixed') ~= 3
  error('amg_demo: the plug-ins and the solver functions are not built in %s', plug_dir);
end
if ~exist(out_dir, 'dir')
  mkdir(out_dir);
end
have_hypre = exist(hypre_bin, 'file') == 2;
if ~have_hypre
  fprintf('note: %s not built; no hypre comparison\n', hypre_bin);
end

% An off-screen toolkit for the plots, when one can render here.
can_plot = false;
if any(strcmp(available_graphics_toolkits(), 'gnuplot'))
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
  can_plot = true;
end

summary = {};
for ip = 1:size(problems, 1)
  [name, side, param] = problems{ip, :};
  if isempty(param)
    A = amg_problem(name, side);
    label = name;
  else
    A = amg_problem(name, side, param);
    label = sprintf('%s %g', name, param);
  end
  n = size(A, 1);
  rand('seed', 42);
  b = A * rand(n, 1);
  fprintf('\n== %s, %d points per side: %d unknowns, %d nonzeros\n', label, side, n, nnz(A));

  t0 = tic();
  ml = amg_setup(A, setup_opts{:});
  t_setup = toc(t0);
  amg_info(ml);

  t0 = tic();
  [x, flag, relres, iters, resvec, eigest] = amg_solve(ml, b, tol, max_iter);
  t_solve = toc(t0);
  res = resvec / norm(b);
  rho = res(end) ^ (1 / max(numel(res) - 1, 1));
  fprintf(['PCG, V-cycle with %s smoothing of degree %s by level: %d iterations to %.1e ' ...
           '(flag %d), average convergence factor %.3f, solve %.2f s\n'], ...
          ml.options.smoother, mat2str(ml.options.sweeps), iters, res(end), flag, rho, t_solve);
  fprintf('true relative residual %.2e; spectrum of the preconditioned operator in [%.3f, %.3f], condition %.2f\n', ...
          relres, eigest(1), eigest(2), eigest(2) / eigest(1));

  % residual history: a plot where a toolkit renders, a text file always
  hist_file = fullfile(out_dir, [name '_residuals.txt']);
  fid = fopen(hist_file, 'w');
  fprintf(fid, '%d %.6e\n', [0:numel(res) - 1; res']);
  fclose(fid);
  png = fullfile(out_dir, [name '_residuals.png']);
  plotted = false;
  if can_plot
    try
      f = figure('visible', 'off');
      semilogy(0:numel(res) - 1, res, 'o-');
      grid on;
      xlabel('PCG iteration');
      ylabel('relative residual');
      title(sprintf('%s: factor %.3f', label, rho));
      print(f, png, '-dpng');
      close(f);
      plotted = exist(png, 'file') == 2;
    catch err
      fprintf('note: no plot (%s)\n', err.message);
    end
  end
  if plotted
    fprintf('residual history: %s\n', png);
  else
    fprintf('note: no graphics toolkit can render here; residual history in %s\n', hist_file);
  end

  % the exchange files; the right-hand side read back as a check
  folder = fullfile(out_dir, name);
  amg_export(ml, folder, b);
  back = read_dense(fullfile(folder, 'b.bin'));
  same = numel(back) == n + 2 && back(1) == 3.14159 && back(2) == 2.01 && isequal(back(3:end), b);
  answers = {'DIFFERENT', 'same'};
  fprintf('exchange files in %s: A1.bin .. A%d.bin, P.bin, P_counts.bin, b.bin (read back: %s), manifest.txt\n', ...
          folder, numel(ml.levels), answers{same + 1});

  hy = hypre_run(have_hypre, hypre_bin, folder, tol);
  fprintf('\n%-26s %12s %12s\n', '', 'plug-ins', 'BoomerAMG');
  fprintf('%-26s %12.2f %12.2f\n', 'setup time (s)', t_setup, hy.setup);
  fprintf('%-26s %12.2f %12.2f\n', 'solve time (s)', t_solve, hy.solve);
  fprintf('%-26s %12d %12d\n', 'PCG iterations', iters, hy.iters);
  fprintf('%-26s %12.3f %12.3f\n', 'convergence factor', rho, hy.rho);
  fprintf('%-26s %12.3f %12.3f\n', 'grid complexity', ml.grid_complexity, hy.grid_cx);
  fprintf('%-26s %12.3f %12.3f\n', 'operator complexity', ml.operator_complexity, hy.op_cx);
  summary(end + 1, :) = {name, iters, rho, ml.operator_complexity, t_setup, hy.iters, hy.rho, ...
                         hy.op_cx, hy.setup};
end

fprintf('\n== summary (tolerance %.0e)\n', tol);
fprintf('%-12s | %5s %6s %6s %7s | %5s %6s %6s %7s\n', 'problem', 'iters', 'factor', 'op cx', ...
        'setup', 'iters', 'factor', 'op cx', 'setup');
fprintf('%-12s | %-27s | %-27s\n', '', 'plug-ins', 'BoomerAMG');
for k = 1:size(summary, 1)
  fprintf('%-12s | %5d %6.3f %6.3f %6.2fs | %5d %6.3f %6.3f %6.2fs\n', summary{k, :});
end
ratios = cell(1, size(summary, 1));
for k = 1:size(summary, 1)
  ratios{k} = sprintf('%s %.1f', summary{k, 1}, summary{k, 5} / summary{k, 9});
end
fprintf('\nsetup time over BoomerAMG''s: %s\n', strjoin(ratios, ', '));

% how the setup grows with the grid: 2D Poisson, setup alone
if ~isempty(scaling)
  fprintf('\n== setup of 2D Poisson by grid size\n');
  fprintf('%8s %10s %10s %10s %12s %8s\n', 'side', 'unknowns', 'setup', 'per 1e6', 'BoomerAMG', 'ratio');
  for side = scaling(:)'
    A = amg_problem('poisson2d', side);
    n = size(A, 1);
    t0 = tic();
    ml = amg_setup(A, setup_opts{:});
    t_setup = toc(t0);
    folder = fullfile(out_dir, sprintf('poisson2d_%d', side));
    amg_export(ml, folder, A * ones(n, 1));
    hy = hypre_run(have_hypre, hypre_bin, folder, tol);
    fprintf('%8d %10d %9.2fs %9.2fs %11.2fs %8.1f\n', side, n, t_setup, t_setup / n * 1e6, ...
            hy.setup, t_setup / hy.setup);
  end
end
