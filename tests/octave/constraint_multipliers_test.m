% constraint_multipliers in the real host: the same bits as jacobi_cg on
% the T of local_inverse_sum and gram_pattern (b zero on the uncovered
% rows), against Octave's own solve, on one worker and several, and its
% warnings.

%!test
%! % a small system: T = 4 * inv(A(1:2, 1:2)) on rows 1, 2; row 3 uncovered
%! A = sparse([4 2 0; 2 5 0; 0 0 1]);
%! [l, k, rr] = constraint_multipliers(A, 2, sparse([1; 1; 0]), 1e-14, 10);
%! assert(l, [1.5; 1.75; 0], 1e-14);
%! assert(l(3), 0);
%! assert(k <= 2 && rr <= 1e-14);

%!test
%! % the interpolation pattern of the solver's first level on 2D and 3D
%! % Poisson with random weights and some rows taken out of every column:
%! % the bits of jacobi_cg on the full T, for one worker and several
%! old = getenv('OMP_NUM_THREADS');
%! unwind_protect
%!   rand('seed', 5);
%!   T1 = spdiags(ones(16, 1) * [-1 2 -1], -1:1, 16, 16); I1 = speye(16);
%!   A3 = kron(kron(T1, I1), I1) + kron(kron(I1, T1), I1) + kron(kron(I1, I1), T1);
%!   for A = {gallery('poisson', 60), A3}
%!     ml = amg_setup(A{1}, 'coarse_size', 100, 'max_levels', 2);
%!     X = ml.levels(1).P ~= 0;
%!     n = rows(X);
%!     X(1:13:n, :) = false;
%!     u = 0.5 + rand(columns(X), 1);
%!     T = local_inverse_sum(A{1}, u, X, gram_pattern(X));
%!     cov = full(any(X, 2));
%!     [x, k, rr] = jacobi_cg(T, double(cov), 1e-10, 500);
%!     assert(rr <= 1e-10);
%!     assert(norm(T(cov, cov) \ ones(nnz(cov), 1) - x(cov)) <= 1e-8 * norm(x));
%!     for w = {'1', '4'}
%!       setenv('OMP_NUM_THREADS', w{1});
%!       [l, s, r] = constraint_multipliers(A{1}, u, X, 1e-10, 500);
%!       assert(isequal(l, x), w{1});
%!       assert(isequal([s r], [k rr]), w{1});
%!       assert(all(l(~cov) == 0), w{1});
%!     end
%!   end
%! unwind_protect_cleanup
%!   if isempty(old)
%!     unsetenv('OMP_NUM_THREADS');
%!   else
%!     setenv('OMP_NUM_THREADS', old);
%!   end
%! end_unwind_protect

%!test
%! % a double X: its values are never read
%! A = gallery('poisson', 8);
%! X = sparse(1:64, [ceil((1:32) / 4) ceil((1:32) / 8) + 8], 1, 64, 12);
%! u = ones(12, 1);
%! l = constraint_multipliers(A, u, X ~= 0, 1e-12, 100);
%! assert(norm(l) > 0);
%! assert(isequal(constraint_multipliers(A, u, X, 1e-12, 100), l));
%! assert(isequal(constraint_multipliers(A, u, -3 * X, 1e-12, 100), l));

%!test
%! % the step limit: maxit 0 leaves lambda at 0 and relres at 1
%! [l, k, rr] = constraint_multipliers(gallery('poisson', 4), ones(16, 1), speye(16) ~= 0, 1e-8, 0);
%! assert(l, zeros(16, 1));
%! assert([k rr], [0 1]);

%!warning <Five inputs required> constraint_multipliers();
%!warning <Five inputs required> constraint_multipliers(speye(2), [1; 1], speye(2), 1e-8);
%!warning <At most three outputs> try, [a, b, c, d] = constraint_multipliers(speye(2), [1; 1], speye(2), 1e-8, 5); catch, end
%!warning <First input not a sparse, double, real matrix> constraint_multipliers(eye(2), [1; 1], speye(2), 1e-8, 5);
%!warning <First input not a sparse, double, real matrix> constraint_multipliers(speye(2) * 1i, [1; 1], speye(2), 1e-8, 5);
%!warning <Second input not a full, double, real array> constraint_multipliers(speye(2), sparse([1; 1]), speye(2), 1e-8, 5);
%!warning <Second input not a full, double, real array> constraint_multipliers(speye(2), single([1; 1]), speye(2), 1e-8, 5);
%!warning <Third input not a sparse matrix> constraint_multipliers(speye(2), [1; 1], eye(2), 1e-8, 5);
%!warning <Fourth input not a non-negative real scalar> constraint_multipliers(speye(2), [1; 1], speye(2), -1, 5);
%!warning <Fourth input not a non-negative real scalar> constraint_multipliers(speye(2), [1; 1], speye(2), NaN, 5);
%!warning <Fifth input not a non-negative whole number> constraint_multipliers(speye(2), [1; 1], speye(2), 1e-8, 2.5);
%!warning <Fifth input not a non-negative whole number> constraint_multipliers(speye(2), [1; 1], speye(2), 1e-8, Inf);
%!warning <A not square> constraint_multipliers(sparse(2, 3), [1; 1], speye(2), 1e-8, 5);
%!warning <rows\(A\) != rows\(X\)> constraint_multipliers(speye(3), [1; 1], speye(2), 1e-8, 5);
%!warning <u not a column vector, or rows\(u\) != cols\(X\)> constraint_multipliers(speye(2), [1 1], speye(2), 1e-8, 5);
%!warning <u not a column vector, or rows\(u\) != cols\(X\)> constraint_multipliers(speye(2), [1; 1; 1], speye(2), 1e-8, 5);
