% diagonal_fit in the real host, against the host's own column sums. A refused
% call that asks for an output leaves it unassigned, which the host reports as
% an error after the warning; the blocks below catch that error.

%!test
%! rand("seed", 3); randn("seed", 3);
%! for n = [1, 7, 60, 300]
%!   A = sprandn(n, n, 0.05) + spdiags(randn(n, 1), 0, n, n);
%!   A(:, 1) = 0;                                   % an empty column
%!   m = diagonal_fit(A);
%!   want = full(diag(A)) ./ full(sum(A.^2, 1))';
%!   assert(size(m), [n 1]);
%!   assert(!issparse(m));
%!   assert(m, want, -4 * eps);
%! end

%!test
%! assert(diagonal_fit(sparse([2 0; 1 3])), [0.4; 1/3], -eps);
%! assert(diagonal_fit(speye(2)), [1; 1]);
%! assert(diagonal_fit(sparse(-4)), -0.25);
%! assert(diagonal_fit(sparse([0 1; 5 0])), [0; 0]);
%! assert(isnan(diagonal_fit(sparse(2, 2))), [true; true]);
%! assert(size(diagonal_fit(sparse(0, 0))), [0 1]);

%!warning <One input required.> try, x = diagonal_fit(); catch, end
%!warning <One input required.> try, x = diagonal_fit(speye(2), speye(2)); catch, end
%!warning <Sparse real dboule input required.> try, x = diagonal_fit(eye(2)); catch, end
%!warning <Sparse real dboule input required.> try, x = diagonal_fit(speye(2) * 1i); catch, end
%!warning <Sparse real dboule input required.> try, x = diagonal_fit(speye(2) > 0); catch, end
%!warning <Square input required.> try, x = diagonal_fit(sparse(2, 3)); catch, end

%!warning <One output required.> diagonal_fit(speye(2));
%!warning <One output required.> try, [a, b] = diagonal_fit(speye(2)); catch, end
