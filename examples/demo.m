% A short example of prolong_fixed: interpolation from every second point of
% a 1D Poisson problem, each column solving a local system on its pattern.
here = fileparts(mfilename("fullpath"));
addpath(fullfile(here, "..", "build", "octave"));

n = 9;
e = ones(n, 1);
A = spdiags([-e, 2 * e, -e], -1:1, n, n);   % 1D Poisson operator
C = 1:2:n;                                   % coarse points
nc = numel(C);
% pattern: each coarse point and its two neighbours
S = sparse(n, nc);
for k = 1:nc
  S(max(C(k) - 1, 1):min(C(k) + 1, n), k) = 1;
end
u = ones(nc, 1);
lambda = ones(n, 1);
X = prolong_fixed(A, sparse(n, nc), u, lambda, S);
printf("prolong_fixed on a 1D Poisson problem of %d points, %d coarse points\n", n, nc);
disp(full(X));
% check each column against Octave's own solve
err = 0;
for k = 1:nc
  J = find(S(:, k));
  err = max(err, norm(full(X(J, k)) - A(J, J) \ (u(k) * lambda(J)), inf));
end
printf("largest difference from A(J,J) \\ rhs: %.3g\n", err);
