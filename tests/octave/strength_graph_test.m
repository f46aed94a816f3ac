% strength_graph in the real host: against Octave's own strengths pruned by
% prune_links where no two strengths tie, ties by position, the same bits on
% one worker and on all, and its warnings.

%!function S = octave_lines(A, theta)
%!  Ds = diag(1 ./ sqrt(full(diag(A))));
%!  W = abs(Ds * triu(A, 1) * Ds);
%!  K = prune_links(W, theta);
%!  U = W .* K;
%!  S = U + U';
%!endfunction

%!function A = random_spd(n, seed)
%!  rand('seed', seed);
%!  B = sprand(n, n, min(1, 6 / n));
%!  B = B - diag(diag(B));
%!  A = B + B' + spdiags(1 + 3 * rand(n, 1), 0, n, n);
%!endfunction

%!test
%! % random values: the strengths are all distinct, so the order is prune_links'
%! for c = [1 1; 2 2; 60 3; 500 4; 4000 5]'
%!   A = random_spd(c(1), c(2));
%!   W = nonzeros(abs(diag(1 ./ sqrt(diag(A))) * triu(A, 1) * diag(1 ./ sqrt(diag(A)))));
%!   assert(numel(unique(W)), numel(W));
%!   for theta = [-1 0 0.05 0.2 0.7 2 Inf NaN]
%!     S = strength_graph(A, theta);
%!     assert(issparse(S) && isreal(S));
%!     assert(isequal(S, octave_lines(A, theta)), sprintf('n %d, theta %g', c(1), theta));
%!     assert(isequal(S, S'));
%!   end
%! end

%!test
%! % a Poisson matrix has equal strengths everywhere: ties go from the last
%! % position back
%! A = gallery('poisson', 4);
%! S = strength_graph(A, 0.3);
%! W = abs(triu(A, 1)) / 4;
%! % (15,16) goes first; (12,16) would reach 0.5 at point 16, (14,15) at 15
%! assert(full(S(15, 16)), 0);
%! assert(full(S(12, 16)), 0.25);
%! assert(full(S(14, 15)), 0.25);
%! assert(all(nonzeros(S) == 0.25));
%! % no point loses as much as theta
%! lost = sum(W + W' - S, 2);
%! assert(all(lost < 0.3));
%! % with theta at most the strength, nothing goes
%! assert(isequal(strength_graph(A, 0.25), W + W'));

%!test
%! % one worker and all of them give the same bits
%! n = 60000;
%! rand('seed', 6);
%! B = spfun(@(x) ceil(4 * x) / 4, sprand(n, n, 5 / n));   % many equal strengths
%! B = B - diag(diag(B));
%! A = B + B' + spdiags(1 + (rand(n, 1) > 0.5), 0, n, n);
%! S = strength_graph(A, 0.3);
%! old = getenv('OMP_NUM_THREADS');
%! unwind_protect
%!   for w = {'1', '3'}
%!     setenv('OMP_NUM_THREADS', w{1});
%!     assert(isequal(strength_graph(A, 0.3), S), w{1});
%!   end
%! unwind_protect_cleanup
%!   if isempty(old)
%!     unsetenv('OMP_NUM_THREADS');
%!   else
%!     setenv('OMP_NUM_THREADS', old);
%!   end
%! end_unwind_protect

%!test
%! % empty and diagonal inputs
%! assert(size(strength_graph(sparse(0, 0), 1)), [0 0]);
%! assert(nnz(strength_graph(speye(3), 1)), 0);

%!warning <Two inputs required> strength_graph(speye(2));
%!warning <One output expected> try, [a, b] = strength_graph(speye(2), 0.1); catch, end
%!warning <First input not a sparse real double matrix> strength_graph(eye(2), 0.1);
%!warning <Second input not a double real scalar> strength_graph(speye(2), [0.1 0.2]);
%!warning <First input not a square matrix> strength_graph(sparse(2, 3), 0.1);
%!warning <diagonal entry that is not positive> strength_graph(sparse([1 -1; -1 0]), 0.1);
%!warning <diagonal entry that is not positive> strength_graph(-speye(2), 0.1);
