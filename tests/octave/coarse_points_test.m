% coarse_points in the real host: the same choices, bit for bit, as
% cpoint_select on the strength fractions and the two-link product formed
% by Octave's own sparse operations, and its warnings.

%!function C = formed(S, lift)
%! % the selection on the matrices formed in full
%! rs = full(sum(S, 2));
%! w = (rs > 0) ./ max(rs, realmin);
%! F = diag(w) * S;
%! C = cpoint_select(F, (diag(lift * w) * S) * F);
%!endfunction

%!function S = graph(n, per_col, seed, quantum)
%! % random symmetric graph with a zero diagonal; quantized weights tie
%! rand('seed', seed);
%! R = sprand(n, n, per_col / n);
%! if quantum > 0
%!   R = spfun(@(v) quantum * ceil(v / quantum), R);
%! end
%! S = R + R';
%! S = S - diag(diag(S));
%!endfunction

%!test
%! for c = [2000 8 1 0 3; 3000 6 2 0.25 3; 2500 12 3 0 0.5; 2000 8 4 0 0; 1500 30 5 0 3; 4000 2 6 0 3]'
%!   S = graph(c(1), c(2), c(3), c(4));
%!   C = coarse_points(S, c(5));
%!   assert(isequal(C, formed(S, c(5))), sprintf('graph %d', c(3)));
%!   assert(size(C, 2), 1);
%!   assert(numel(C) > c(1) / 20);
%! end

%!test
%! % strength graphs of Poisson problems: equal weights, so the tie rules
%! % decide, and the same with perturbed weights
%! m = 18; e = ones(m, 1); T1 = spdiags([-e, 2 * e, -e], -1:1, m, m); I1 = speye(m);
%! P3 = kron(kron(I1, I1), T1) + kron(kron(I1, T1), I1) + kron(kron(T1, I1), I1);
%! for A = {gallery('poisson', 90), P3}
%!   S = abs(A{1} - diag(diag(A{1})));
%!   assert(isequal(coarse_points(S, 3), formed(S, 3)));
%!   rand('seed', 7);
%!   T = spfun(@(v) v .* (1 + 0.1 * rand(size(v))), triu(S, 1));
%!   T = T + T';
%!   assert(isequal(coarse_points(T, 3), formed(T, 3)));
%! end

%!test
%! % an unsymmetric graph with a stored diagonal: still the formed choices
%! S = graph(2500, 6, 8, 0) + sprand(2500, 2500, 0.002) + speye(2500);
%! assert(isequal(coarse_points(S, 2), formed(S, 2)));

%!test
%! % tiny and huge row sums: fractions are scale-free, and a row whose sum
%! % is below realmin is scaled by 1 / realmin
%! S = graph(2000, 8, 9, 0);
%! assert(isequal(coarse_points(1e-300 * S, 3), formed(1e-300 * S, 3)));
%! assert(isequal(coarse_points(1e300 * S, 3), formed(1e300 * S, 3)));
%! assert(isequal(coarse_points(S, 3), coarse_points(2 * S, 3)));
%! T = sparse([1 2 3 4], [2 1 4 3], [realmin / 4, realmin / 4, 1, 1], 4, 4);
%! assert(coarse_points(T, 3), 3);
%! assert(coarse_points(T, 3), formed(T, 3));

%!assert(coarse_points(sparse(3, 3), 3), 1)
%!assert(size(coarse_points(sparse(0, 0), 3)), [0, 1])
%!assert(coarse_points(sparse([0 1 0; 1 0 1; 0 1 0]), 0), 2)

%!test
%! % the example of the help text
%! S = gallery('poisson', 8); S = spones(S - diag(diag(S)));
%! C = coarse_points(S, 3);
%! assert(isequal(C, formed(S, 3)));
%! assert(numel(unique(C)), numel(C));

%!warning <Two inputs required> coarse_points(speye(2));
%!warning <One output expected> try, [a, b] = coarse_points(speye(2), 1); catch, end
%!warning <First input not a sparse real double matrix> coarse_points(eye(2), 1);
%!warning <First input not a sparse real double matrix> coarse_points(speye(2) > 0, 1);
%!warning <Second input not a double real scalar> coarse_points(speye(2), [1 2]);
%!warning <Second input not a double real scalar> coarse_points(speye(2), single(1));
%!warning <First input not a square matrix> coarse_points(sparse(2, 3), 1);
%!warning <First input has a negative or non-finite entry> coarse_points(-speye(2), 1);
%!warning <First input has a negative or non-finite entry> coarse_points(sparse([0 NaN; NaN 0]), 1);
%!warning <Second input not a finite non-negative number> coarse_points(speye(2), -1);
%!warning <Second input not a finite non-negative number> coarse_points(speye(2), Inf);
