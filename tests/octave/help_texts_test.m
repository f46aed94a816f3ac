% The help texts of the plug-ins: their form, that "help NAME"
% shows them beside the built plug-ins, and that their examples run.

%!shared names, mdir, built
%! names = {"prolong_fixed", "prolong_grow", "local_inverse_sum", "cpoint_select", ...
%!          "prune_links", "diagonal_fit", "secular_roots", "strong_peak", "col_dots", ...
%!          "write_levels", "write_sparse", "write_dense", "read_dense", "read_triplets", ...
%!          "galerkin_product", "jacobi_cg", "coarse_points", "strength_graph", "gram_pattern", ...
%!          "constraint_multipliers"};
%! here = fileparts(file_in_loadpath("help_texts_test.m"));
%! mdir = fullfile(here, "..", "..", "mfiles");
%! built = cellfun(@(n) exist(n) == 3, names);

%!test
%! % every help file: "NAME  summary" first, a call form, an example, See also
%! for k = 1:numel(names)
%!   n = names{k};
%!   [txt, fmt] = get_help_text(fullfile(mdir, [n ".m"]));
%!   assert(fmt, "plain text", n);
%!   lines = strsplit(txt, "\n");
%!   assert(regexp(lines{1}, ['^' upper(n) '  \S.*\S$'], "once"), 1, n);
%!   assert(! isempty(regexp(txt, ['\n   (\[[^\]]*\] = |\w+ = )?' n '\('], "once")), n);
%!   assert(! isempty(strfind(txt, "Example:")), n);
%!   also = regexp(txt, '\n   See also ([^\n]*)\.', "tokens", "once");
%!   assert(! isempty(also), n);
%!   for r = strtrim(strsplit(also{1}, ","))
%!     assert(any(strcmp(r{1}, names)) || exist(r{1}) == 2 || exist(r{1}) == 5, ...
%!            [n ": unknown " r{1}]);
%!   end
%! end

%!test
%! % the help files hold nothing but comments: calls always reach the plug-in
%! for k = 1:numel(names)
%!   s = fileread(fullfile(mdir, [names{k} ".m"]));
%!   code = regexprep(s, '(^|\n)\s*%[^\n]*', "");
%!   assert(strtrim(code), "", names{k});
%! end

%!test
%! % "help NAME" beside a built plug-in shows the help file, and the name
%! % still calls the plug-in
%! for k = find(built)
%!   n = names{k};
%!   txt = evalc(["help " n]);
%!   first = strtrim(fileread(fullfile(mdir, [n ".m"]))(2:find(fileread(fullfile(mdir, [n ".m"])) == "\n", 1) - 1));
%!   assert(! isempty(strfind(txt, first)), n);
%!   assert(regexp(which(n), '\.mex$', "once") > 0, n);
%! end

%!test
%! % the example of every help text runs, where its plug-ins are built
%! warning("off", "all");
%! d = tempname(); mkdir(d); old = cd(d);
%! unwind_protect
%!   for k = 1:numel(names)
%!     txt = get_help_text(fullfile(mdir, [names{k} ".m"]));
%!     ex = regexp(txt, 'Example:\n(.*?)\n\s*\n', "tokens", "once"){1};
%!     ex = regexprep(ex, '(^|\n)     ', "$1");
%!     used = regexp(ex, '\<([a-z_]+)\(', "tokens");
%!     used = unique(cellfun(@(c) c{1}, used, "UniformOutput", false));
%!     if all(cellfun(@(u) ! any(strcmp(u, names)) || built(strcmp(u, names)), used))
%!       evalc(ex);                 % an error here fails the test
%!     end
%!   end
%! unwind_protect_cleanup
%!   cd(old); confirm_recursive_rmdir(false, "local"); rmdir(d, "s");
%! end_unwind_protect
