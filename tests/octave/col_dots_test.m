% col_dots in the real host, against Octave's own full(sum(A.*B, 1))'.

%!function A = zeros_and_nan(m, n, d)
%!  % Random m-by-n sparse matrix with stored zeros and NaN. Octave drops
%!  % zeros on assignment, so the stored zeros come from prolong_fixed on the
%!  % identity, which returns the values of B on the pattern P exactly;
%!  % concatenation and indexing keep them.
%!  m1 = ceil(0.8 * m);
%!  B = sprandn(m1, n, d);
%!  P = (B ~= 0) | (sprand(m1, n, d / 3) ~= 0);
%!  Z = prolong_fixed(speye(m1), B, zeros(n, 1), zeros(m1, 1), P);
%!  N = sprandn(m - m1, n, d);
%!  [i, j, v] = find(N);
%!  v(1:4:end) = NaN;
%!  N = sparse(i, j, v, m - m1, n);
%!  A = [Z; N];
%!  A = A(randperm(m), :);
%!endfunction

%!function d = dots_ref(A, B)
%!  n = min(columns(A), columns(B));
%!  d = full(sum(A(:, 1:n) .* B(:, 1:n), 1))';
%!endfunction

%!shared A, B, m
%! rand("seed", 23); randn("seed", 23);
%! m = 400;
%! A = zeros_and_nan(m, 150, 0.05);
%! B = zeros_and_nan(m, 170, 0.05);

%!test
%! [~, ~, v] = find(A);
%! assert(any(v == 0));
%! assert(any(isnan(v)));

%!test
%! d = col_dots(A, B);
%! assert(size(d), [150, 1]);
%! assert(issparse(d), false);
%! assert(d, dots_ref(A, B), -1e-14);
%! assert(any(isnan(d)));
%! assert(any(d == 0));

%!test
%! % the narrower matrix sets n, whichever comes first
%! assert(col_dots(B, A), dots_ref(B, A), -1e-14);
%! assert(col_dots(A(:, 1:3), B(:, 1:5)), dots_ref(A(:, 1:3), B(:, 1:5)), -1e-14);

%!test
%! % without NaN the sums match to the last bits
%! R = sprandn(m, 60, 0.1); S = sprandn(m, 60, 0.1);
%! assert(col_dots(R, S), dots_ref(R, S), -1e-14);
%! assert(col_dots(R, R), full(sum(R .^ 2, 1))', -1e-14);

%!test
%! % no output requested fills ans; zero rows give zeros
%! col_dots(A, B);
%! assert(ans, col_dots(A, B));
%! assert(col_dots(sparse(0, 4), sparse(0, 2)), [0; 0]);

%!warning <Two inputs required.> col_dots(A);
%!warning <Two inputs required.> col_dots(A, B, A);
%!warning <One output expected.> try, [p, q] = col_dots(A, B); catch, end  % no output is assigned
%!warning <Sparse real double inputs required.> col_dots(full(A), B);
%!warning <Sparse real double inputs required.> col_dots(A, B * 1i);
%!warning <Sparse real double inputs required.> col_dots(A ~= 0, B);
%!warning <Inputs must have equal column lengths.> col_dots(sparse(4, 2), sparse(5, 2));
