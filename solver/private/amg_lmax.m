function lmax = amg_lmax(A, m)
%AMG_LMAX  An upper bound of the spectrum of diag(m) * A, for the smoother.
%   lmax = amg_lmax(A, m)
%   10 steps of CG preconditioned by m (jacobi_cg) from a fixed start rich in modes; the
%   largest Ritz value of its Lanczos matrix (amg_lanczos_eigs), raised by a
%   tenth, since Ritz values approach the top of the spectrum from below.
  n = size(A, 1);
  r = 1 + sin((1:n)' * 12.9898) / 2;
  [~, k, ~, ab] = jacobi_cg(A, r, 0, min(10, n), m);
  if k == 0
    lmax = max(m .* full(diag(A)));
  else
    [~, lmax] = amg_lanczos_eigs(ab(:, 1), ab(:, 2));
  end
  lmax = 1.1 * lmax;
end
