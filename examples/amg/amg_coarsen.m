function [C, S] = amg_coarsen(A, theta, lift)
%AMG_COARSEN  C-points of one level, from the strength graph of A.
%   [C, S] = amg_coarsen(A, theta, lift)
%   The strength of a link is |a_ij| / sqrt(a_ii * a_jj). prune_links drops
%   the weakest links of every point while their total stays below theta;
%   the kept links form the strength graph S (symmetric, weighted).
%   cpoint_select then chooses C-points: a point leaves the heap as soon as
%   a C-point holds a tenth of its strength (the first matrix holds each
%   point's strength fractions), and points two links away from a new
%   C-point gain priority, lift times their two-link strength fraction
%   (the second matrix), so C-points spread evenly.
%   Points left with strong links but no strong C-neighbour (found with
%   strong_peak) become C-points too. C is sorted, numbered from 1.
  n = rows(A);
  d = full(diag(A));
  Ds = spdiags(1 ./ sqrt(d), 0, n, n);
  W = abs(Ds * (A - spdiags(d, 0, n, n)) * Ds);
  K = prune_links(W, theta);
  S = W .* spones(K + K');
  rs = full(sum(S, 2));
  has = rs > 0;
  F = spdiags(has ./ max(rs, realmin), 0, n, n) * S;   % row b: b's strength fractions
  C = cpoint_select(F, lift * (F * F));
  % every point with strong links needs a strong C-neighbour
  isC = false(n, 1);
  isC(C) = true;
  peak = strong_peak(S, double(isC));
  lone = ! isC & has & peak <= 0;
  isC(lone) = true;
  C = find(isC);
end
