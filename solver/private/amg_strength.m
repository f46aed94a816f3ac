function S = amg_strength(A, theta)
%AMG_STRENGTH  The strength graph of A: its strong links, weighted.
%   S = amg_strength(A, theta)
%   The strength of a link is |a_ij| / sqrt(a_ii * a_jj). prune_links drops
%   the weakest links of every point while their total stays below theta;
%   S holds the strengths of the kept links, symmetric, zero diagonal.
  d = full(diag(A));
  Ds = amg_diag(1 ./ sqrt(d));
  W = abs(Ds * (A - amg_diag(d)) * Ds);
  K = prune_links(W, theta);          % 1 at every kept link of the upper triangle
  S = W .* (K + K');
end
