% gram_pattern in the real host: against Octave's own X * X' for logical,
% double and complex patterns, on the solver's patterns, the same result on
% one worker and on several, what local_inverse_sum makes of it, and its
% warnings.

%!test
%! % random patterns of every kind; stored values never matter
%! rand('seed', 2);
%! for c = [1 1; 1 0; 0 3; 7 3; 300 40; 5000 900]'
%!   X = sprand(c(1), c(2), min(1, 4 / max(1, c(1))));
%!   want = (spones(X) * spones(X)') ~= 0;
%!   for Y = {X, X ~= 0, -X, X + 1i * X}
%!     P = gram_pattern(Y{1});
%!     assert(islogical(P) && issparse(P));
%!     assert(size(P), [c(1) c(1)]);
%!     assert(isequal(P, want));
%!   end
%! end

%!test
%! % a row in no column leaves its row and column empty
%! assert(full(gram_pattern(sparse([1 3], [1 1], true, 3, 1))), logical([1 0 1; 0 0 0; 1 0 1]));

%!test
%! % the interpolation pattern of the solver's first level on 2D and 3D
%! % Poisson, one worker and several, and local_inverse_sum on it
%! old = getenv('OMP_NUM_THREADS');
%! unwind_protect
%!   T1 = spdiags(ones(16, 1) * [-1 2 -1], -1:1, 16, 16); I1 = speye(16);
%!   A3 = kron(kron(T1, I1), I1) + kron(kron(I1, T1), I1) + kron(kron(I1, I1), T1);
%!   for A = {gallery('poisson', 60), A3}
%!     ml = amg_setup(A{1}, 'coarse_size', 100, 'max_levels', 2);
%!     X = ml.levels(1).P ~= 0;
%!     T = X * X';
%!     G = gram_pattern(X);
%!     assert(isequal(G, T ~= 0));
%!     for w = {'1', '3'}
%!       setenv('OMP_NUM_THREADS', w{1});
%!       assert(isequal(gram_pattern(X), G), w{1});
%!     end
%!     u = ones(columns(X), 1);
%!     assert(isequal(local_inverse_sum(A{1}, u, X, G), local_inverse_sum(A{1}, u, X, T)));
%!   end
%! unwind_protect_cleanup
%!   if isempty(old)
%!     unsetenv('OMP_NUM_THREADS');
%!   else
%!     setenv('OMP_NUM_THREADS', old);
%!   end
%! end_unwind_protect

%!warning <One input required> gram_pattern();
%!warning <One input required> gram_pattern(speye(2), speye(2));
%!warning <One output expected> try, [a, b] = gram_pattern(speye(2)); catch, end
%!warning <First input not a sparse matrix> gram_pattern(eye(2));
%!warning <First input not a sparse matrix> gram_pattern('X');
