function x = amg_smooth(A, m, lmax, b, x, smoother, degree, ratio)
%AMG_SMOOTH  Smoothing of A x = b with the SPAI-0 diagonal m.
%   x = amg_smooth(A, m, lmax, b, x, smoother, degree, ratio)
%   'spai0': degree steps x = x + m .* (b - A x).
%   'chebyshev': the Chebyshev polynomial in m .* A of the given degree that
%   is smallest on [lmax / ratio, lmax], lmax an upper bound of the spectrum
%   of m .* A; it damps the upper part of the spectrum evenly, where plain
%   SPAI-0 steps overshoot when m over-relaxes. Both cost degree products
%   with A.
  if strcmp(smoother, 'spai0')
    for s = 1:degree
      x = x + m .* (b - A * x);
    end
    return;
  end
  lmin = lmax / ratio;
  theta = (lmax + lmin) / 2;
  delta = (lmax - lmin) / 2;
  sigma = theta / delta;
  rho = 1 / sigma;
  r = b - A * x;
  d = (m .* r) / theta;
  for s = 1:degree
    x = x + d;
    if s == degree
      break;
    end
    r = r - A * d;
    rho_new = 1 / (2 * sigma - rho);
    d = (rho_new * rho) * d + (2 * rho_new / delta) * (m .* r);
    rho = rho_new;
  end
end
