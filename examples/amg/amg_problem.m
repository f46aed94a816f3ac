function A = amg_problem(name, n, epsilon)
%AMG_PROBLEM  Model problems: finite-difference operators on the unit grid.
%   A = amg_problem("poisson2d", n)       5-point Laplacian, n-by-n grid
%   A = amg_problem("poisson3d", n)       7-point Laplacian, n^3 grid
%   A = amg_problem("aniso2d", n, eps)    -u_xx - eps*u_yy, 5 points
%   Dirichlet boundary conditions, scaled so the stencil is integral.
  e = ones(n, 1);
  T = spdiags([-e, 2 * e, -e], -1:1, n, n);
  I = speye(n);
  switch name
    case "poisson2d"
      A = kron(I, T) + kron(T, I);
    case "poisson3d"
      A = kron(I, kron(I, T)) + kron(I, kron(T, I)) + kron(T, kron(I, I));
    case "aniso2d"
      A = kron(I, T) + epsilon * kron(T, I);
    otherwise
      error("amg_problem: unknown problem %s", name);
  end
end
