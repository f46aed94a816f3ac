function C = amg_coarsen(S, lift)
%AMG_COARSEN  The C-points of one level, from its strength graph S.
%   C = amg_coarsen(S, lift)
%   coarse_points chooses C-points with a priority heap: a point leaves the
%   heap as soon as C-points hold a tenth of its strength (its strength
%   fractions, S scaled by its reciprocal row sum), and points two links
%   away from a new C-point gain priority, lift times their two-link
%   strength fraction, so C-points spread evenly. The plug-in computes the
%   two-link fractions only for the points it chooses, never the whole
%   product. Points left with strong links but no strong C-neighbour (found
%   with strong_peak) become C-points too. C is sorted, numbered from 1.
  n = size(S, 1);
  C = coarse_points(S, double(lift));
  isC = false(n, 1);
  isC(C) = true;
  has = full(sum(S, 2)) > 0;
  peak = strong_peak(S, double(isC));
  isC(~isC & has & peak <= 0) = true;
  C = find(isC);
end
