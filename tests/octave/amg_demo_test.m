% The AMG demo end to end on small grids, once every plug-in it uses is
% built: it converges, and its exchange files hold what it wrote.

%!shared ready, here
%! uses = {"prune_links", "cpoint_select", "strong_peak", "local_inverse_sum", ...
%!         "prolong_fixed", "col_dots", "diagonal_fit", "secular_roots", ...
%!         "write_sparse", "write_levels", "write_dense", "read_dense", "prolong_grow"};
%! ready = all(cellfun(@(n) exist(n) == 3, uses));
%! here = fileparts(file_in_loadpath("amg_demo_test.m"));

%!test
%! if ! ready
%!   return;                      % the demo needs plug-ins not built yet
%! end
%! problems = {"poisson2d", "poisson3d", "aniso2d"};
%! n2d = 48; n3d = 12; coarse_size = 50;
%! out_dir = tempname();
%! plug_dir = fileparts(which("prolong_fixed"));
%! hypre_bin = "";
%! log = evalc("run(fullfile(here, '..', '..', 'examples', 'amg_demo.m'))");
%! unwind_protect
%!   for k = 1:rows(summary)
%!     assert(summary{k, 2} <= 12, summary{k, 1});         % PCG iterations
%!     assert(summary{k, 3} < 0.2, summary{k, 1});         % convergence factor
%!   end
%!   assert(isempty(strfind(log, "DIFFERENT")));
%!   % the operator file: magic, n+1 column starts, row ids, values
%!   f = fopen(fullfile(out_dir, "poisson2d_A0.bin")); v = fread(f, Inf, "double"); fclose(f);
%!   A = amg_problem("poisson2d", n2d); n = rows(A); [i, j, a] = find(A);
%!   assert(v, [3.14159; full([0; cumsum(sum(A != 0, 1))']); i - 1; a]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir(false, "local");
%!   rmdir(out_dir, "s");
%! end_unwind_protect
