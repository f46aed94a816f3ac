function n = amg_check_hierarchy(ml, caller)
%AMG_CHECK_HIERARCHY  Checks that ml is a hierarchy of amg_setup; returns its size.
%   n = amg_check_hierarchy(ml, caller)
%   Raises amgsetup:badHierarchy otherwise.
  ok = isstruct(ml) && numel(ml) == 1 && isfield(ml, 'levels') && isfield(ml, 'R') && ...
       isfield(ml, 'options') && isstruct(ml.levels) && ~isempty(ml.levels) && ...
       isfield(ml.levels, 'A') && isfield(ml.levels, 'P');
  if ~ok
    error('amgsetup:badHierarchy', '%s: the first argument must be a hierarchy made by amg_setup', caller);
  end
  n = size(ml.levels(1).A, 1);
end
