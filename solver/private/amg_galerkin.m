function Ac = amg_galerkin(A, P)
%AMG_GALERKIN  The coarse operator P' * A * P, exactly symmetric.
%   Ac = amg_galerkin(A, P)
  Ac = P' * (A * P);
  Ac = (Ac + Ac') / 2;                % exactly symmetric, as the plug-ins assume
end
