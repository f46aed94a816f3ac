% The AMG demo end to end on small grids: it converges, the summary holds
% its figures, and its exchange folders hold what it wrote.

%!test
%! here = fileparts(file_in_loadpath('amg_demo_test.m'));
%! problems = {'poisson2d', 48, []; 'poisson3d', 12, []; 'aniso2d', 48, 1e-3};
%! scaling = [16 32];
%! setup_opts = {'coarse_size', 50};
%! out_dir = tempname();
%! plug_dir = fileparts(which('prolong_fixed'));
%! hypre_bin = '';
%! log = evalc('run(fullfile(here, ''..'', ''..'', ''examples'', ''amg_demo.m''))');
%! unwind_protect
%!   assert(size(summary), [3 9]);
%!   for k = 1:rows(summary)
%!     assert(summary{k, 2} <= 12, summary{k, 1});         % PCG iterations
%!     assert(summary{k, 3} < 0.2, summary{k, 1});         % convergence factor
%!   end
%!   assert(isempty(strfind(log, 'DIFFERENT')));
%!   assert(! isempty(strfind(log, 'setup time over BoomerAMG''s: poisson2d')));
%!   assert(! isempty(strfind(log, '== setup of 2D Poisson by grid size')));
%!   % the fine operator file: magic, n+1 column starts, row ids, values
%!   f = fopen(fullfile(out_dir, 'poisson2d', 'A1.bin')); v = fread(f, Inf, 'double'); fclose(f);
%!   A = amg_problem('poisson2d', 48); [i, j, a] = find(A);
%!   assert(v, [3.14159; full([0; cumsum(sum(A != 0, 1))']); i - 1; a]);
%!   assert(exist(fullfile(out_dir, 'poisson3d', 'manifest.txt'), 'file'), 2);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(out_dir, 's');
%! end_unwind_protect
