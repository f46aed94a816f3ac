function A = amg_problem(name, n, epsilon)
%AMG_PROBLEM  Model problems: finite-difference operators on the unit grid.
%   A = amg_problem('poisson2d', n)          5-point Laplacian, n-by-n grid
%   A = amg_problem('poisson2d9', n)         9-point Laplacian (all 8
%                                            neighbours -1, centre 8)
%   A = amg_problem('poisson3d', n)          7-point Laplacian, n^3 grid
%   A = amg_problem('poisson3d27', n)        27-point Laplacian (all 26
%                                            neighbours -1, centre 26)
%   A = amg_problem('aniso2d', n, eps)       -u_xx - eps*u_yy, 5 points
%   A = amg_problem('aniso3d', n, eps)       -u_xx - u_yy - eps*u_zz, 7 points
%   A = amg_problem('rotaniso2d', n, eps)    -div(K grad u), K of eigenvalues
%                                            1 and eps rotated by 30 degrees,
%                                            9 points
%   A = amg_problem('jump2d', n, ratio)      -div(k grad u), k = ratio in the
%                                            middle square [1/4, 3/4]^2 and 1
%                                            outside, 5 points, harmonic
%                                            means on the edges
%   Dirichlet boundary conditions, scaled so the stencil is integral where
%   it can be. eps defaults to 0.001, ratio to 1e4.
  if nargin < 3
    epsilon = 1e-3;
    if strcmp(name, 'jump2d')
      epsilon = 1e4;
    end
  end
  e = ones(n, 1);
  T = spdiags([-e, 2 * e, -e], -1:1, n, n);     % second difference
  M = spdiags([e, e, e], -1:1, n, n);           % the 3-point neighbourhood
  I = speye(n);
  switch name
    case 'poisson2d'
      A = kron(I, T) + kron(T, I);
    case 'poisson2d9'
      A = 9 * speye(n^2) - kron(M, M);
    case 'poisson3d'
      A = kron(I, kron(I, T)) + kron(I, kron(T, I)) + kron(T, kron(I, I));
    case 'poisson3d27'
      A = 27 * speye(n^3) - kron(M, kron(M, M));
    case 'aniso2d'
      A = kron(I, T) + epsilon * kron(T, I);
    case 'aniso3d'
      A = kron(I, kron(I, T)) + kron(I, kron(T, I)) + epsilon * kron(T, kron(I, I));
    case 'rotaniso2d'
      th = pi / 6;
      c = cos(th);
      s = sin(th);
      axx = c^2 + epsilon * s^2;
      ayy = s^2 + epsilon * c^2;
      axy = (1 - epsilon) * c * s;
      % -(axx u_xx + 2 axy u_xy + ayy u_yy), central differences
      D = spdiags([-e, e], [-1, 1], n, n) / 2;  % first difference (one side / 2)
      A = axx * kron(I, T) + ayy * kron(T, I) - 2 * axy * kron(D, D);
    case 'jump2d'
      h = ((1:n)' - 0.5) / n;
      inside = h > 0.25 & h < 0.75;
      k = ones(n, n);
      k(inside, inside) = epsilon;
      k = k(:);                                 % x runs fastest
      % edges of the grid with the boundary: (n+1)-by-n difference matrices
      D1 = spdiags([-ones(n + 1, 1), ones(n + 1, 1)], [-1, 0], n + 1, n);
      Dx = kron(I, D1);
      Dy = kron(D1, I);
      A = Dx' * spdiags(edge_weights(Dx, k), 0, size(Dx, 1), size(Dx, 1)) * Dx + ...
          Dy' * spdiags(edge_weights(Dy, k), 0, size(Dy, 1), size(Dy, 1)) * Dy;
    otherwise
      error('amg_problem: unknown problem %s', name);
  end
  A = (A + A') / 2;
end

function w = edge_weights(D, k)
% harmonic mean of the coefficients at the two ends of each edge; the
% coefficient of the inner end on boundary edges
  S = abs(D);
  ends = full(sum(S, 2));
  inv_sum = S * (1 ./ k);
  w = ends ./ inv_sum;
end
