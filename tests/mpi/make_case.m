% Builds a model problem's hierarchy with examples/amg, writes it with
% export_levels to out_dir, solves it in Octave (CG and the V-cycle of
% examples/amg, from x = 0, to tol), and writes the iteration count and the
% relative residual to out_dir/octave_solve.txt as "name = value" lines.
% Set before running: problem ("poisson2d", "poisson3d", "aniso2d"), n
% (grid points per side), out_dir, plug_dir; optional: tol (1e-8),
% coarse_size (50), rhs ("random": A * rand, "none": no b in the folder,
% the solver's default of ones), solve (true).
here = fileparts(mfilename("fullpath"));
root = fileparts(fileparts(here));
addpath(plug_dir);
addpath(fullfile(root, "examples", "amg"));
if ! exist("tol", "var") tol = 1e-8; end
if ! exist("coarse_size", "var") coarse_size = 50; end
if ! exist("rhs", "var") rhs = "random"; end
if ! exist("solve", "var") solve = true; end
opts = struct("theta", 0.1, "lift", 4, "radius", 1, "grow", false, "grow_tol", 0.5, ...
              "coarse_size", coarse_size, "max_levels", 25, "smoother", "chebyshev", ...
              "sweeps", [3 4], "cheb_ratio", [5 30]);
if strcmp(problem, "aniso2d")
  A = amg_problem(problem, n, 1e-3);
else
  A = amg_problem(problem, n);
end
N = rows(A);
rand("seed", 42);
if strcmp(rhs, "none")
  b = ones(N, 1);
else
  b = A * rand(N, 1);
end
t0 = tic();
H = amg_setup(A, opts);
printf("setup of %d levels: %.1f s\n", numel(H), toc(t0));
export_levels(H, opts, out_dir, {b, []}{1 + strcmp(rhs, "none")});
if solve
  [x, res] = amg_pcg(A, b, @(r) amg_cycle(H, 1, r, opts), tol, 100);
  f = fopen(fullfile(out_dir, "octave_solve.txt"), "w");
  fprintf(f, "iterations = %d\nrelative residual = %.6e\n", numel(res) - 1, res(end));
  fclose(f);
  printf("octave: %d iterations, relative residual %.3e\n", numel(res) - 1, res(end));
end
