% The Octave package: "pkg install" accepts the tarball, "pkg load" puts the
% plug-ins on the path with their help, and every function it holds answers
% one call with the right result.

%!shared tmp, archdir, calls
%! here = fileparts(file_in_loadpath("pkg_install_test.m"));
%! root = fullfile(here, "..", "..");
%! tmp = tempname(); mkdir(tmp);
%! [st, out] = system(sprintf("bash '%s/tools/make_pkg.sh' '%s'", root, tmp));
%! assert(st, 0, out);
%! tarball = fullfile(tmp, "amgsetup-1.0.0.tar.gz");
%! % the plug-ins under test are the package's, not those of the build tree
%! built = which("prolong_fixed");
%! if ! isempty(built)
%!   rmpath(fileparts(built));
%! end
%! pkg("prefix", fullfile(tmp, "share"), fullfile(tmp, "lib"));
%! pkg("local_list", fullfile(tmp, "octave_packages"));
%! setenv("OMP_NUM_THREADS", "4");          % jobs of the package's make
%! pkg("install", tarball);
%! pkg("load", "amgsetup");
%! archdir = fileparts(which("prolong_fixed"));
%! % one call of each function: its name and code that fails on a wrong result
%! calls = {
%!  "prolong_fixed", "X = prolong_fixed(sparse([4 2; 2 5]), sparse(2, 1), 1, [1; 1], sparse([1; 1])); assert(full(X), [3/16; 1/8], 1e-15);"
%!  "prolong_grow", "A = sparse([4 -1; -1 4]); [P, w] = prolong_grow(A, sparse([1; 0]), [4; 4], 1, 0); assert(full(P), [true; true]); assert(w, A \\ [1; 0], 1e-15);"
%!  "local_inverse_sum", "A = sparse([4 2; 2 5]); T = local_inverse_sum(A, 2, sparse([1; 1]), sparse(ones(2))); assert(full(T), 4 * inv(full(A)), 1e-15);"
%!  "cpoint_select", "C = cpoint_select(speye(3) * 2, sparse(3, 3)); assert(C, [1; 3; 2]);"
%!  "prune_links", "B = prune_links(sparse([0 1 1; 1 0 1; 1 1 0]), 2); assert(full(B), [0 1 0; 0 0 1; 0 0 0]);"
%!  "diagonal_fit", "m = diagonal_fit(sparse([2 0; 1 3])); assert(m, [2/5; 1/3], 1e-15);"
%!  "secular_roots", "[r, w] = secular_roots([0; 2; 0], [1; 1], 1); [V, E] = eig([1 1; 1 2]); assert(r, diag(E), 1e-14); assert(w, abs(V(1, :))', 1e-14);"
%!  "strong_peak", "y = strong_peak(sparse([1 1 0; 0 0 -0.5; 0 0 0]), [3 7 5]); assert(y, [7; 5; -realmax]);"
%!  "col_dots", "A = gallery('poisson', 2); P = sparse([1 0; 0.5 0.5; 0.5 0.5; 0 1]); assert(col_dots(P, A * P), [4; 4], 1e-15);"
%!  "write_levels", "c = write_levels([1 2 1], {[7; 8], [9; 10]}, {sparse([1 0; 2 3]), sparse([0; 4])}, 'lv.bin'); assert(c, [2; 1; 1]); f = fopen('lv.bin'); v = fread(f, Inf, 'double'); fclose(f); assert(v, [3.14159; 7; 1; 8; 2; 10; 4; 8; 3]);"
%!  "write_sparse", "r = write_sparse([5; 6], [0; 0], sparse([1 0; 2 3]), 'm.bin'); assert(r, 2); f = fopen('m.bin'); v = fread(f, Inf, 'double'); fclose(f); assert(v, [3.14159; 0; 2; 3; 5; 6; 6; 1; 2; 3]);"
%!  "write_dense", "write_dense([5; 6], 'v.bin'); f = fopen('v.bin'); v = fread(f, Inf, 'double'); fclose(f); assert(v, [3.14159; 2.01; 5; 6]);"
%!  "read_dense", "f = fopen('d.bin', 'w'); fwrite(f, [3.14159; 1; 2], 'double'); fclose(f); assert(read_dense('d.bin'), [3.14159; 1; 2]);"
%!  "read_triplets", "for s = 'ijp', f = fopen(['amgdmp_' s '.dat'], 'w'); fwrite(f, [3.14159; s; 2], 'double'); fclose(f); end; [i, j, p] = read_triplets(); assert([i, j, p], [double('ijp'); 2 2 2]);"
%!  "galerkin_product", "A = gallery('poisson', 3); P = sparse(kron([1; 1; 1] / 3, speye(3))); R = P' * A * P; assert(galerkin_product(A, P), (R + R') / 2, 1e-15);"
%!  "coarse_points", "C = coarse_points(sparse([0 1 0; 1 0 1; 0 1 0]), 3); assert(C, 2);"
%!  "jacobi_cg", "T = gallery('poisson', 4); [x, k] = jacobi_cg(T, ones(16, 1), 1e-12, 50); assert(T * x, ones(16, 1), 1e-11); assert(k <= 16);"
%!  "strength_graph", "S = strength_graph(sparse([4 -1 -2; -1 4 -1; -2 -1 16]), 0.2); assert(full(S), [0 0.25 0.25; 0.25 0 0; 0.25 0 0]);"
%!  "gram_pattern", "X = sparse([1 2 2 3], [1 1 2 2], true, 3, 2); assert(gram_pattern(X), X * X' ~= 0);"
%!  "constraint_multipliers", "A = sparse([4 2 0; 2 5 0; 0 0 1]); [l, k] = constraint_multipliers(A, 2, sparse([1; 1; 0]), 1e-12, 10); assert(l, [1.5; 1.75; 0], 1e-12); assert(k <= 2);"
%! };

%!test
%! % the package holds one plug-in with its help per gateway of the tree
%! here = fileparts(file_in_loadpath("pkg_install_test.m"));
%! gw = dir(fullfile(here, "..", "..", "gateways", "*.cpp"));
%! want = sort(regexprep({gw.name}, '\.cpp$', ""));
%! mex = dir(fullfile(archdir, "*.mex"));
%! assert(sort(regexprep({mex.name}, '\.mex$', "")), want);
%! for k = 1:numel(want)
%!   assert(exist(fullfile(archdir, [want{k} ".m"]), "file"), 2, want{k});
%!   assert(! isempty(strfind(evalc(["help " want{k}]), [upper(want{k}) "  "])), want{k});
%! end

%!test
%! % the installed package carries the project's licence
%! here = fileparts(file_in_loadpath("pkg_install_test.m"));
%! [~, info] = pkg("list", "amgsetup");
%! copying = fullfile(info{1}.dir, "packinfo", "COPYING");
%! assert(exist(copying, "file"), 2);
%! assert(fileread(copying), fileread(fullfile(here, "..", "..", "LICENSE")));
%! assert(strtrim(info{1}.license), "BSD-3-Clause");

%!test
%! % every function in the package, called once
%! d = tempname(); mkdir(d); old = cd(d);
%! unwind_protect
%!   for k = 1:rows(calls)
%!     if exist(fullfile(archdir, [calls{k, 1} ".mex"]), "file")
%!       evalc(calls{k, 2});
%!     end
%!   end
%! unwind_protect_cleanup
%!   cd(old); confirm_recursive_rmdir(false, "local"); rmdir(d, "s");
%! end_unwind_protect

%!test
%! % the solver from the package: the five lines of the README
%! assert(strncmp(which("amg_setup"), fullfile(tmp, "share"), numel(fullfile(tmp, "share"))));
%! A = gallery("poisson", 60);
%! b = A * ones(rows(A), 1);
%! ml = amg_setup(A);
%! x = amg_solve(ml, b);
%! assert(norm(b - A * x) <= 1e-6 * norm(b));
%! assert(! isempty(strfind(evalc("help amg_setup"), "AMG_SETUP  ")));

%!test
%! pkg("unload", "amgsetup");
%! pkg("uninstall", "amgsetup");
%! assert(isempty(pkg("list", "amgsetup")));
%! confirm_recursive_rmdir(false, "local");
%! rmdir(tmp, "s");
