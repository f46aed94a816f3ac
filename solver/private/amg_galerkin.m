function Ac = amg_galerkin(A, P)
%AMG_GALERKIN  The coarse operator P' * A * P, exactly symmetric.
%   Ac = amg_galerkin(A, P)
%   galerkin_product computes the upper triangle and mirrors it, on the
%   workers of the machine.
  Ac = galerkin_product(A, P);
end
