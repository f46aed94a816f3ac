function v = amg_check_vector(v, n, what, caller)
%AMG_CHECK_VECTOR  v as a full real double n-by-1 column, or an error.
%   v = amg_check_vector(v, n, what, caller)
%   Raises amgsetup:badArgument for a value that is not real double, and
%   amgsetup:rhsSize for one that is not n-by-1.
  if ~isnumeric(v) || ~isa(v, 'double') || ~isreal(v)
    error('amgsetup:badArgument', '%s: %s must be a real double vector', caller, what);
  end
  if ~isequal(size(v), [n 1])
    error('amgsetup:rhsSize', '%s: %s must be %d-by-1 (it is %s)', caller, what, n, ...
          sprintf('%d-by-%d', size(v, 1), size(v, 2)));
  end
  v = full(v);
end
