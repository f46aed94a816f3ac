function S = amg_strength(A, theta)
%AMG_STRENGTH  The strength graph of A: its strong links, weighted.
%   S = amg_strength(A, theta)
%   The strength of a link is |a_ij| / sqrt(a_ii * a_jj). strength_graph
%   drops the weakest links of every point while their total stays below
%   theta (equal strengths from the last position back); S holds the strengths of the
%   kept links, symmetric, zero diagonal.
  % strength_graph reads the diagonal and the strictly upper triangle only
  S = strength_graph(A, theta);
end
