% strong_peak in the real host, against a reduction over the strong entries
% written with Octave's own find and accumarray.

%!function A = zeros_and_nan(m, n, d)
%!  % Random m-by-n sparse matrix with stored zeros, NaN, and values on both
%!  % sides of the threshold 2^-45. Octave drops zeros on assignment, so the
%!  % stored zeros come from prolong_fixed on the identity, which returns the
%!  % values of B on the pattern P exactly; concatenation and indexing keep them.
%!  m1 = ceil(0.8 * m);
%!  B = sprandn(m1, n, d);
%!  [i, j, v] = find(B);
%!  v(1:5:end) *= 1e-14;                  % weak
%!  v(2:7:end) = 2^-45 * sign(v(2:7:end)); % exactly the threshold: strong
%!  v(3:9:end) *= 1e-12;                  % strong
%!  B = sparse(i, j, v, m1, n);
%!  P = (B ~= 0) | (sprand(m1, n, d / 3) ~= 0);
%!  Z = prolong_fixed(speye(m1), B, zeros(n, 1), zeros(m1, 1), P);
%!  N = sprandn(m - m1, n, 3 * d);
%!  [i, j, v] = find(N);
%!  v(1:2:end) = NaN;
%!  N = sparse(i, j, v, m - m1, n);
%!  A = [Z; N];
%!  A = A(randperm(m), :);
%!endfunction

%!function y = peak_ref(A, x, T, fl)
%!  [i, j, v] = find(A);
%!  s = ~(T > abs(v));                    % a NaN entry is strong
%!  y = max(accumarray(i(s), x(j(s)), [rows(A), 1], @max, fl), fl);
%!endfunction

%!shared A, x, T, fl, m, n
%! rand("seed", 17); randn("seed", 17);
%! m = 300; n = 200;
%! A = zeros_and_nan(m, n, 0.03);
%! x = randn(n, 1);
%! x(1:11:end) = NaN;
%! x(5) = -Inf;
%! T = 2^-45; fl = -realmax;

%!test
%! % the fixture really holds stored zeros and NaN
%! [~, ~, v] = find(A);
%! assert(any(v == 0));
%! assert(any(isnan(v)));
%! assert(any(abs(v) == T));

%!test
%! y = strong_peak(A, x);
%! assert(size(y), [m, 1]);
%! assert(issparse(y), false);
%! assert(y, peak_ref(A, x, T, fl));
%! assert(any(y == fl));                  % some rows without a strong entry

%!test
%! % x as a row, a third input ignored, no output requested
%! y = strong_peak(A, x');
%! assert(y, peak_ref(A, x, T, fl));
%! assert(strong_peak(A, x, "ignored", 3), y);
%! strong_peak(A, x);
%! assert(ans, y);

%!test
%! % all x negative: the largest of them, not 0
%! xn = -1 - rand(n, 1);
%! y = strong_peak(A, xn);
%! assert(y, peak_ref(A, xn, T, fl));
%! assert(all(y < 0));

%!test
%! % 1e-5 is strong in this build
%! assert(strong_peak(sparse([1 2], [1 1], [1e-5 1e-15], 2, 1), 4), [4; -realmax]);

%!test
%! assert(size(strong_peak(sparse(0, 3), [1 2 3])), [0, 1]);
%! assert(strong_peak(sparse(3, 0), zeros(0, 1)), -realmax * ones(3, 1));

%!warning <Two inputs required.> strong_peak(A);
%!warning <First input not a sparse, double, real matrix.> strong_peak(full(A), x);
%!warning <First input not a sparse, double, real matrix.> strong_peak(A ~= 0, x);
%!warning <Second input not a full, double, real vector.> strong_peak(A, sparse(x));
%!warning <Second input not a full, double, real vector.> strong_peak(A, [x, x]);
%!warning <Dimensions disagree.> strong_peak(A, [x; 1]);
