% secular_roots in the real host, against Octave's own eig.

%!function A = arrowhead (d, v)
%!  A = diag ([v(1); d(:)]);
%!  A(1, 2:end) = v(2:end)';
%!  A(2:end, 1) = v(2:end);
%!endfunction

%!function check_against_eig (d, v)
%!  % roots: eig's own error grows with the order, hence the sqrt(n+1);
%!  % first components: an eigenvector is determined to eps*norm/gap.
%!  n = numel (d);
%!  A = arrowhead (d, v);
%!  [V, L] = eig (A);
%!  L = diag (L);
%!  [r, w] = secular_roots ([0; d(:); 0], v(:), n);
%!  assert (size (r), [n+1, 1]);
%!  assert (size (w), [n+1, 1]);
%!  nA = norm (A);
%!  assert (r, L, 8 * sqrt (n + 1) * eps * nA);
%!  gap = inf (n + 1, 1);
%!  dL = diff (L);
%!  gap(1:end-1) = dL;
%!  gap(2:end) = min (gap(2:end), dL);
%!  err = abs (w - abs (V(1, :)'));
%!  assert (all (err <= 32 * eps * nA ./ gap + 4 * eps));
%!  assert (all (r(2:end) >= d(:)) && all (r(1:end-1) <= d(:)));
%!endfunction

%!test
%! [r, w] = secular_roots ([7; 2; 7], [1; 1], 1);
%! assert (r, [(3 - sqrt(5)) / 2; (3 + sqrt(5)) / 2], 4 * eps);
%! assert (w, [sqrt((5 + sqrt(5)) / 10); sqrt((5 - sqrt(5)) / 10)], 2 * eps);

%!test
%! % roots on the Gershgorin bounds: converged, not stopped at the ends
%! [r, w] = secular_roots ([NaN; 0; Inf], [0; 1], 1);
%! assert (r, [-1; 1], 2 * eps);
%! assert (w, sqrt ([0.5; 0.5]), 2 * eps);

%!test
%! % equal poles give the pole with first component 0, the rest as merged
%! [r, w] = secular_roots ([0; 1; 1; 0], [1; 1; 1], 2);
%! assert (r, [1 - sqrt(2); 1; 1 + sqrt(2)], 8 * eps);
%! assert (w(2), 0);
%! assert (w([1 3]), sqrt ([0.5; 0.5]), 4 * eps);

%!test
%! % poles out of order: the lower end of the reversed interval, w = 0
%! [r, w] = secular_roots ([0; 3; 1; 0], [0; 1; 1], 2);
%! assert (r(2), 3);
%! assert (w(2), 0);

%!test
%! % n is x rounded half up; longer inputs are read only up to n
%! d = [5; -1; 0.5; 2; 4; 9; 9];
%! v = [0.3; 1; -2; 0.5; 0.7; 8];
%! [r1, w1] = secular_roots (d, v, 3.5);
%! [r2, w2] = secular_roots (d(1:6), v(1:5), 4);
%! assert (size (r1), [5, 1]);
%! assert (r1, r2);
%! assert (w1, w2);
%! [r3, w3] = secular_roots (d, v, 2.49);
%! assert (size (r3), [3, 1]);
%! assert (d, [5; -1; 0.5; 2; 4; 9; 9]);

%!test
%! % random arrowheads of orders 2 to 500: distinct sorted poles, nonzero couplings
%! rand ("seed", 7); randn ("seed", 7);
%! for n = [1 2 3 5 10 31 100 257 500]
%!   d = sort (randn (n, 1));
%!   v = randn (n + 1, 1);
%!   check_against_eig (d, v);
%! end

%!test
%! % clustered poles
%! rand ("seed", 8); randn ("seed", 8);
%! for n = [2 10 60 300]
%!   d = sort (1 + 1e-9 * randn (n, 1));
%!   v = randn (n + 1, 1);
%!   check_against_eig (d, v);
%!   % pairs of poles 1e-11 apart among well separated ones
%!   d = sort ([(1:n)'; (1:n)' + 1e-11]);
%!   v = randn (2 * n + 1, 1);
%!   check_against_eig (d, v);
%! end

%!test
%! % tiny couplings, and a wide range of scales
%! rand ("seed", 9); randn ("seed", 9);
%! for n = [2 20 150 500]
%!   d = sort (randn (n, 1));
%!   check_against_eig (d, [randn(); 1e-10 * randn(n, 1)]);
%!   check_against_eig (1e6 * d, 1e6 * randn (n + 1, 1));
%!   check_against_eig (1e-6 * d, 1e-6 * randn (n + 1, 1));
%! end

%!test
%! % moderately small couplings: the roots keep their accuracy; the first
%! % components only to about 1e-8, since the last step is compared with an
%! % absolute tolerance and leaves a root very close to its pole with an
%! % offset of low relative accuracy
%! randn ("seed", 10);
%! n = 200;
%! d = sort (randn (n, 1));
%! v = [randn(); 1e-6 * randn(n, 1)];
%! A = arrowhead (d, v);
%! [V, L] = eig (A);
%! [r, w] = secular_roots ([0; d; 0], v, n);
%! assert (r, diag (L), 8 * sqrt (n + 1) * eps * norm (A));
%! assert (w, abs (V(1, :)'), 1e-7);
%! assert (sum (w .^ 2), 1, 1e-12);

%!test
%! % NaN data: every root ends, as NaN with first component 0
%! [r, w] = secular_roots ([0; 1; 2; 0], [NaN; 1; 1], 2);
%! assert (all (isnan (r)));
%! assert (w, [0; 0; 0]);

%!warning <Three inputs required.> secular_roots ([1; 2; 3], [1; 1]);
%!warning <Two outputs required.> secular_roots ([1; 2; 3], [1; 1], 1);
%!warning <Two outputs required.> try, r = secular_roots ([1; 2; 3], [1; 1], 1); catch, end
%!warning <First input not a full, double, real array.> try, [r, w] = secular_roots (sparse ([1; 2; 3]), [1; 1], 1); catch, end
%!warning <First input not a full, double, real array.> try, [r, w] = secular_roots (single ([1; 2; 3]), [1; 1], 1); catch, end
%!warning <Second input not a full, double, real array.> try, [r, w] = secular_roots ([1; 2; 3], [1; 1i], 1); catch, end
%!warning <Third input not a double real scalar.> try, [r, w] = secular_roots ([1; 2; 3], [1; 1], [1 1]); catch, end
%!warning <Third input not a double real scalar.> try, [r, w] = secular_roots ([1; 2; 3], [1; 1], sparse (1)); catch, end
%!warning <n < 1> try, [r, w] = secular_roots ([1; 2; 3], [1; 1], 0.4); catch, end
%!warning <n < 1> try, [r, w] = secular_roots ([1; 2; 3], [1; 1], NaN); catch, end
%!warning <length\(d\) < n\+2> try, [r, w] = secular_roots ([1; 2], [1; 1], 1); catch, end
%!warning <length\(d\) < n\+2> try, [r, w] = secular_roots ([1, 2, 3], [1; 1], 1); catch, end
%!warning <length\(v\) < n\+1> try, [r, w] = secular_roots ([1; 2; 3], 1, 1); catch, end

%!test
%! % after a refusal the script goes on, with no output assigned
%! warning ("off", "all");
%! secular_roots ([1; 2; 3], [1; 1], 1);
%! failed = false;
%! try
%!   [r, w] = secular_roots ([1; 2; 3], [1; 1], 0);
%! catch
%!   failed = true;
%! end
%! assert (failed);
