% Builds a model problem's hierarchy, writes it to out_dir as amg_mpi_solve
% reads it, solves it in Octave (CG with the V-cycle, from x = 0, to tol),
% and writes the iteration count and the relative residual to
% out_dir/octave_solve.txt as "name = value" lines.
% With the solver of solver/ (amg_setup, amg_solve, amg_export).
% Set before running: problem ("poisson2d", "poisson3d", "aniso2d"), n
% (grid points per side), out_dir, plug_dir; optional: tol (1e-8),
% coarse_size (50), rhs ("random": A * rand, "none": no b in the folder,
% the solver's default of ones), solve (true).
here = fileparts(mfilename("fullpath"));
root = fileparts(fileparts(here));
addpath(plug_dir);
if ! exist("tol", "var") tol = 1e-8; end
if ! exist("coarse_size", "var") coarse_size = 50; end
if ! exist("rhs", "var") rhs = "random"; end
if ! exist("solve", "var") solve = true; end
addpath(fullfile(root, "solver"));
addpath(fullfile(root, "examples"), "-end");   % after the core functions: it holds a demo.m
if strcmp(problem, "aniso2d")
  A = amg_problem(problem, n, 1e-3);
else
  A = amg_problem(problem, n);
end
N = rows(A);
rand("seed", 42);
if strcmp(rhs, "none")
  b = ones(N, 1);
  b_file = [];
else
  b = A * rand(N, 1);
  b_file = b;
end
t0 = tic();
ml = amg_setup(A, "coarse_size", coarse_size);
printf("setup of %d levels: %.1f s\n", numel(ml.levels), toc(t0));
amg_export(ml, out_dir, b_file);
if solve
  [x, flag, relres, iter] = amg_solve(ml, b, tol, 100);
  f = fopen(fullfile(out_dir, "octave_solve.txt"), "w");
  fprintf(f, "iterations = %d\nrelative residual = %.6e\n", iter, relres);
  fclose(f);
  printf("octave: %d iterations, relative residual %.3e\n", iter, relres);
end
