% The solver functions: amg_solve and amg_precond with pcg and gmres on small
% model problems, the meaning of amg_solve's outputs, and every refusal with
% its identifier.

%!shared problems
%! here = fileparts(file_in_loadpath('amg_solver_test.m'));
%! warning('off', 'Octave:shadowed-function');
%! addpath(fullfile(here, '..', '..', 'examples'));
%! % name, side, parameter
%! problems = {'poisson2d', 40, []; 'poisson3d', 10, []; 'aniso2d', 40, 1e-3;
%!             'poisson2d9', 30, []; 'poisson3d27', 8, []; 'rotaniso2d', 30, 1e-3;
%!             'aniso3d', 10, 1e-3; 'jump2d', 32, 1e4};

%!function A = model(p)
%!  if isempty(p{3})
%!    A = amg_problem(p{1}, p{2});
%!  else
%!    A = amg_problem(p{1}, p{2}, p{3});
%!  end
%!endfunction

%!test
%! % amg_solve reaches the tolerance, the solution is A \ b, and pcg and
%! % gmres with amg_precond converge as well
%! for k = 1:rows(problems)
%!   A = model(problems(k, :));
%!   n = rows(A);
%!   rand('seed', k); b = A * rand(n, 1);
%!   ml = amg_setup(A, 'coarse_size', 40);
%!   assert(numel(ml.levels) >= 2, problems{k, 1});
%!   [x, flag, relres, iter, resvec] = amg_solve(ml, b, 1e-10, 60);
%!   assert(flag, 0, problems{k, 1});
%!   assert(relres <= 1e-9, problems{k, 1});
%!   assert(iter <= 25, problems{k, 1});
%!   assert(norm(x - A \ b) <= 1e-8 * norm(A \ b), problems{k, 1});
%!   assert(numel(resvec), iter + 1);
%!   assert(resvec(1), norm(b), 1e-12 * norm(b));
%!   assert(resvec(end) <= 1e-10 * norm(b));
%!   [y, flag2, relres2, iter2] = pcg(A, b, 1e-10, 60, amg_precond(ml));
%!   assert(flag2, 0, problems{k, 1});
%!   assert(abs(iter2 - iter) <= 1, problems{k, 1});
%!   [z, flag3] = gmres(A, b, 20, 1e-10, 5, amg_precond(ml));
%!   assert(flag3, 0, problems{k, 1});
%! end

%!test
%! % the V-cycle is a symmetric positive definite operator
%! A = amg_problem('poisson2d', 20);
%! ml = amg_setup(A, 'coarse_size', 30);
%! M = amg_precond(ml);
%! n = rows(A);
%! Minv = M(eye(n));
%! assert(norm(Minv - Minv', 1) <= 1e-12 * norm(Minv, 1));
%! assert(min(eig((Minv + Minv') / 2)) > 0);

%!test
%! % outputs as in pcg: a start that solves, a zero right-hand side, too few
%! % steps (the iterate of least residual, and a warning with one output)
%! A = amg_problem('poisson2d', 30); n = rows(A);
%! rand('seed', 1); b = A * rand(n, 1);
%! ml = amg_setup(A, 'coarse_size', 40);
%! [x, flag, relres, iter, resvec] = amg_solve(ml, b, 1e-6, 10, A \ b);
%! assert([flag, iter, numel(resvec)], [0, 0, 1]);
%! [x, flag, relres, iter] = amg_solve(ml, zeros(n, 1));
%! assert({x, flag, relres, iter}, {zeros(n, 1), 0, 0, 0});
%! [x, flag, relres, iter, resvec] = amg_solve(ml, b, 1e-14, 2);
%! assert(flag, 1);
%! assert(numel(resvec), 3);
%! [~, best] = min(resvec);
%! assert(iter, best - 1);
%! assert(relres, norm(b - A * x) / norm(b), 1e-12);
%! assert(relres > 1e-14);
%! state = warning('error', 'amgsetup:notConverged');
%! id = '';
%! try
%!   x = amg_solve(ml, b, 1e-14, 2);
%! catch err
%!   id = err.identifier;
%! end
%! warning(state);
%! assert(id, 'amgsetup:notConverged');
%! % defaults: tol 1e-6, x0 = 0
%! [x, flag, relres] = amg_solve(ml, b);
%! assert(flag, 0);
%! assert(relres <= 1e-6);
%! [x, flag, relres, iter, resvec, eigest] = amg_solve(ml, b, 1e-8);
%! assert(eigest(1) > 0 && eigest(1) <= eigest(2) && eigest(2) <= 1 + 1e-8);

%!test
%! % options: every one is taken, and a few change the hierarchy as they say
%! A = amg_problem('poisson2d', 32); n = rows(A); b = A * ones(n, 1);
%! ml = amg_setup(A, 'coarse_size', 100, 'max_levels', 2);
%! assert(numel(ml.levels), 2);
%! ml = amg_setup(A, struct('coarse_size', 2000));
%! assert(numel(ml.levels), 1);
%! [x, flag, relres, iter] = amg_solve(ml, b, 1e-10);   % one level: exact solve
%! assert([flag, iter], [0, 1]);
%! ml = amg_setup(A, 'theta', 0.2, 'lift', 2, 'radius', 2, 'grow', true, 'grow_tol', 0.3, ...
%!                'smoother', 'spai0', 'sweeps', [2 3], 'cheb_ratio', [4 20], 'coarse_size', 50);
%! assert(ml.options.smoother, 'spai0');
%! assert([ml.levels(1:2).degree], [2 3]);
%! [x, flag] = amg_solve(ml, b, 1e-8, 60);
%! assert(flag, 0);
%! t = ml.timing;
%! assert(all(cellfun(@(f) t.(f) >= 0, fieldnames(t))));
%! assert(t.total >= t.strength + t.coarsen + t.galerkin);
%! txt = amg_info(ml);
%! assert(! isempty(regexp(txt, 'operator complexity \d', 'once')));
%! assert(numel(regexp(txt, '\n\s+\d+ +\d+ +\d+ ')), numel(ml.levels));

%!test
%! % every refusal, with its identifier
%! A = amg_problem('poisson2d', 8); n = rows(A);
%! ml = amg_setup(A, 'coarse_size', 10);
%! N = A; N(1, 2) = -2;
%! Z = A; Z(3, 3) = 0;
%! cases = {
%!   @() amg_setup(full(A)),                        'amgsetup:notSparseReal'
%!   @() amg_setup(A * 1i),                         'amgsetup:notSparseReal'
%!   @() amg_setup(A != 0),                         'amgsetup:notSparseReal'
%!   @() amg_setup(A(:, 1:end-1)),                  'amgsetup:notSquare'
%!   @() amg_setup(sparse(0, 0)),                   'amgsetup:emptyMatrix'
%!   @() amg_setup(N),                              'amgsetup:notSymmetric'
%!   @() amg_setup(Z),                              'amgsetup:nonPositiveDiagonal'
%!   @() amg_setup(-A),                             'amgsetup:nonPositiveDiagonal'
%!   @() amg_setup(A + sparse(1, 1, NaN, n, n)),    'amgsetup:notFinite'
%!   @() amg_setup(A, 'bogus', 1),                  'amgsetup:unknownOption'
%!   @() amg_setup(A, 3, 1),                        'amgsetup:unknownOption'
%!   @() amg_setup(A, 'theta'),                     'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'theta', 'x'),                'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'theta', -1),                 'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'radius', 3),                 'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'grow', 'yes'),               'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'smoother', 'jacobi'),        'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'sweeps', [2 0]),             'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'sweeps', 1.5),               'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'cheb_ratio', 1),             'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'coarse_size', 0),            'amgsetup:badOptionValue'
%!   @() amg_setup(A, 'max_levels', Inf),           'amgsetup:badOptionValue'
%!   @() amg_setup(),                               'amgsetup:badArgument'
%!   @() amg_solve(ml, ones(n + 1, 1)),             'amgsetup:rhsSize'
%!   @() amg_solve(ml, ones(1, n)),                 'amgsetup:rhsSize'
%!   @() amg_solve(ml, ones(n, 2)),                 'amgsetup:rhsSize'
%!   @() amg_solve(ml, ones(n, 1), 1e-6, 5, ones(2, 1)), 'amgsetup:rhsSize'
%!   @() amg_solve(ml, 'b'),                        'amgsetup:badArgument'
%!   @() amg_solve(ml, single(ones(n, 1))),         'amgsetup:badArgument'
%!   @() amg_solve(ml, ones(n, 1), -1),             'amgsetup:badArgument'
%!   @() amg_solve(ml, ones(n, 1), 1e-6, 2.5),      'amgsetup:badArgument'
%!   @() amg_solve(A, ones(n, 1)),                  'amgsetup:badHierarchy'
%!   @() amg_precond(struct('levels', 1)),          'amgsetup:badHierarchy'
%!   @() amg_info(42),                              'amgsetup:badHierarchy'
%!   @() amg_export(ml, tempname(), ones(n - 1, 1)), 'amgsetup:rhsSize'
%!   @() amg_export(ml, 7),                         'amgsetup:badArgument'
%!   @() amg_export(ml, '/proc/no/such/folder'),    'amgsetup:exportFailed'
%! };
%! for k = 1:rows(cases)
%!   id = '';
%!   try
%!     cases{k, 1}();
%!   catch err
%!     id = err.identifier;
%!   end
%!   assert(id, cases{k, 2}, func2str(cases{k, 1}));
%! end

%!test
%! % a matrix symmetric up to rounding is taken, and made exactly symmetric
%! A = amg_problem('poisson2d', 12);
%! [i, j, v] = find(A);
%! B = sparse(i, j, v .* (1 + 1e-15 * (i > j)), rows(A), rows(A));
%! ml = amg_setup(B, 'coarse_size', 20);
%! assert(nnz(ml.levels(1).A - ml.levels(1).A'), 0);
