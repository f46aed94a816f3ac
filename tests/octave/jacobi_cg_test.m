% jacobi_cg in the real host: against backslash and Octave's own pcg with
% the same preconditioner, the same bits on one worker and on several, and
% its warnings.

%!test
%! % a scaled 2D Laplacian: the solution to the tolerance, the iteration of pcg
%! A = gallery('poisson', 40);
%! s = 1 + mod((1:1600)', 7);
%! T = A + spdiags(s, 0, 1600, 1600);
%! b = sin((1:1600)');
%! [x, k, relres] = jacobi_cg(T, b, 1e-10, 500);
%! assert(norm(T * x - b) <= 1e-10 * norm(b) * 1.001);
%! assert(relres, norm(T * x - b) / norm(b), 1e-12);
%! assert(x, T \ b, 1e-8 * norm(T \ b, Inf));
%! [~, ~, ~, kp] = pcg(T, b, 1e-10, 500, spdiags(full(diag(T)), 0, 1600, 1600));
%! assert(abs(k - kp) <= 1);

%!test
%! % a given preconditioner: the coefficients of the same iteration in script
%! A = gallery('poisson', 30);
%! n = 900;
%! m = 0.2 + 0.01 * mod((1:n)', 3);
%! r = 1 + sin((1:n)') / 2;
%! [~, k, ~, ab] = jacobi_cg(A, r, 0, 8, m);
%! assert(k, 8);
%! assert(size(ab), [8 2]);
%! z = m .* r; p = z; rz = r' * z;
%! for s = 1:8
%!   q = A * p; alpha = rz / (p' * q);
%!   r = r - alpha * q; z = m .* r; rz_new = r' * z; beta = rz_new / rz;
%!   assert(ab(s, :), [alpha, beta], 1e-11 * [alpha, beta]);
%!   p = z + beta * p; rz = rz_new;
%! end

%!test
%! % the step limit, and b = 0
%! T = gallery('poisson', 20);
%! [x, k, relres] = jacobi_cg(T, ones(400, 1), 0, 3);
%! assert(k, 3);
%! assert(relres, norm(T * x - 1) / 20, 1e-12);
%! [x, k, relres] = jacobi_cg(T, zeros(400, 1), 1e-8, 30);
%! assert([k, relres], [0, 0]);
%! assert(x, zeros(400, 1));

%!test
%! % the system of the solver's constraint on one worker and on several
%! A = gallery('poisson', 300);
%! ml = amg_setup(A, 'max_levels', 2);
%! P = ml.levels(1).P;
%! X = P ~= 0;
%! T = local_inverse_sum(A, ones(size(P, 2), 1), X, X * X');
%! b = ones(size(A, 1), 1);
%! old = getenv('OMP_NUM_THREADS');
%! unwind_protect
%!   setenv('OMP_NUM_THREADS', '1');
%!   [x1, k1] = jacobi_cg(T, b, 1e-8, 500);
%!   for w = {'2', '3', '7'}
%!     setenv('OMP_NUM_THREADS', w{1});
%!     [x, k] = jacobi_cg(T, b, 1e-8, 500);
%!     assert(isequal(x, x1) && k == k1, w{1});
%!   end
%! unwind_protect_cleanup
%!   if isempty(old)
%!     unsetenv('OMP_NUM_THREADS');
%!   else
%!     setenv('OMP_NUM_THREADS', old);
%!   end
%! end_unwind_protect
%! assert(norm(T * x1 - b) <= 1e-8 * norm(b) * 1.001);

%!warning <Four or five inputs required> jacobi_cg(speye(2), [1; 1], 1e-8);
%!warning <At most four outputs> try, [a, b, c, d, e] = jacobi_cg(speye(2), [1; 1], 1e-8, 5); catch, end
%!warning <First input not a sparse real double matrix> jacobi_cg(eye(2), [1; 1], 1e-8, 5);
%!warning <First input not a square matrix> jacobi_cg(sparse(2, 3), [1; 1], 1e-8, 5);
%!warning <Second input not a real double column of the order of the first> jacobi_cg(speye(2), [1; 1; 1], 1e-8, 5);
%!warning <Third input not a non-negative real scalar> jacobi_cg(speye(2), [1; 1], -1, 5);
%!warning <Fourth input not a non-negative whole number> jacobi_cg(speye(2), [1; 1], 1e-8, 1.5);
%!warning <Fifth input not a real double column of the order of the first> jacobi_cg(speye(2), [1; 1], 1e-8, 5, [1; 1; 1]);
