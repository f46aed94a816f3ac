function [x, res, alpha, beta] = amg_pcg(A, b, precond, tol, max_iter)
%AMG_PCG  Preconditioned conjugate gradients from x = 0.
%   [x, res, alpha, beta] = amg_pcg(A, b, precond, tol, max_iter)
%   Stops when norm(b - A x) <= tol * norm(b). res(k+1) is the relative
%   residual after k iterations; alpha and beta are the CG coefficients,
%   from which the Lanczos matrix of the preconditioned operator follows.
  x = zeros(size(b));
  r = b;
  nb = norm(b);
  res = 1;
  alpha = [];
  beta = [];
  z = precond(r);
  p = z;
  rz = r' * z;
  for k = 1:max_iter
    q = A * p;
    alpha(k) = rz / (p' * q);
    x = x + alpha(k) * p;
    r = r - alpha(k) * q;
    res(k + 1) = norm(r) / nb;
    if res(k + 1) <= tol
      break;
    end
    z = precond(r);
    rz_new = r' * z;
    beta(k) = rz_new / rz;
    rz = rz_new;
    p = z + beta(k) * p;
  end
end
