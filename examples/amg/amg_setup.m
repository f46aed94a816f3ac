function H = amg_setup(A, opts)
%AMG_SETUP  The multigrid hierarchy of A, level by level, from the plug-ins.
%   H = amg_setup(A, opts)
%   Each level: C-points (amg_coarsen), energy-minimising interpolation P
%   (amg_interp), the Galerkin operator P' * A * P of the next level, and
%   the SPAI-0 smoother diagonal_fit(A), with an upper bound of the
%   spectrum of m .* A for the Chebyshev smoother (15 Lanczos steps, their
%   eigenvalues from secular_roots, raised by a tenth). Coarsening stops at
%   opts.coarse_size rows, at opts.max_levels levels, or when a level
%   keeps more than 90% of its points. The coarsest level is solved by a
%   Cholesky factor.
%   H(l) has fields A, m (smoother), lmax, P, C, and the statistics of the
%   level.
  H = struct("A", {}, "m", {}, "lmax", {}, "P", {}, "C", {}, "R", {}, "pattern", {}, ...
             "constraint", {}, "energy", {});
  l = 1;
  while true
    n = rows(A);
    H(l).A = A;
    H(l).m = diagonal_fit(A);
    if n <= opts.coarse_size || l == opts.max_levels
      break;
    end
    m = H(l).m;
    start = 1 + sin((1:n)' * 12.9898) / 2;          % any fixed vector rich in modes
    [~, ~, alpha, beta] = amg_pcg(A, start, @(r) m .* r, 0, min(15, n));
    [~, lmax] = amg_lanczos_eigs(alpha, beta);
    H(l).lmax = 1.1 * lmax;
    [C, S] = amg_coarsen(A, opts.theta, opts.lift);
    if numel(C) > 0.9 * n || isempty(C)
      break;
    end
    [P, info] = amg_interp(A, C, S, opts);
    H(l).P = P;
    H(l).C = C;
    H(l).pattern = info.pattern;
    H(l).constraint = info.constraint;
    H(l).energy = sum(info.energy);
    Ac = P' * (A * P);
    A = (Ac + Ac') / 2;                 % exactly symmetric, as the kernels assume
    l = l + 1;
  end
  H(l).R = chol(H(l).A);
end
