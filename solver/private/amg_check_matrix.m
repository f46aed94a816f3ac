function A = amg_check_matrix(A, caller)
%AMG_CHECK_MATRIX  A as the setup needs it: sparse, real, symmetric, a_ii > 0.
%   A = amg_check_matrix(A, caller)
%   Raises amgsetup:notSparseReal, amgsetup:notSquare, amgsetup:emptyMatrix,
%   amgsetup:notFinite, amgsetup:notSymmetric or amgsetup:nonPositiveDiagonal.
%   A matrix that is symmetric up to rounding (relative 1e-12 in the 1-norm)
%   is returned as (A + A') / 2, exactly symmetric, as the plug-ins read one
%   triangle.
  if ~issparse(A) || ~isa(A, 'double') || ~isreal(A) || ndims(A) ~= 2
    error('amgsetup:notSparseReal', '%s: A must be a sparse real double matrix', caller);
  end
  n = size(A, 1);
  if size(A, 2) ~= n
    error('amgsetup:notSquare', '%s: A must be square (it is %d-by-%d)', caller, n, size(A, 2));
  end
  if n == 0
    error('amgsetup:emptyMatrix', '%s: A is empty', caller);
  end
  % column sums first (no copy of the entries): they are finite unless an
  % entry is not, or the sum of huge entries overflows, which the entries
  % themselves then decide
  if ~all(isfinite(full(sum(A, 1)))) && ~all(isfinite(nonzeros(A)))
    error('amgsetup:notFinite', '%s: A holds Inf or NaN entries', caller);
  end
  if ~issymmetric(A)
    if norm(A - A', 1) > 1e-12 * norm(A, 1)
      error('amgsetup:notSymmetric', '%s: A must be symmetric', caller);
    end
    A = (A + A') / 2;
  end
  d = full(diag(A));
  if any(d <= 0)
    error('amgsetup:nonPositiveDiagonal', ...
          '%s: the diagonal of A must be positive (a_ii <= 0 at row %d)', caller, find(d <= 0, 1));
  end
end
