% galerkin_product in the real host: against Octave's own P' * A * P, exactly
% symmetric, the same bits on one worker and on all, and its warnings.

%!function [A, P] = random_pair(n, nc, seed)
%!  rand('seed', seed);
%!  B = sprand(n, n, min(1, 5 / n));
%!  A = B + B' + 10 * speye(n);
%!  P = sprand(n, nc, min(1, 3 / nc));
%!endfunction

%!test
%! for c = [1 1 1; 30 7 2; 400 90 3; 3000 700 4]'
%!   [A, P] = random_pair(c(1), c(2), c(3));
%!   G = galerkin_product(A, P);
%!   R = P' * A * P;
%!   assert(issparse(G));
%!   assert(size(G), [c(2) c(2)]);
%!   assert(norm(G - R, 1) <= 1e-14 * norm(R, 1));
%!   assert(isequal(G, G'));
%!   assert(nnz(G), nnz((R + R') / 2));
%! end

%!test
%! % a Poisson matrix and the interpolation of the solver: the coarse operator
%! A = gallery('poisson', 60);
%! ml = amg_setup(A, 'coarse_size', 100, 'max_levels', 2);
%! P = ml.levels(1).P;
%! R = P' * (A * P);
%! assert(galerkin_product(A, P), (R + R') / 2, 1e-13);

%!test
%! % one worker and all of them give the same bits
%! [A, P] = random_pair(40000, 9000, 5);
%! G = galerkin_product(A, P);
%! old = getenv('OMP_NUM_THREADS');
%! unwind_protect
%!   for w = {'1', '3'}
%!     setenv('OMP_NUM_THREADS', w{1});
%!     assert(isequal(galerkin_product(A, P), G), w{1});
%!   end
%! unwind_protect_cleanup
%!   if isempty(old)
%!     unsetenv('OMP_NUM_THREADS');
%!   else
%!     setenv('OMP_NUM_THREADS', old);
%!   end
%! end_unwind_protect

%!test
%! % empty operands
%! assert(size(galerkin_product(sparse(3, 3), sparse(3, 0))), [0 0]);
%! assert(full(galerkin_product(sparse(0, 0), sparse(0, 2))), zeros(2));

%!warning <Two inputs required> galerkin_product(speye(2));
%!warning <One output expected> try, [a, b] = galerkin_product(speye(2), speye(2)); catch, end
%!warning <First input not a sparse real double matrix> galerkin_product(eye(2), speye(2));
%!warning <Second input not a sparse real double matrix> galerkin_product(speye(2), speye(2) > 0);
%!warning <First input not a square matrix> galerkin_product(sparse(2, 3), speye(2));
%!warning <Second input rows differ from the order of the first> galerkin_product(speye(2), speye(3));
