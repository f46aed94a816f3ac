% The plug-ins that share their work among threads give the same bits for
% every OMP_NUM_THREADS, on inputs large enough to be split.

%!function c = column_of(y)
%!  % a sparse result as its positions and values, a full one as it is
%!  if issparse(y)
%!    [i, j, v] = find(y);
%!    c = [i; j; v];
%!  else
%!    c = y(:);
%!  end
%!endfunction

%!function same_under_threads(f)
%!  old = getenv("OMP_NUM_THREADS");
%!  setenv("OMP_NUM_THREADS", "1");
%!  want = column_of(f());
%!  for t = {"2", "3", "7"}
%!    setenv("OMP_NUM_THREADS", t{1});
%!    got = column_of(f());
%!    assert(isequal(typecast(got, "uint64"), typecast(want, "uint64")), ...
%!           sprintf("%d threads", str2double(t{1})));
%!  end
%!  setenv("OMP_NUM_THREADS", old);
%!endfunction

%!shared A, B, x
%! rand("seed", 5); randn("seed", 5);
%! n = 40000;
%! A = sprandn(n, n, 6 / n) + speye(n);
%! A(3:7:end, 5) = NaN;
%! B = A + sprandn(n, n, 3 / n);
%! x = round(4 * rand(n, 1)) / 4;
%! x(1:11:end) = NaN; x(2:13:end) = -0;

%!test same_under_threads(@() strong_peak(A, x));
%!test same_under_threads(@() col_dots(A, B));
%!test same_under_threads(@() diagonal_fit(A));
%!test same_under_threads(@() prune_links(triu(round(4 * A) / 4, 1) + triu(round(4 * A) / 4, 1)', 1.5));
%!test
%! d = [0; sort(randn(3000, 1)); 0];
%! v = randn(3001, 1) .* (10 .^ -round(6 * rand(3001, 1)));
%! f = @() secular_roots(d, v, 3000);
%! old = getenv("OMP_NUM_THREADS");
%! setenv("OMP_NUM_THREADS", "1");
%! [r1, w1] = f();
%! for t = {"2", "3", "7"}
%!   setenv("OMP_NUM_THREADS", t{1});
%!   [r, w] = f();
%!   assert(isequal(typecast(r, "uint64"), typecast(r1, "uint64")));
%!   assert(isequal(typecast(w, "uint64"), typecast(w1, "uint64")));
%! end
%! setenv("OMP_NUM_THREADS", old);
