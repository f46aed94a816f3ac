% build_mex builds the plug-ins with Octave's own mkoctfile into a folder
% of our choosing, and the plug-ins built there work.

%!shared d, built, mdir
%! here = fileparts(file_in_loadpath("build_mex_test.m"));
%! mdir = fullfile(here, "..", "..", "mfiles");
%! addpath(mdir, "-end");
%! d = tempname();
%! log = evalc("built = build_mex(d);");

%!test
%! % every gateway of the tree is built, with its help beside it
%! gw = dir(fullfile(mdir, "..", "gateways", "*.cpp"));
%! want = sort(regexprep({gw.name}, '\.cpp$', ""));
%! assert(sort(built), want);
%! for k = 1:numel(built)
%!   assert(exist(fullfile(d, [built{k} ".mex"]), "file"), 2, built{k});
%!   assert(exist(fullfile(d, [built{k} ".m"]), "file"), 2, built{k});
%! end

%!test
%! % a plug-in called from the new folder gives the host's own solve
%! old = path();
%! unwind_protect
%!   addpath(d);
%!   assert(regexp(which("prolong_fixed"), ['^' regexptranslate("escape", d)], "once"), 1);
%!   A = sparse([4 2; 2 5]);
%!   X = prolong_fixed(A, sparse(2, 1), 1, [1; 1], sparse([1; 1]));
%!   assert(full(X), A \ [1; 1], 1e-15);
%!   assert(! isempty(strfind(evalc("help prolong_fixed"), "PROLONG_FIXED  ")));
%! unwind_protect_cleanup
%!   path(old);
%! end_unwind_protect

%!test
%! % what it prints: one line per plug-in built or skipped
%! out = evalc("build_mex(d, {'prolong_fixed', 'no_such_plugin'});");
%! assert(! isempty(regexp(out, 'built .*prolong_fixed\.mex', "once")));
%! assert(! isempty(strfind(out, "skipped no_such_plugin")));

%!test
%! confirm_recursive_rmdir(false, "local");
%! rmdir(d, "s");
