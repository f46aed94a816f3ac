function [P, info] = amg_interp(A, C, S, opts)
%AMG_INTERP  Energy-minimising interpolation onto the C-points C.
%   [P, info] = amg_interp(A, C, S, opts)
%   Column k of P lives on the pattern J_k: C-point C(k) and the F-points
%   strongly connected to it in S (opts.radius = 2 adds the F-points two
%   strong links away). With opts.grow, prolong_grow adds the rows that a
%   greedy sparse approximation of -A_FF \ A_FC(:, k) chooses. Then
%       T = local_inverse_sum(A, u, X_skel, T_skel),  lambda = T \ 1,
%       P = prolong_fixed(A, 0, u, lambda, X_skel)
%   gives the P of least energy, sum_k P(:,k)' * A * P(:,k), among those
%   on the pattern with P * u = 1 (u = ones: the constant is kept).
%   info: pattern size, the constraint error max|P*u - 1| and the
%   column energies (col_dots).
  n = rows(A);
  nc = numel(C);
  isC = false(n, 1);
  isC(C) = true;
  Fd = spdiags(double(! isC), 0, n, n);
  Sp = Fd * spones(S);                  % F rows only; C rows come from the identity
  X = Sp(:, C);
  if opts.radius >= 2
    X = spones(X + Sp(:, ! isC) * X(! isC, :));
  end
  if opts.grow
    % greedy rows for -A_FF \ A_FC(:, k): C rows are made unreachable
    Af = Fd * A * Fd;
    B = -Fd * A(:, C);
    D = full(diag(A));
    D(isC) = realmax;
    [G, ~] = prolong_grow(Af, B, D, ones(nc, 1), opts.grow_tol);
    X = spones(X + G);
  end
  X = X + sparse(C, 1:nc, 1, n, nc);
  u = ones(nc, 1);
  T = local_inverse_sum(A, u, X, spones(X * X'));
  % rows in no pattern (points without strong links) get no interpolation
  cov = full(any(X, 2));
  lambda = zeros(n, 1);
  Tc = T(cov, cov);
  if nnz(cov) <= 20000
    lambda(cov) = Tc \ ones(nnz(cov), 1);
  else
    % T is a sum of local inverses: well conditioned, CG converges quickly
    [lambda(cov), flag] = pcg(Tc, ones(nnz(cov), 1), 1e-12, 1000, ...
                              spdiags(full(diag(Tc)), 0, nnz(cov), nnz(cov)));
    if flag != 0
      warning("amg_interp: the constraint solve did not converge (flag %d)", flag);
    end
  end
  P = prolong_fixed(A, sparse(n, nc), u, lambda, X);
  info.pattern = nnz(X);
  info.constraint = max(abs(P(cov, :) * u - 1));
  info.energy = col_dots(P, A * P);
end
