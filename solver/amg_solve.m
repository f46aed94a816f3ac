function [x, flag, relres, iter, resvec, eigest] = amg_solve(ml, b, tol, maxit, x0)
%AMG_SOLVE  Solves A x = b by conjugate gradients preconditioned by the V-cycle.
%   x = amg_solve(ml, b)
%   [x, flag, relres, iter, resvec, eigest] = amg_solve(ml, b, tol, maxit, x0)
%
%   ml is the hierarchy of A from amg_setup. Conjugate gradients with one
%   V-cycle (amg_precond) per step, from x0, until the residual norm of the
%   recurrence is at most tol * norm(b). The outputs mean what they mean in
%   pcg:
%     x       the solution (when not converged, the iterate of least
%             residual)
%     flag    0 converged; 1 maxit steps without converging; 2 the
%             preconditioner is not positive definite; 3 stagnation (an
%             iterate equals the one before); 4 breakdown (A is not positive
%             definite, or a value is not finite)
%     relres  norm(b - A x) / norm(b) of the returned x
%     iter    the step at which x was computed
%     resvec  the residual norms norm(r_k) of the recurrence, k = 0 .. steps
%     eigest  [smallest largest] eigenvalue estimate of the preconditioned
%             operator, from the Lanczos matrix of the CG coefficients
%             (secular_roots)
%   tol defaults to 1e-6, maxit to min(n, 100), x0 to zeros; [] selects the
%   default. With one output and no convergence, a warning
%   amgsetup:notConverged says so.
%
%   Bad input raises amgsetup:badHierarchy (ml), amgsetup:rhsSize (b or x0
%   not n-by-1) or amgsetup:badArgument (b, x0 not real double; tol not a
%   positive scalar; maxit not a non-negative integer).
%
%   Example:
%     A = gallery('poisson', 100);  b = A * rand(10000, 1);
%     ml = amg_setup(A);
%     [x, flag, relres, iter] = amg_solve(ml, b, 1e-8, 50);
%
%   See also amg_setup, amg_precond, pcg.
  if nargin < 2
    error('amgsetup:badArgument', 'amg_solve: a hierarchy and a right-hand side are required');
  end
  n = amg_check_hierarchy(ml, 'amg_solve');
  b = amg_check_vector(b, n, 'b', 'amg_solve');
  if nargin < 3 || isempty(tol)
    tol = 1e-6;
  end
  if nargin < 4 || isempty(maxit)
    maxit = min(n, 100);
  end
  if nargin < 5 || isempty(x0)
    x0 = zeros(n, 1);
  end
  if ~isnumeric(tol) || ~isreal(tol) || ~isscalar(tol) || ~(tol > 0)
    error('amgsetup:badArgument', 'amg_solve: tol must be a positive real scalar');
  end
  if ~isnumeric(maxit) || ~isreal(maxit) || ~isscalar(maxit) || ~(maxit >= 0) || maxit ~= round(maxit)
    error('amgsetup:badArgument', 'amg_solve: maxit must be a non-negative integer');
  end
  x = amg_check_vector(x0, n, 'x0', 'amg_solve');
  A = ml.levels(1).A;
  nb = norm(b);
  eigest = [NaN NaN];
  if nb == 0
    x = zeros(n, 1);
    flag = 0;
    relres = 0;
    iter = 0;
    resvec = 0;
    return;
  end
  r = b - A * x;
  resvec = zeros(maxit + 1, 1);
  resvec(1) = norm(r);
  alpha = zeros(maxit, 1);
  beta = zeros(maxit, 1);
  best_x = x;
  best_res = resvec(1);
  best_iter = 0;
  flag = 1;
  steps = 0;
  if resvec(1) <= tol * nb
    flag = 0;
  end
  rz = 0;
  p = zeros(n, 1);
  while flag == 1 && steps < maxit
    z = amg_vcycle(ml, 1, r);
    rz_new = r' * z;
    if ~(rz_new > 0) || ~isfinite(rz_new)
      flag = 2;
      break;
    end
    if steps == 0
      p = z;
    else
      beta(steps) = rz_new / rz;
      p = z + beta(steps) * p;
    end
    rz = rz_new;
    q = A * p;
    pq = p' * q;
    if ~(pq > 0) || ~isfinite(pq)
      flag = 4;
      break;
    end
    steps = steps + 1;
    alpha(steps) = rz / pq;
    dx = alpha(steps) * p;
    x = x + dx;
    r = r - alpha(steps) * q;
    resvec(steps + 1) = norm(r);
    if resvec(steps + 1) < best_res
      best_x = x;
      best_res = resvec(steps + 1);
      best_iter = steps;
    end
    if resvec(steps + 1) <= tol * nb
      flag = 0;
    elseif norm(dx) <= eps * norm(x)
      flag = 3;
    end
  end
  resvec = resvec(1:steps + 1);
  if flag == 0
    iter = steps;
  else
    x = best_x;
    iter = best_iter;
  end
  relres = norm(b - A * x) / nb;
  if nargout >= 6 && steps > 0
    [lmin, lmax] = amg_lanczos_eigs(alpha(1:steps), beta(1:steps));
    eigest = [lmin lmax];
  end
  if nargout < 2 && flag ~= 0
    warning('amgsetup:notConverged', ...
            'amg_solve: stopped after %d steps (flag %d) at relative residual %.2e; asked for %.2e', ...
            steps, flag, relres, tol);
  end
end
