% Algebraic multigrid from the plug-ins: setup and PCG solve of model problems.
%
% The setup uses the plug-ins alone, with Octave's sparse products:
%   strength graph       prune_links drops each point's weakest links
%   C-points             cpoint_select, and strong_peak to find points that
%                        still lack a strong C-neighbour
%   interpolation        energy minimising: pattern X_skel around each
%                        C-point (grown with prolong_grow as an option),
%                        T = local_inverse_sum(A, u, X_skel, T_skel),
%                        lambda = T \ 1, P = prolong_fixed(A, 0, u, lambda,
%                        X_skel), so that P * u = 1; col_dots gives the
%                        energy of every column
%   coarse operators     Galerkin, P' * A * P, down to a small coarse level
%   smoother             SPAI-0, diagonal_fit
% The V-cycle preconditions CG to a relative residual of tol. The Lanczos
% matrix of CG gives the spread of the preconditioned spectrum through
% secular_roots. The hierarchy is written to exchange files with
% write_sparse, write_levels and write_dense, and read_dense reads the
% right-hand side back. When the program hypre_compare is built, it reads
% the same files and solves the same system with hypre's BoomerAMG and PCG.
%
% Options: set any of these variables before "run examples/amg_demo.m".
%   problems     cell of "poisson2d", "poisson3d", "aniso2d" (all three)
%   n2d          grid points per side of the 2D problems (512)
%   n3d          grid points per side of the 3D problem (64)
%   epsilon      coupling in y of "aniso2d" (0.001)
%   tol          relative residual of the solve (1e-8)
%   max_iter     PCG iteration limit (100)
%   theta        prune_links budget of each point, in units of the
%                normalised strength |a_ij| / sqrt(a_ii a_jj) (0.1)
%   lift         priority that cpoint_select gives to points two strong
%                links from a new C-point, per unit of strength (4)
%   radius       interpolation pattern: strong neighbours (1) or also the
%                F-points two strong links away (2) (1)
%   grow         add the rows chosen by prolong_grow to the pattern: true,
%                false, or a cell of the problems to grow for
%                ({"poisson2d", "aniso2d"}: in 3D the grown patterns make
%                the setup slow)
%   grow_tol     tolerance of prolong_grow (0.5)
%   smoother     "chebyshev" (Chebyshev polynomial in SPAI-0 times A) or
%                "spai0" (plain SPAI-0 steps) ("chebyshev")
%   sweeps       smoother degree (products with A) before and after the
%                coarse correction, per level: entry l for level l - 1, the
%                last entry for all deeper levels ([3 4])
%   cheb_ratio   the Chebyshev smoother damps [lmax / cheb_ratio, lmax], per
%                level as sweeps ([5 30]: the finest level is coarsened about
%                2:1, the coarser ones 3:1 to 5:1, so their smoother must
%                reach further down the spectrum)
%   coarse_size  rows of the coarsest level at most (300)
%   max_levels   levels at most (25)
%   out_dir      folder for the plot and the exchange files (examples/out)
%   hypre_bin    the hypre_compare program (build/hypre/hypre_compare)
%   plug_dir     folder of the plug-ins (build/octave)

here = fileparts(mfilename("fullpath"));
root = fileparts(here);
defaults = {
  "problems", {"poisson2d", "poisson3d", "aniso2d"}
  "n2d", 512
  "n3d", 64
  "epsilon", 1e-3
  "tol", 1e-8
  "max_iter", 100
  "theta", 0.1
  "lift", 4
  "radius", 1
  "grow", {"poisson2d", "aniso2d"}
  "grow_tol", 0.5
  "smoother", "chebyshev"
  "sweeps", [3 4]
  "cheb_ratio", [5 30]
  "coarse_size", 300
  "max_levels", 25
  "out_dir", fullfile(here, "out")
  "hypre_bin", fullfile(root, "build", "hypre", "hypre_compare")
  "plug_dir", fullfile(root, "build", "octave")
};
for k = 1:rows(defaults)
  if ! exist(defaults{k, 1}, "var")
    eval([defaults{k, 1} " = defaults{k, 2};"]);
  end
end
if ischar(problems)
  problems = {problems};
end
addpath(plug_dir);
addpath(fullfile(here, "amg"));
uses = {"prune_links", "cpoint_select", "strong_peak", "local_inverse_sum", "prolong_fixed", ...
        "col_dots", "diagonal_fit", "secular_roots", "write_sparse", "write_levels", ...
        "write_dense", "read_dense"};
grows = @(name) (islogical(grow) || isnumeric(grow)) && grow || iscell(grow) && any(strcmp(name, grow));
if any(cellfun(grows, problems))
  uses{end+1} = "prolong_grow";
end
missing = uses(! cellfun(@(f) any(exist(f) == [2 3]), uses));
if ! isempty(missing)
  error("amg_demo: these plug-ins are not built in %s: %s", plug_dir, strjoin(missing, ", "));
end
if ! exist(out_dir, "dir")
  mkdir(out_dir);
end
opts = struct("theta", theta, "lift", lift, "radius", radius, "grow", false, ...
              "grow_tol", grow_tol, "coarse_size", coarse_size, "max_levels", max_levels, ...
              "smoother", smoother, "sweeps", sweeps, "cheb_ratio", cheb_ratio);

% An off-screen toolkit for the plots, when one can render here.
can_plot = false;
if any(strcmp(available_graphics_toolkits(), "gnuplot"))
  warning("off", "Octave:gnuplot-graphics");
  graphics_toolkit("gnuplot");
  can_plot = true;
end

summary = {};
for ip = 1:numel(problems)
  name = problems{ip};
  switch name
    case "poisson3d"
      A = amg_problem(name, n3d);
      grid_text = sprintf("%d^3", n3d);
    case "aniso2d"
      A = amg_problem(name, n2d, epsilon);
      grid_text = sprintf("%d x %d, epsilon %g", n2d, n2d, epsilon);
    otherwise
      A = amg_problem(name, n2d);
      grid_text = sprintf("%d x %d", n2d, n2d);
  end
  opts.grow = grows(name);
  n = rows(A);
  rand("seed", 42);
  b = A * rand(n, 1);
  printf("\n== %s, %s grid: %d unknowns, %d nonzeros%s\n", name, grid_text, n, nnz(A), ...
         {"", sprintf("; patterns grown by prolong_grow (tolerance %g)", grow_tol)}{opts.grow + 1});

  % ---------------------------------------------------------------- setup
  t0 = tic();
  H = amg_setup(A, opts);
  t_setup = toc(t0);

  L = numel(H);
  rows_l = arrayfun(@(h) rows(h.A), H);
  nnz_l = arrayfun(@(h) nnz(h.A), H);
  printf("%5s %10s %11s %8s %9s %11s %9s %9s\n", "level", "rows", "nonzeros", "nnz/row", ...
         "C-points", "nnz(P)", "P*u - 1", "energy");
  for l = 1:L
    if l < L
      printf("%5d %10d %11d %8.1f %9d %11d %9.1e %9.3g\n", l - 1, rows_l(l), nnz_l(l), ...
             nnz_l(l) / rows_l(l), numel(H(l).C), nnz(H(l).P), H(l).constraint, H(l).energy);
    else
      printf("%5d %10d %11d %8.1f %9s %11s %9s %9s\n", l - 1, rows_l(l), nnz_l(l), ...
             nnz_l(l) / rows_l(l), "-", "-", "-", "(direct)");
    end
  end
  grid_cx = sum(rows_l) / rows_l(1);
  op_cx = sum(nnz_l) / nnz_l(1);
  printf("grid complexity %.3f, operator complexity %.3f, setup %.2f s\n", grid_cx, op_cx, t_setup);

  % ---------------------------------------------------------------- solve
  t0 = tic();
  [x, res, alpha, beta] = amg_pcg(A, b, @(r) amg_cycle(H, 1, r, opts), tol, max_iter);
  t_solve = toc(t0);
  iters = numel(res) - 1;
  rho = res(end) ^ (1 / iters);
  [lmin, lmax] = amg_lanczos_eigs(alpha, beta);
  printf("PCG, V-cycle with %s smoothing of degree %s by level: %d iterations to %.1e, average convergence factor %.3f, solve %.2f s\n", ...
         smoother, mat2str(sweeps), iters, res(end), rho, t_solve);
  printf("true relative residual %.2e; spectrum of the preconditioned operator in [%.3f, %.3f], condition %.2f\n", ...
         norm(b - A * x) / norm(b), lmin, lmax, lmax / lmin);

  % ------------------------------------------------------ residual history
  png = fullfile(out_dir, [name "_residuals.png"]);
  plotted = false;
  if can_plot
    try
      f = figure("visible", "off");
      semilogy(0:iters, res, "o-");
      grid on;
      xlabel("PCG iteration");
      ylabel("relative residual");
      title(sprintf("%s %s: factor %.3f", name, grid_text, rho));
      print(f, png, "-dpng");
      close(f);
      plotted = exist(png, "file") == 2;
    catch err
      printf("note: no plot (%s)\n", err.message);
    end
  end
  hist_file = fullfile(out_dir, [name "_residuals.txt"]);
  fid = fopen(hist_file, "w");
  fprintf(fid, "%d %.6e\n", [0:iters; res]);
  fclose(fid);
  if plotted
    printf("residual history: %s\n", png);
  else
    printf("note: no graphics toolkit can render here; residual history in %s\n", hist_file);
  end

  % ------------------------------------------------------- exchange files
  % Every level's operator as a compressed-column file (row ids from 0),
  % the interpolation operators as one level-ordered column stream, and the
  % right-hand side as a vector file.
  stem = fullfile(out_dir, name);
  for l = 1:L
    evalc("write_sparse((0:rows_l(l)-1)', (0:rows_l(l)-1)', H(l).A, sprintf('%s_A%d.bin', stem, l - 1));");
  end
  if L > 1
    seq = cell2mat(arrayfun(@(l) repmat(l, 1, columns(H(l).P)), 1:L-1, "UniformOutput", false));
    ids = arrayfun(@(l) (0:rows_l(l)-1)', 1:L-1, "UniformOutput", false);
    Ps = arrayfun(@(l) H(l).P, 1:L-1, "UniformOutput", false);
    evalc("counts = write_levels(seq, ids, Ps, [stem '_P.bin']);");
    assert(sum(counts) == sum(cellfun(@nnz, Ps)));
  end
  bfile = [stem "_b.bin"];
  evalc("write_dense(b, bfile);");
  back = read_dense(bfile);
  % the file: the magic value, the 64-bit header value 2.01, then b
  ok = numel(back) == n + 2 && back(1) == 3.14159 && back(2) == 2.01 && isequal(back(3:end), b);
  printf("exchange files: %s_A0.bin .. _A%d.bin, %s_P.bin (%d columns), %s_b.bin (read back: %s)\n", ...
         name, L - 1, name, sum(rows_l(2:end)), name, {"DIFFERENT", "same"}{ok + 1});

  % ------------------------------------------------- hypre, the same system
  hy = struct("setup", NaN, "iters", NaN, "op_cx", NaN, "grid_cx", NaN, "rho", NaN, "solve", NaN);
  if exist(hypre_bin, "file")
    [st, out] = system(sprintf("'%s' '%s_A0.bin' '%s' %g", hypre_bin, stem, bfile, tol));
    if st == 0
      for f = fieldnames(hy)'
        t = regexp(out, [f{1} "\\s*=\\s*(\\S+)"], "tokens", "once");
        if ! isempty(t)
          hy.(f{1}) = str2double(t{1});
        end
      end
    else
      printf("note: hypre_compare failed:\n%s\n", out);
    end
  else
    printf("note: %s not built; no hypre comparison\n", hypre_bin);
  end
  printf("\n%-26s %12s %12s\n", "", "plug-ins", "BoomerAMG");
  printf("%-26s %12.2f %12.2f\n", "setup time (s)", t_setup, hy.setup);
  printf("%-26s %12.2f %12.2f\n", "solve time (s)", t_solve, hy.solve);
  printf("%-26s %12d %12d\n", "PCG iterations", iters, hy.iters);
  printf("%-26s %12.3f %12.3f\n", "convergence factor", rho, hy.rho);
  printf("%-26s %12.3f %12.3f\n", "grid complexity", grid_cx, hy.grid_cx);
  printf("%-26s %12.3f %12.3f\n", "operator complexity", op_cx, hy.op_cx);
  summary(end+1, :) = {name, iters, rho, op_cx, t_setup, hy.iters, hy.rho, hy.op_cx, hy.setup};
end

printf("\n== summary (tolerance %.0e)\n", tol);
printf("%-10s | %5s %6s %6s %7s | %5s %6s %6s %7s\n", "problem", "iters", "factor", "op cx", ...
       "setup", "iters", "factor", "op cx", "setup");
printf("%-10s | %-27s | %-27s\n", "", "plug-ins", "BoomerAMG");
for k = 1:rows(summary)
  printf("%-10s | %5d %6.3f %6.3f %6.2fs | %5d %6.3f %6.3f %6.2fs\n", summary{k, :});
end
