function C = amg_coarsen(S, lift)
%AMG_COARSEN  The C-points of one level, from its strength graph S.
%   C = amg_coarsen(S, lift)
%   cpoint_select chooses C-points: a point leaves the heap as soon as a
%   C-point holds a tenth of its strength (the first matrix holds each
%   point's strength fractions), and points two links away from a new
%   C-point gain priority, lift times their two-link strength fraction (the
%   second matrix), so C-points spread evenly. Points left with strong links
%   but no strong C-neighbour (found with strong_peak) become C-points too.
%   C is sorted, numbered from 1.
  n = size(S, 1);
  rs = full(sum(S, 2));
  has = rs > 0;
  w = has ./ max(rs, realmin);
  F = amg_diag(w) * S;                            % row b: b's strength fractions
  % the two-link weights lift * F * F, with lift in the row scale: no pass of
  % its own over the largest matrix of the setup
  C = cpoint_select(F, (amg_diag(lift * w) * S) * F);
  isC = false(n, 1);
  isC(C) = true;
  peak = strong_peak(S, double(isC));
  isC(~isC & has & peak <= 0) = true;
  C = find(isC);
end
