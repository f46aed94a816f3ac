## [P, w] = greedy_reference (A, B, D, u, tolerance)
## The greedy pattern rule written out with dense solves, as an independent
## reference for prolong_grow. For each column j the chosen rows S grow one at
## a time; with M = A(S, S) carrying D(S) on its diagonal, x = M \ B(S, j),
## a candidate k (a stored row of B(:, j) or of a column A(:, s), s in S, and
## not in S) has residual r = B(k, j) - A(k, S) x and remaining pivot
## q = D(k) - A(k, S) (M \ A(S, k)). The next row is the candidate of largest
## |r| / sqrt(q), the smaller row on ties; the column ends once the sum of
## |r / q| over the candidates is no longer above half the tolerance.
function [P, w] = greedy_reference (A, B, D, u, tolerance)
  n = rows (A);
  p = columns (B);
  half = 0.5 * tolerance;
  P = logical (sparse (n, p));
  w = zeros (n, 1);
  Aoff = A - diag (diag (A));
  for j = 1:p
    S = [];
    cand = find (B(:, j))';
    b = full (B(:, j));
    while true
      x = [];
      if (! isempty (S))
        M = full (Aoff(S, S)) + diag (D(S));
        x = M \ b(S);
      end
      s = 0;
      best = 0;
      bestratio = 0;
      for k = cand
        r = b(k);
        q = D(k);
        if (! isempty (S))
          a = full (Aoff(S, k));
          r = r - a' * x;
          q = q - a' * (M \ a);
        end
        ratio = r / sqrt (q);
        s = s + abs (r / q);
        if (best == 0 || abs (ratio) > abs (bestratio))
          best = k;
          bestratio = ratio;
        end
      end
      if (! (s > half))
        break;
      end
      S(end+1) = best;
      cand = setdiff (union (cand, find (Aoff(:, best))'), S);
    end
    if (! isempty (S))
      M = full (Aoff(S, S)) + diag (D(S));
      w(S) = w(S) + u(j) * (M \ b(S));
      P(S, j) = true;
    end
  end
end
