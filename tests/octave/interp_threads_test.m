% The three interpolation plug-ins in the real host give the same bits for
% every OMP_NUM_THREADS (read by the plug-ins at every call).

%!function b = bits (x)
%!  % the values of a full or sparse array, bit for bit, and its pattern
%!  [i, j, v] = find (x);
%!  b = {size(x), i, j, typecast(full (double (v(:))), "uint64")};
%!endfunction

%!function out = with_threads (k, f)
%!  old = getenv ("OMP_NUM_THREADS");
%!  setenv ("OMP_NUM_THREADS", k);
%!  unwind_protect
%!    out = f ();
%!  unwind_protect_cleanup
%!    if (isempty (old))
%!      unsetenv ("OMP_NUM_THREADS");
%!    else
%!      setenv ("OMP_NUM_THREADS", old);
%!    end
%!  end_unwind_protect
%!endfunction

%!shared A, S, B, u, lambda, T, Bg, D, ug
%! rand ("seed", 11); randn ("seed", 11);
%! n = 2500;
%! A = gallery ("poisson", 50) + sprandsym (n, 2 / n) * 0.1 + speye (n);
%! S = spones (A * A);             % n columns of 13 to 25 rows
%! B = sprandn (n, n, 3 / n);
%! u = randn (n, 1);
%! lambda = randn (n, 1);
%! T = spones (S * S');
%! c = 1:4:n;
%! Bg = A(:, c) - diag (diag (A))(:, c);
%! D = 1.5 * full (diag (A));
%! ug = randn (numel (c), 1);

%!test
%! one = with_threads ("1", @() bits (prolong_fixed (A, B, u, lambda, S)));
%! for k = {"2", "3", "7"}
%!   assert (isequal (with_threads (k{1}, @() bits (prolong_fixed (A, B, u, lambda, S))), one), k{1});
%! end

%!test
%! one = with_threads ("1", @() bits (local_inverse_sum (A, u, S, T)));
%! for k = {"2", "3", "7"}
%!   assert (isequal (with_threads (k{1}, @() bits (local_inverse_sum (A, u, S, T))), one), k{1});
%! end

%!test
%! % a banded pattern: the grid neighbourhoods of a Laplacian, in grid order
%! G = gallery ("poisson", 60);
%! X = spones (G * G);
%! TX = spones (X * X');
%! w = randn (rows (G), 1);
%! one = with_threads ("1", @() bits (local_inverse_sum (G, w, X, TX)));
%! for k = {"2", "3", "7"}
%!   assert (isequal (with_threads (k{1}, @() bits (local_inverse_sum (G, w, X, TX))), one), k{1});
%! end

%!test
%! grow = @() nthargout (1:2, @prolong_grow, A, Bg, D, ug, 0.01);
%! one = with_threads ("1", grow);
%! assert (nnz (one{1}) > 2 * nnz (Bg));   % the pattern outgrows its first room
%! for k = {"2", "3", "7"}
%!   r = with_threads (k{1}, grow);
%!   assert (isequal (bits (r{1}), bits (one{1})) && isequal (bits (r{2}), bits (one{2})), k{1});
%! end
