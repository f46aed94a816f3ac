function [lmin, lmax, ev] = amg_lanczos_eigs(alpha, beta)
%AMG_LANCZOS_EIGS  Eigenvalue estimates of a preconditioned operator from CG.
%   [lmin, lmax, ev] = amg_lanczos_eigs(alpha, beta)
%   CG's coefficients give the Lanczos tridiagonal T_k of M \ A. Splitting
%   off its first row, T_k = [t11 t12*e1'; t12*e1 T2] with T2 = Q*D*Q', is
%   similar to the arrowhead matrix with corner t11, couplings t12*Q(1,:)
%   and poles diag(D); secular_roots gives its eigenvalues ev, ascending.
  k = numel(alpha);
  if k == 0
    lmin = NaN;
    lmax = NaN;
    ev = [];
    return;
  end
  beta = beta(1:k-1);
  d = 1 ./ alpha(:);
  d(2:k) = d(2:k) + beta(:) ./ alpha(1:k-1);
  e = sqrt(beta(:)) ./ alpha(1:k-1);
  if k == 1
    ev = d;
  else
    T2 = diag(d(2:k)) + diag(e(2:end), 1) + diag(e(2:end), -1);
    [Q, D] = eig(T2);
    [poles, o] = sort(diag(D));
    v = [d(1); e(1) * Q(1, o)'];
    [ev, ~] = secular_roots([0; poles; 0], v, k - 1);
  end
  lmin = ev(1);
  lmax = ev(end);
end
