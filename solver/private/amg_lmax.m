function lmax = amg_lmax(A, m)
%AMG_LMAX  An upper bound of the spectrum of diag(m) * A, for the smoother.
%   lmax = amg_lmax(A, m)
%   10 steps of CG preconditioned by m from a fixed start rich in modes; the
%   largest Ritz value of its Lanczos matrix (amg_lanczos_eigs), raised by a
%   tenth, since Ritz values approach the top of the spectrum from below.
  n = size(A, 1);
  r = 1 + sin((1:n)' * 12.9898) / 2;
  x = zeros(n, 1);
  steps = min(10, n);
  alpha = zeros(steps, 1);
  beta = zeros(steps, 1);
  z = m .* r;
  p = z;
  rz = r' * z;
  k = 0;
  while k < steps
    q = A * p;
    pq = p' * q;
    if ~(pq > 0) || ~(rz > 0)
      break;
    end
    k = k + 1;
    alpha(k) = rz / pq;
    x = x + alpha(k) * p;
    r = r - alpha(k) * q;
    z = m .* r;
    rz_new = r' * z;
    beta(k) = rz_new / rz;
    rz = rz_new;
    p = z + beta(k) * p;
  end
  if k == 0
    lmax = max(m .* full(diag(A)));
  else
    [~, lmax] = amg_lanczos_eigs(alpha(1:k), beta(1:k));
  end
  lmax = 1.1 * lmax;
end
