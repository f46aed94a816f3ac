function [P, info] = amg_interp(A, C, S, opts)
%AMG_INTERP  Energy-minimising interpolation onto the C-points C.
%   [P, info] = amg_interp(A, C, S, opts)
%   Column k of P lives on the pattern J_k: C-point C(k) and the F-points
%   strongly connected to it in S (opts.radius = 2 adds the F-points two
%   strong links away). With opts.grow, prolong_grow adds the rows that a
%   greedy sparse approximation of -A_FF \ A_FC(:, k) chooses. Then
%       T = local_inverse_sum(A, u, X_skel, gram_pattern(X_skel)),  lambda = T \ 1,
%       P = prolong_fixed(A, 0, u, lambda, X_skel)
%   gives the P of least energy, sum_k P(:,k)' * A * P(:,k), among those on
%   the pattern with P * u = 1 (u = ones: the constant is kept). Above 1000
%   rows constraint_multipliers forms T and solves for lambda by conjugate
%   gradients in one call, T never handed out; below, amg_constraint_solve
%   solves T directly.
%   info: pattern size, the constraint error max|P*u - 1|, the time of
%   each step.
  n = size(A, 1);
  nc = numel(C);
  isC = false(n, 1);
  isC(C) = true;
  t0 = tic;
  Fd = amg_diag(double(~isC));         % F rows only; C rows come from the identity
  if opts.radius >= 2
    Sp = Fd * S;
    X = Sp(:, C) ~= 0;
    X = X | (Sp(:, ~isC) * X(~isC, :)) ~= 0;
  else
    X = (Fd * S(:, C)) ~= 0;
  end
  info.time_pattern = toc(t0);
  t0 = tic;
  if opts.grow
    % greedy rows for -A_FF \ A_FC(:, k): C rows are made unreachable
    Af = Fd * A * Fd;
    B = -(Fd * A(:, C));
    D = full(diag(A));
    D(isC) = realmax;
    [G, ~] = prolong_grow(Af, B, D, ones(nc, 1), opts.grow_tol);
    X = X | G;
  end
  X = X | sparse(C, 1:nc, true, n, nc);
  info.time_grow = toc(t0);
  t0 = tic;
  u = ones(nc, 1);
  % rows in no pattern (points without strong links) get no interpolation
  cov = full(any(X, 2));
  if n > 1000
    % T built and solved inside one call, by conjugate gradients; lambda is
    % 0 on the uncovered rows
    lambda = constraint_multipliers(A, u, X, 1e-8, 500);
    info.time_local_inverse = toc(t0);
    info.time_constraint = 0;
  else
    T = local_inverse_sum(A, u, X, gram_pattern(X));
    info.time_local_inverse = toc(t0);
    t0 = tic;
    lambda = zeros(n, 1);
    if all(cov)
      lambda = amg_constraint_solve(T);
    else
      lambda(cov) = amg_constraint_solve(T(cov, cov));
    end
    info.time_constraint = toc(t0);
  end
  t0 = tic;
  P = prolong_fixed(A, sparse(n, nc), u, lambda, X);
  info.time_prolong = toc(t0);
  info.pattern = nnz(X);
  Pu = P * u;
  info.constraint = max(abs(Pu(cov) - 1));
  if isempty(info.constraint)
    info.constraint = 0;
  end
end
