function ml = amg_setup(A, varargin)
%AMG_SETUP  Algebraic multigrid hierarchy of a sparse symmetric matrix.
%   ml = amg_setup(A)
%   ml = amg_setup(A, name, value, ...)
%   ml = amg_setup(A, opts)
%
%   Builds the levels of an algebraic multigrid V-cycle for A, a sparse
%   real symmetric matrix with a positive diagonal (an M-matrix or close to
%   one: the discretisation of an elliptic operator). Each level:
%     strength graph     strength_graph drops each point's weakest links
%     C-points           coarse_points, and strong_peak for points that
%                        still lack a strong C-neighbour
%     interpolation      energy minimising with P * 1 = 1: patterns around
%                        each C-point (grown by prolong_grow as an option),
%                        local_inverse_sum, then prolong_fixed
%     coarse operator    Galerkin, P' * A * P
%     smoother           Chebyshev polynomial in diagonal_fit(A) .* A
%   down to a coarsest level solved by its Cholesky factor. Use the result
%   with amg_solve, or with pcg and gmres through amg_precond.
%
%   Options (name, value pairs, or the fields of one struct):
%     'theta'        strength_graph budget of each point, in units of the
%                    normalised strength |a_ij| / sqrt(a_ii a_jj) (0.05)
%     'lift'         priority coarse_points gives to points two strong links
%                    from a new C-point, per unit of strength (3)
%     'radius'       interpolation pattern: strong neighbours (1) or also
%                    the F-points two strong links away (2) (1)
%     'grow'         add the rows prolong_grow chooses to the patterns
%                    (false)
%     'grow_tol'     tolerance of prolong_grow (0.5)
%     'smoother'     'chebyshev' or 'spai0' (plain SPAI-0 steps)
%                    ('chebyshev')
%     'sweeps'       smoother degree (products with A) before and after the
%                    coarse correction, per level: entry k for level k, the
%                    last entry for all deeper levels ([3 4])
%     'cheb_ratio'   the Chebyshev smoother damps [lmax / ratio, lmax], per
%                    level as 'sweeps' ([5 30])
%     'coarse_size'  rows of the coarsest level at most (300)
%     'max_levels'   levels at most (25)
%
%   Output ml, a struct:
%     levels         struct array, one element per level (1 is A itself):
%                    A, m (SPAI-0 diagonal), lmax, degree, ratio, and on all
%                    but the coarsest C (C-points), P (interpolation from
%                    the next level), pattern (its pattern size), constraint
%                    (max |P * 1 - 1| over interpolated rows)
%     R              Cholesky factor of the coarsest level
%     options        the options used
%     grid_complexity, operator_complexity
%     timing         seconds of each setup phase, summed over the levels:
%                    check, smoother, strength, coarsen, pattern, grow,
%                    local_inverse, constraint, prolong, galerkin, coarse,
%                    total; on levels above 1000 rows local_inverse holds
%                    the forming of T and the solve for its multipliers
%                    (one plug-in call) and constraint adds 0
%
%   Bad input raises an error with identifier amgsetup:notSparseReal,
%   amgsetup:notSquare, amgsetup:emptyMatrix, amgsetup:notFinite,
%   amgsetup:notSymmetric, amgsetup:nonPositiveDiagonal,
%   amgsetup:notPositiveDefinite (coarsest level), amgsetup:unknownOption or
%   amgsetup:badOptionValue.
%
%   Example:
%     n = 64; e = ones(n, 1);
%     T = spdiags([-e, 2 * e, -e], -1:1, n, n);
%     A = kron(speye(n), T) + kron(T, speye(n));    % 2D Poisson
%     ml = amg_setup(A, 'coarse_size', 100);
%     amg_info(ml);
%     [x, flag, relres, iter] = amg_solve(ml, A * ones(n^2, 1), 1e-8);
%
%   See also amg_solve, amg_precond, amg_info, amg_export.
  t_start = tic;
  if nargin < 1
    error('amgsetup:badArgument', 'amg_setup: a matrix is required');
  end
  opts = amg_options(varargin);
  A = amg_check_matrix(A, 'amg_setup');
  names = {'check', 'smoother', 'strength', 'coarsen', 'pattern', 'grow', 'local_inverse', ...
           'constraint', 'prolong', 'galerkin', 'coarse'};
  timing = cell2struct(num2cell(zeros(1, numel(names))), names, 2);
  timing.check = toc(t_start);
  levels = struct('A', {}, 'm', {}, 'lmax', {}, 'degree', {}, 'ratio', {}, 'C', {}, ...
                  'P', {}, 'pattern', {}, 'constraint', {});
  l = 1;
  while true
    n = size(A, 1);
    levels(l).A = A;
    t0 = tic;
    levels(l).m = diagonal_fit(A);
    levels(l).degree = opts.sweeps(min(l, end));
    levels(l).ratio = opts.cheb_ratio(min(l, end));
    timing.smoother = timing.smoother + toc(t0);
    if n <= opts.coarse_size || l == opts.max_levels
      break;
    end
    t0 = tic;
    S = amg_strength(A, opts.theta);
    timing.strength = timing.strength + toc(t0);
    t0 = tic;
    C = amg_coarsen(S, opts.lift);
    timing.coarsen = timing.coarsen + toc(t0);
    if numel(C) > 0.9 * n || isempty(C)
      break;
    end
    t0 = tic;
    levels(l).lmax = amg_lmax(A, levels(l).m);
    timing.smoother = timing.smoother + toc(t0);
    [P, info] = amg_interp(A, C, S, opts);
    timing.pattern = timing.pattern + info.time_pattern;
    timing.grow = timing.grow + info.time_grow;
    timing.local_inverse = timing.local_inverse + info.time_local_inverse;
    timing.constraint = timing.constraint + info.time_constraint;
    timing.prolong = timing.prolong + info.time_prolong;
    levels(l).C = C;
    levels(l).P = P;
    levels(l).pattern = info.pattern;
    levels(l).constraint = info.constraint;
    t0 = tic;
    A = amg_galerkin(A, P);
    timing.galerkin = timing.galerkin + toc(t0);
    l = l + 1;
  end
  t0 = tic;
  [R, p] = chol(levels(l).A);
  if p > 0
    error('amgsetup:notPositiveDefinite', ...
          'amg_setup: the coarsest level (%d rows) is not positive definite: A must be', n);
  end
  timing.coarse = toc(t0);
  ml.levels = levels;
  ml.R = R;
  ml.options = opts;
  rows_l = arrayfun(@(v) size(v.A, 1), levels);
  nnz_l = arrayfun(@(v) nnz(v.A), levels);
  ml.grid_complexity = sum(rows_l) / max(rows_l(1), 1);
  ml.operator_complexity = sum(nnz_l) / max(nnz_l(1), 1);
  timing.total = toc(t_start);
  ml.timing = timing;
end
