function lambda = amg_constraint_solve(T)
%AMG_CONSTRAINT_SOLVE  lambda = T \ 1 for the sum of local inverses T.
%   lambda = amg_constraint_solve(T)
%   T is symmetric positive definite and close to diagonal in scale (a sum
%   of local inverses): conjugate gradients with its diagonal converge in a
%   few dozen steps (jacobi_cg, on several workers), where a sparse
%   factorisation fills in. Small systems are solved directly: by the
%   dense factor when a tenth or more of T is stored (coarse levels of
%   wide stencils, where the sparse factor takes 40 times as long). The
%   result meets T * lambda = 1 to a relative residual of 1e-8 (P * 1 = 1 to about 1e-7; on the model problems the
%   V-cycle needs as many steps as with 1e-12), or to the best reached in
%   500 steps.
  n = size(T, 1);
  b = ones(n, 1);
  if n <= 1000
    if nnz(T) >= 0.1 * n * n
      lambda = full(T) \ b;
    else
      lambda = T \ b;
    end
    return;
  end
  lambda = jacobi_cg(T, b, 1e-8, 500);
end
