% local_inverse_sum in the real host, against sums of inverses assembled by
% Octave and against prolong_fixed.

%!shared A, B, u, lambda, S, TS, n, c
%! rand ("seed", 13); randn ("seed", 13);
%! n = 150; c = 40;
%! R = sprandn (n, n, 0.03);
%! A = R' * R + speye (n);
%! B = sprandn (n, c, 0.05);
%! u = randn (c, 1);
%! lambda = randn (n, 1);
%! S = sprand (n, c, 0.06) ~= 0;
%! TS = (double (S) * double (S)') ~= 0;

%!test
%! T = local_inverse_sum (A, u, S, TS);
%! ref = sparse (n, n);
%! for i = 1:c
%!   J = find (S(:, i));
%!   ref(J, J) = ref(J, J) + u(i)^2 * inv (full (A(J, J)));
%! end
%! assert (issparse (T));
%! assert (spones (T) | TS, TS);
%! assert (full (T), full (ref), -1e-11 * max (abs (ref(:))) / max (abs (nonzeros (ref))));

%!test
%! % a larger pattern holds zeros where no block reaches
%! TB = TS | sprand (n, n, 0.02) ~= 0;
%! T1 = local_inverse_sum (A, u, S, TS);
%! T2 = local_inverse_sum (A, u, S, TB);
%! assert (full (T2), full (T1));

%!test
%! % sum_i u(i) X(:, i) = sum_i u(i) A(J_i, J_i)^-1 B(J_i, i) + T lambda
%! T = local_inverse_sum (A, u, S, TS);
%! X = prolong_fixed (A, B, u, lambda, S);
%! X0 = prolong_fixed (A, B, u, zeros (n, 1), S);
%! lhs = X * u;
%! rhs = X0 * u + T * lambda;
%! assert (lhs, rhs, -1e-11);

%!warning <Four inputs required.> local_inverse_sum (A, u, S);
%!warning <Four input not a sparse matrix.> local_inverse_sum (A, u, S, full (TS));
%!warning <A, T_skel must be the same shape.> local_inverse_sum (A, u, S, TS(:, 1:end-1));
%!warning <u not a column vector, or rows\(u\) != cols\(X_skel\)> local_inverse_sum (A, u', S, TS);
%!warning <T_skel does not hold the pattern of X_skel.> local_inverse_sum (A, u, S, speye (n));
