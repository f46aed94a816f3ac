% The solver functions run in MATLAB too: no Octave-only syntax in their code
% (comments and single-quoted strings aside), and help text with an example.

%!function code = strip_comments_and_strings(line)
%!  % drops single-quoted strings and the comment of one line; a quote after a
%!  % name, a closing bracket, a dot or another quote is a transpose
%!  code = '';
%!  k = 1;
%!  while k <= numel(line)
%!    c = line(k);
%!    prev = strtrim(code);
%!    if c == '%'
%!      break;
%!    elseif c == "'" && (isempty(prev) || isempty(regexp(prev(end), '[\w\)\]\}\.'']', 'once')))
%!      close = k + 1;
%!      while close <= numel(line)
%!        if line(close) == "'" && close < numel(line) && line(close + 1) == "'"
%!          close = close + 2;
%!        elseif line(close) == "'"
%!          break;
%!        else
%!          close = close + 1;
%!        end
%!      end
%!      code = [code 'S'];
%!      k = close + 1;
%!    else
%!      code = [code c];
%!      k = k + 1;
%!    end
%!  end
%!endfunction

%!shared files
%! here = fileparts(file_in_loadpath('solver_syntax_test.m'));
%! sdir = fullfile(here, '..', '..', 'solver');
%! files = [cellfun(@(f) fullfile(sdir, f), {dir(fullfile(sdir, '*.m')).name}, 'UniformOutput', false), ...
%!          cellfun(@(f) fullfile(sdir, 'private', f), {dir(fullfile(sdir, 'private', '*.m')).name}, ...
%!                  'UniformOutput', false)];
%! assert(numel(files) >= 5);

%!test
%! % the stripper itself: strings and comments go, transposes stay
%! assert(strip_comments_and_strings("x = A' * 'it''s % not' + b'; % c"), "x = A' * S + b'; ");
%! assert(strip_comments_and_strings("y = {'a', x'}"), "y = {S, x'}");

%!test
%! banned = {
%!   '!',             '"!" for not (use ~)'
%!   '\+\+|--',       'increment or decrement'
%!   '[-+*/^|&]=',    'operator assignment'
%!   '#',             '"#" comments'
%!   '"',             'double-quoted strings'
%!   '\<end(function|if|while|for|switch|_try_catch|_unwind_protect)\>', 'Octave-only block ends'
%!   '\<(unwind_protect|do|until)\>', 'Octave-only blocks'
%!   '(?<![\w.])(printf|puts|fputs|disp_str|rows|columns|numfields|ifelse|merge)\s*\(', 'Octave-only functions'
%! };
%! for f = files
%!   lines = strsplit(fileread(f{1}), "\n");
%!   for k = 1:numel(lines)
%!     code = strip_comments_and_strings(lines{k});
%!     code = strrep(code, '~=', '');           % MATLAB's not-equal
%!     code = regexprep(code, '[<>=]=', '');    % comparisons
%!     for b = 1:rows(banned)
%!       assert(isempty(regexp(code, banned{b, 1}, 'once')), ...
%!              sprintf('%s:%d: %s: %s', f{1}, k, banned{b, 2}, lines{k}));
%!     end
%!   end
%! end

%!test
%! % each public function: help with its name and summary first, an example
%! for f = files
%!   if isempty(strfind(f{1}, [filesep 'private' filesep]))
%!     [~, name] = fileparts(f{1});
%!     txt = get_help_text(f{1});
%!     assert(regexp(txt, ['^' upper(name) '  \S'], 'once'), 1, name);
%!     assert(! isempty(strfind(txt, 'Example:')), name);
%!     assert(! isempty(strfind(txt, 'See also')), name);
%!     assert(! isempty(strfind(txt, 'amgsetup:')), name);
%!   end
%! end

%!test
%! % the examples of the help texts run
%! d = tempname(); mkdir(d); old = cd(d);
%! unwind_protect
%!   for f = files
%!     if isempty(strfind(f{1}, [filesep 'private' filesep]))
%!       txt = get_help_text(f{1});
%!       ex = regexp(txt, 'Example:\n(.*?)\n\s*\n', 'tokens', 'once'){1};
%!       evalc(ex);
%!     end
%!   end
%! unwind_protect_cleanup
%!   cd(old); confirm_recursive_rmdir(false, 'local'); rmdir(d, 's');
%! end_unwind_protect
