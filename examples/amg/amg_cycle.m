function x = amg_cycle(H, l, b, opts)
%AMG_CYCLE  One V-cycle from level l for A_l x = b, starting from x = 0.
%   x = amg_cycle(H, l, b, opts)
%   The same smoothing (amg_smooth) before and after the coarse
%   correction: a symmetric cycle, fit to precondition CG. opts.sweeps and
%   opts.cheb_ratio hold one entry per level, the last one serving every
%   deeper level. The coarsest level is solved with its Cholesky factor.
  if l == numel(H)
    x = H(l).R \ (H(l).R' \ b);
    return;
  end
  A = H(l).A;
  o = opts;                             % the degree and ratio of this level
  o.sweeps = opts.sweeps(min(l, end));
  o.cheb_ratio = opts.cheb_ratio(min(l, end));
  x = amg_smooth(A, H(l).m, H(l).lmax, b, zeros(size(b)), o);
  P = H(l).P;
  x = x + P * amg_cycle(H, l + 1, P' * (b - A * x), opts);
  x = amg_smooth(A, H(l).m, H(l).lmax, b, x, o);
end
