% cpoint_select in the real host, against a plain Octave implementation of
% the same selection (cpoint_reference.m) on random strength matrices.

%!function S = strength(n, per_col, seed, quantum)
%! % random symmetric pattern, weights scaled so column sums are near 1-2
%! rand("seed", seed);
%! R = sprand(n, n, per_col / n);
%! R = R + R';
%! [i, j, v] = find(R);
%! if quantum > 0
%!   v = quantum * ceil(v / quantum);   % few distinct values: many ties
%! end
%! S = sparse(i, j, v, n, n);
%! S = S * spdiags(1.5 ./ max(1, full(sum(S, 1)))', 0, n, n);
%!endfunction

%!test
%! S = strength(3000, 8, 1, 0);
%! C = cpoint_select(S, S');
%! assert(C, cpoint_reference(S, S'));
%! assert(size(C, 2), 1);
%! assert(numel(unique(C)), numel(C));
%! assert(numel(C) > 100);

%!test
%! % quantized weights: equal priorities everywhere, so the tie rules decide
%! S = strength(4000, 6, 2, 0.125);
%! T = strength(4000, 4, 3, 0.25);
%! C = cpoint_select(S, T);
%! assert(C, cpoint_reference(S, T));

%!test
%! % unsymmetric first matrix, diagonal entries, an unrelated second one
%! S = strength(2500, 10, 4, 0) + sprand(2500, 2500, 0.002) + speye(2500);
%! T = sprand(2500, 2500, 0.003);
%! C = cpoint_select(S, T);
%! assert(C, cpoint_reference(S, T));

%!test
%! % negative weights in both matrices, large enough that a point waits
%! % through several changes of its priority in either direction
%! rand("seed", 5); n = 2000;
%! S = sprand(n, n, 8 / n); S = S + S';
%! T = sprand(n, n, 6 / n); T = T + T';
%! S = S - 0.3 * sprand(S ~= 0); T = T - 0.3 * sprand(T ~= 0);
%! assert(nnz(S < 0) > 1000 && nnz(T < 0) > 1000);
%! C = cpoint_select(S, T);
%! assert(C, cpoint_reference(S, T));

%!assert(cpoint_select(2 * speye(3), sparse(3, 3)), [1; 3; 2])
%!assert(cpoint_select(sparse([0.9 0; 0 0.95]), sparse(2, 2)), 2)
%!assert(cpoint_select(sparse(diag([0.5 0.8 0 0.8])), sparse(4, 4)), 2)
%!assert(cpoint_select(sparse(3, 3), sparse(3, 3)), 1)
%!assert(size(cpoint_select(sparse(0, 0), sparse(0, 0))), [0, 1])
%!assert(cpoint_select(complex(2 * speye(3), speye(3)), sparse(3, 3)), [1; 3; 2])

%!test
%! % a second call on other data does not depend on the first
%! S = strength(500, 6, 7, 0);
%! C1 = cpoint_select(S, S);
%! cpoint_select(sparse(diag([0 0 0.7])), sparse(3, 3));
%! assert(cpoint_select(sparse(3, 3), sparse(3, 3)), 1);
%! assert(cpoint_select(S, S), C1);

%!warning <Two inputs required.> cpoint_select(speye(2));
%!warning <Sparse inputs required.> cpoint_select(eye(2), speye(2));
%!warning <Square inputs required.> cpoint_select(sparse(2, 3), speye(2));
%!warning <Same dimension inputs required.> cpoint_select(speye(2), speye(3));
%!warning <Double precision inputs required.> cpoint_select(speye(2) > 0, speye(2));
