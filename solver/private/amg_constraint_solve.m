function lambda = amg_constraint_solve(T)
%AMG_CONSTRAINT_SOLVE  lambda = T \ 1 for the sum of local inverses T.
%   lambda = amg_constraint_solve(T)
%   T is symmetric positive definite and close to diagonal in scale (a sum
%   of local inverses): conjugate gradients with its diagonal converge in a
%   few dozen steps, where a sparse factorisation fills in. Small systems
%   are solved directly. The result meets T * lambda = 1 to a relative
%   residual of 1e-8 (P * 1 = 1 to about 1e-7; on the model problems the
%   V-cycle needs as many steps as with 1e-12), or to the best reached in
%   500 steps.
  n = size(T, 1);
  b = ones(n, 1);
  if n <= 1000
    lambda = T \ b;
    return;
  end
  m = 1 ./ full(diag(T));
  lambda = zeros(n, 1);
  r = b;
  z = m .* r;
  p = z;
  rz = r' * z;
  stop = 1e-8 * norm(b);
  for k = 1:500
    q = T * p;
    alpha = rz / (p' * q);
    lambda = lambda + alpha * p;
    r = r - alpha * q;
    if norm(r) <= stop
      break;
    end
    z = m .* r;
    rz_new = r' * z;
    p = z + (rz_new / rz) * p;
    rz = rz_new;
  end
end
