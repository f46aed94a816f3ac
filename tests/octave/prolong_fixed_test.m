% prolong_fixed in the real host, against Octave's own solves.

%!shared A, B, u, lambda, S, n, c
%! rand("seed", 11); randn("seed", 11);
%! n = 200; c = 40;
%! R = sprandn(n, n, 0.03);
%! A = R' * R + speye(n);                 % symmetric positive definite
%! B = sprandn(n, c, 0.05);
%! u = randn(c, 1);
%! lambda = randn(n, 1);
%! S = sprand(n, c, 0.08) ~= 0;           % logical pattern
%! S(1:5, 1) = true;

%!test
%! X = prolong_fixed(A, B, u, lambda, S);
%! assert(issparse(X));
%! assert(size(X), [n, c]);
%! assert(spones(X) | S, S);              % the pattern of S, nothing outside
%! for i = 1:c
%!   J = find(S(:, i));
%!   x = A(J, J) \ (full(B(J, i)) + u(i) * lambda(J));
%!   assert(full(X(J, i)), x, -1e-12 * norm(x, inf) / max(abs(x)));
%!   assert(nnz(X(:, i)) <= numel(J));
%! end

%!test
%! % a double-valued pattern works the same as a logical one
%! X1 = prolong_fixed(A, B, u, lambda, S);
%! X2 = prolong_fixed(A, B, u, lambda, double(S));
%! assert(X1, X2);

%!test
%! % identity pattern, B = 0, u = 1: X(i, i) = lambda(i) / A(i, i)
%! X = prolong_fixed(A, sparse(n, n), ones(n, 1), lambda, speye(n));
%! assert(full(diag(X)), lambda ./ full(diag(A)), -1e-15);

%!warning <Five inputs required.> prolong_fixed(A, B, u, lambda);
%!warning <First input not a sparse, double, real matrix.> prolong_fixed(full(A), B, u, lambda, S);
%!warning <Fifth input not a sparse matrix.> prolong_fixed(A, B, u, lambda, full(S));
%!warning <u not a column vector, or rows\(u\) != cols\(B\)> prolong_fixed(A, B, u', lambda, S);
%!warning <cols\(B\) != cols\(X_skel\)> prolong_fixed(A, B, u, lambda, S(:, 1:end-1));

%!test
%! % after a refusal the script goes on
%! warning("off", "all");
%! prolong_fixed(1, 2, 3, 4, 5);
%! assert(true);
