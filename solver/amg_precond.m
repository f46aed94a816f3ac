function M = amg_precond(ml)
%AMG_PRECOND  The V-cycle of a hierarchy as a preconditioner for pcg and gmres.
%   M = amg_precond(ml)
%
%   Returns the function handle M with M(r) = one V-cycle of the hierarchy
%   ml (from amg_setup) for A z = r, starting from z = 0: the same smoothing
%   before and after the coarse correction, so M is symmetric positive
%   definite and fit for pcg. r is n-by-1 (or n-by-k: k independent cycles).
%
%   Bad input raises amgsetup:badHierarchy.
%
%   Example:
%     A = gallery('poisson', 50);  b = A * ones(2500, 1);
%     ml = amg_setup(A, 'coarse_size', 50);
%     [x, flag, relres, iter] = pcg(A, b, 1e-8, 50, amg_precond(ml));
%     [x, flag] = gmres(A, b, 10, 1e-8, 5, amg_precond(ml));
%
%   See also amg_setup, amg_solve, pcg, gmres.
  amg_check_hierarchy(ml, 'amg_precond');
  M = @(r) amg_vcycle(ml, 1, r);
end
