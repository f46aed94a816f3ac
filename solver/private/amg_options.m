function opts = amg_options(args)
%AMG_OPTIONS  The setup options: defaults overridden by name/value pairs.
%   opts = amg_options(args)
%   args is the cell of the arguments after A: name/value pairs, or one
%   struct whose fields are option names. Unknown names and values of the
%   wrong kind raise amgsetup:unknownOption and amgsetup:badOptionValue.
  opts = struct('theta', 0.05, 'lift', 3, 'radius', 1, 'grow', false, 'grow_tol', 0.5, ...
                'smoother', 'chebyshev', 'sweeps', [3 4], 'cheb_ratio', [5 30], ...
                'coarse_size', 300, 'max_levels', 25);
  if numel(args) == 1 && isstruct(args{1}) && numel(args{1}) == 1
    names = fieldnames(args{1});
    values = struct2cell(args{1});
  else
    if mod(numel(args), 2) ~= 0
      error('amgsetup:badOptionValue', 'amg_setup: options come as name/value pairs');
    end
    names = args(1:2:end);
    values = args(2:2:end);
  end
  for k = 1:numel(names)
    name = names{k};
    if ~ischar(name) || ~isfield(opts, name)
      if ischar(name)
        shown = name;
      else
        shown = class(name);
      end
      error('amgsetup:unknownOption', 'amg_setup: unknown option ''%s''', shown);
    end
    opts.(name) = check_value(name, values{k});
  end
end

function v = check_value(name, v)
  switch name
    case {'theta', 'lift', 'grow_tol'}
      ok = is_real_scalar(v) && v >= 0;
      what = 'a non-negative real scalar';
    case 'radius'
      ok = is_real_scalar(v) && (v == 1 || v == 2);
      what = '1 or 2';
    case 'grow'
      ok = (islogical(v) || isnumeric(v)) && isscalar(v) && isreal(v) && ~isnan(v);
      what = 'true or false';
      if ok
        v = logical(v);
      end
    case 'smoother'
      ok = ischar(v) && any(strcmp(v, {'chebyshev', 'spai0'}));
      what = '''chebyshev'' or ''spai0''';
    case 'sweeps'
      ok = is_real_vector(v) && all(v >= 1 & v == round(v));
      what = 'a vector of positive integers (one per level, the last for all deeper levels)';
    case 'cheb_ratio'
      ok = is_real_vector(v) && all(v > 1);
      what = 'a vector of reals above 1 (one per level, the last for all deeper levels)';
    case {'coarse_size', 'max_levels'}
      ok = is_real_scalar(v) && v >= 1 && v == round(v);
      what = 'a positive integer';
  end
  if ~ok
    error('amgsetup:badOptionValue', 'amg_setup: option ''%s'' must be %s', name, what);
  end
  if isnumeric(v)
    v = double(v(:)');
  end
end

function ok = is_real_scalar(v)
  ok = isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v);
end

function ok = is_real_vector(v)
  ok = isnumeric(v) && isreal(v) && ~isempty(v) && isvector(v) && all(isfinite(v));
end
