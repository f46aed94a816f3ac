function S = amg_strength(A, theta)
%AMG_STRENGTH  The strength graph of A: its strong links, weighted.
%   S = amg_strength(A, theta)
%   The strength of a link is |a_ij| / sqrt(a_ii * a_jj). prune_links drops
%   the weakest links of every point while their total stays below theta;
%   S holds the strengths of the kept links, symmetric, zero diagonal.
  % prune_links reads the strictly upper triangle only: the strengths of
  % that half, the kept ones mirrored (S exactly symmetric)
  Ds = amg_diag(1 ./ sqrt(full(diag(A))));
  W = abs(Ds * triu(A, 1) * Ds);
  K = prune_links(W, theta);          % 1 at every kept link of the upper triangle
  U = W .* K;
  S = U + U';
end
