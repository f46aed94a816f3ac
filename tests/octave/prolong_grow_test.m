% prolong_grow in the real host, against a dense-solve statement of the greedy
% rule (greedy_reference.m) and against prolong_fixed on the pattern it grows.

%!function [A, B, D, u] = random_problem (n, p, seed)
%!  rand ("seed", seed); randn ("seed", seed);
%!  R = sprandn (n, n, 4 / n);
%!  A = R' * R + speye (n);
%!  D = full (diag (A)) .* (1 + rand (n, 1));
%!  B = sprandn (n, p, 3 / n);
%!  u = randn (p, 1);
%!endfunction

%!test
%! for seed = 1:3
%!   [A, B, D, u] = random_problem (60, 12, seed);
%!   for tol = [0.05, 0.5]
%!     [P, w] = prolong_grow (A, B, D, u, tol);
%!     [Pr, wr] = greedy_reference (A, B, D, u, tol);
%!     assert (islogical (P) && issparse (P));
%!     assert (size (P), [60, 12]);
%!     assert (P, Pr);
%!     assert (w, wr, -1e-10);
%!   end
%! end

%!test
%! % w is the interpolation on the grown pattern applied to u, with D on the
%! % diagonal of A; prolong_fixed computes the same on that pattern.
%! [A, B, D, u] = random_problem (200, 30, 7);
%! [P, w] = prolong_grow (A, B, D, u, 0.05);
%! AD = A - diag (diag (A)) + diag (D);
%! X = prolong_fixed (AD, B, u, zeros (200, 1), P);
%! assert (X * u, w, -1e-12 * norm (w, inf) / max (abs (w)));

%!test
%! % the stored diagonal of A plays no part
%! [A, B, D, u] = random_problem (80, 10, 3);
%! [P1, w1] = prolong_grow (A, B, D, u, 0.1);
%! [P2, w2] = prolong_grow (A - diag (diag (A)), B, D, u, 0.1);
%! assert (P1, P2);
%! assert (w1, w2);

%!test
%! % a tolerance above every sum, and NaN, choose nothing
%! [A, B, D, u] = random_problem (30, 5, 5);
%! for tol = [1e300, NaN]
%!   [P, w] = prolong_grow (A, B, D, u, tol);
%!   assert (nnz (P), 0);
%!   assert (w, zeros (30, 1));
%! end

%!function msg = refusal (nout, varargin)
%!  % the one warning of a refused call; the host then reports the unassigned
%!  % outputs as an error, which is not ours to test
%!  lastwarn ("");
%!  state = warning ("on", "all");
%!  try
%!    evalc ("out = cell (1, nout); [out{:}] = prolong_grow (varargin{:});");
%!  catch
%!  end
%!  warning (state);
%!  msg = lastwarn ();
%!endfunction

%!assert (refusal (2, 1, 2, 3, 4), "Five inputs required.")
%!assert (refusal (1, speye (2), speye (2), [1; 1], [1; 1], 0), "Two outputs required.")
%!assert (refusal (2, speye (2), speye (2), [1; 1], [1; 1], [0 0]), "Fifth input not a double real scalar.")
%!assert (refusal (2, speye (2), speye (2), [1 1], [1; 1], 0), "D not a column vector, or rows(D) != rows(A)")
%!assert (refusal (2, speye (2), speye (2), [1; 1], [1; 1], -1), "Fifth input not a non-negative scalar.")
