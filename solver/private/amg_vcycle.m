function x = amg_vcycle(ml, l, b)
%AMG_VCYCLE  One V-cycle from level l of the hierarchy ml for A_l x = b, x0 = 0.
%   x = amg_vcycle(ml, l, b)
%   The same smoothing (amg_smooth) before and after the coarse correction:
%   a symmetric cycle, fit to precondition CG. The coarsest level is solved
%   with its Cholesky factor. b may hold several columns.
  L = numel(ml.levels);
  if l == L
    x = ml.R \ (ml.R' \ b);
    return;
  end
  lev = ml.levels(l);
  A = lev.A;
  x = amg_smooth(A, lev.m, lev.lmax, b, zeros(size(b)), ml.options.smoother, lev.degree, lev.ratio);
  P = lev.P;
  x = x + P * amg_vcycle(ml, l + 1, P' * (b - A * x));
  x = amg_smooth(A, lev.m, lev.lmax, b, x, ml.options.smoother, lev.degree, lev.ratio);
end
