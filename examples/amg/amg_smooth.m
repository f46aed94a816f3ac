function x = amg_smooth(A, m, lmax, b, x, opts)
%AMG_SMOOTH  Smoothing of A x = b with the SPAI-0 diagonal m.
%   x = amg_smooth(A, m, lmax, b, x, opts)
%   opts.smoother "spai0": opts.sweeps steps x = x + m .* (b - A x).
%   opts.smoother "chebyshev": the Chebyshev polynomial in m .* A of degree
%   opts.sweeps that is smallest on [lmax / opts.cheb_ratio, lmax], lmax
%   an upper bound of the spectrum of m .* A; it damps the upper part of
%   the spectrum evenly, where plain SPAI-0 steps overshoot when m
%   over-relaxes. Both cost opts.sweeps products with A.
  if strcmp(opts.smoother, "spai0")
    for s = 1:opts.sweeps
      x = x + m .* (b - A * x);
    end
    return;
  end
  lmin = lmax / opts.cheb_ratio;
  theta = (lmax + lmin) / 2;
  delta = (lmax - lmin) / 2;
  sigma = theta / delta;
  rho = 1 / sigma;
  r = b - A * x;
  d = (m .* r) / theta;
  for s = 1:opts.sweeps
    x = x + d;
    if s == opts.sweeps
      break;
    end
    r = r - A * d;
    rho_new = 1 / (2 * sigma - rho);
    d = (rho_new * rho) * d + (2 * rho_new / delta) * (m .* r);
    rho = rho_new;
  end
end
