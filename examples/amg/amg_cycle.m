function x = amg_cycle(H, l, b, sweeps)
%AMG_CYCLE  One V-cycle from level l for A_l x = b, starting from x = 0.
%   x = amg_cycle(H, l, b, sweeps)
%   SPAI-0 smoothing, x = x + m .* (b - A x), sweeps times before and after
%   the coarse correction: a symmetric cycle, fit to precondition CG.
  if l == numel(H)
    x = H(l).R \ (H(l).R' \ b);
    return;
  end
  A = H(l).A;
  m = H(l).m;
  x = m .* b;
  for s = 2:sweeps
    x = x + m .* (b - A * x);
  end
  P = H(l).P;
  x = x + P * amg_cycle(H, l + 1, P' * (b - A * x), sweeps);
  for s = 1:sweeps
    x = x + m .* (b - A * x);
  end
end
