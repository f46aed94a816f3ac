% prune_links in the real host, against a plain script of the heap order and
% the drop rule (prune_reference.m).

%!shared T
%! T = sparse([4 1 1; 1 4 1; 1 1 4]);

%!test
%! B = prune_links(T, 2);
%! assert(issparse(B) && isa(B, "double"));
%! assert(B, sparse([1 2], [2 3], [1 1], 3, 3));
%! assert(B, prune_reference(T, 2));

%!test
%! B = prune_links(T, 2.5);
%! assert(size(B), [3 3]);
%! assert(nnz(B), 0);

%!test
%! % a negative link: weights and result as before, values still 1
%! A = T; A(1, 3) = -1; A(3, 1) = -1;
%! assert(prune_links(A, 2), sparse([1 2], [2 3], [1 1], 3, 3));

%!test
%! % nothing dropped below the weakest weight, or with a NaN threshold
%! for t = [1, 0, -3, NaN]
%!   assert(prune_links(T, t), spones(triu(T, 1)));
%! end

%!test
%! assert(prune_links(sparse(tril(magic(4))), 100), sparse(4, 4));
%! assert(prune_links(sparse(5), 10), sparse(1, 1));
%! assert(size(prune_links(sparse(0, 0), 1)), [0 0]);

%!test
%! % a NaN link left first by the sort keeps everything
%! A = sparse([1 1], [2 3], [1 NaN], 3, 3);
%! assert(prune_links(A, 10), spones(sparse([1 1], [2 3], [1 1], 3, 3)));
%! A = sparse([1 1], [2 3], [NaN 1], 3, 3);
%! assert(prune_links(A, 10), sparse(1, 2, 1, 3, 3));

%!test
%! % no output requested: the result still goes to ans
%! prune_links(T, 2);
%! assert(ans, sparse([1 2], [2 3], [1 1], 3, 3));

%!test
%! % random symmetric matrices with many equal weights
%! rand("seed", 5);
%! for trial = 1:12
%!   n = 10 + 7 * trial;
%!   U = triu(sprand(n, n, 0.15), 1);
%!   U = spfun(@(x) (ceil(4 * x) - 2.5) / 2, U);      % weights 0.25 .. 0.75, signs mixed
%!   A = U + U' + speye(n);
%!   for t = [0.3, 0.8, 1.6, 4]
%!     B = prune_links(A, t);
%!     assert(B, prune_reference(A, t));
%!     assert(all(nonzeros(B) == 1));
%!     D = spones(triu(A, 1)) - B;                    % the dropped links
%!     assert(all(nonzeros(D) == 1));
%!     d = abs(triu(A, 1)) .* D;
%!     s = full(sum(d, 1))' + full(sum(d, 2));
%!     assert(all(s(s > 0) < t));
%!   end
%! end

%!warning <Two inputs required.> prune_links(T);
%!warning <One output expected.> try, [a, b] = prune_links(T, 2); catch, end
%!warning <First input not a sparse real double matrix.> prune_links(full(T), 2);
%!warning <First input not a sparse real double matrix.> prune_links(T + 1i * T, 2);
%!warning <Second input not a double real scalar.> prune_links(T, [2 2]);
%!warning <Second input not a double real scalar.> prune_links(T, sparse(2));
%!warning <First input not a square matrix.> prune_links(sparse(3, 4), 2);
