function built = build_mex(outdir, names)
%BUILD_MEX  Builds the plug-ins from their sources with the host's mex.
%   built = build_mex(outdir)
%   built = build_mex(outdir, names)
%
%   Compiles every plug-in (or those named in the cell array names) from
%   gateways/NAME.cpp and common/mex_version.cpp of the source tree that
%   holds this file, with the host's own compiler driver: mex -largeArrayDims
%   (the 64-bit index API) in MATLAB, mkoctfile --mex in GNU Octave. The
%   kernels are header-only, so nothing else is compiled. Each plug-in
%   lands in outdir (created if missing) under the host's plug-in
%   extension, with its help file NAME.m beside it, so that "help NAME"
%   shows it. Plug-ins whose gateway source is missing are skipped.
%
%   Arguments:
%     outdir  folder for the plug-in files (default: build/mex of the tree)
%     names   cell array of plug-in names (default: all fifteen)
%   Output:
%     built   cell array of the names built
%
%   Compiler flags: C++17, -O2, no contraction into fused multiply-add
%   (-ffp-contract=off), so the results are those of the other builds.
%   A failed compilation is an error that names the plug-in.
%
%   Example:
%     build_mex(fullfile(tempdir, "amg_mex"));
%     addpath(fullfile(tempdir, "amg_mex"));
%     m = diagonal_fit(sparse([2 0; 1 3]))
%
%   See also prolong_fixed, cpoint_select.

  % Written in the language common to MATLAB and Octave.
  root = fileparts(fileparts(mfilename('fullpath')));
  if nargin < 1 || isempty(outdir)
    outdir = fullfile(root, 'build', 'mex');
  end
  all_names = {'prolong_fixed', 'prolong_grow', 'local_inverse_sum', 'cpoint_select', ...
               'prune_links', 'diagonal_fit', 'secular_roots', 'strong_peak', 'col_dots', ...
               'write_levels', 'write_sparse', 'write_dense', 'read_dense', 'read_triplets', ...
               'galerkin_product', 'jacobi_cg', 'coarse_points', 'strength_graph', 'gram_pattern', ...
               'constraint_multipliers'};
  if nargin < 2
    names = all_names;
  elseif ischar(names)
    names = {names};
  end
  if ~exist(outdir, 'dir')
    [ok, msg] = mkdir(outdir);
    if ~ok
      error('build_mex: cannot create %s: %s', outdir, msg);
    end
  end
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  flags = '-O2 -std=c++17 -ffp-contract=off';
  common = fullfile(root, 'common', 'mex_version.cpp');

  built = {};
  for k = 1:numel(names)
    name = names{k};
    gateway = fullfile(root, 'gateways', [name '.cpp']);
    if ~exist(gateway, 'file')
      fprintf('build_mex: skipped %s (no gateway source)\n', name);
      continue;
    end
    if in_octave
      out = fullfile(outdir, [name '.mex']);
      old = getenv('CXXFLAGS');
      setenv('CXXFLAGS', flags);
      [msg, status] = mkoctfile('--mex', '-DHOST_REAL_MEX', ['-I' root], ...
                                gateway, common, '-o', out);
      if isempty(old)
        unsetenv('CXXFLAGS');
      else
        setenv('CXXFLAGS', old);
      end
      if status ~= 0
        error('build_mex: %s failed:\n%s', name, msg);
      end
    else
      % MATLAB: the separate-complex 64-bit API, which keeps mxGetPr.
      mex('-largeArrayDims', '-DHOST_REAL_MEX', ['-I' root], ...
          ['CXXFLAGS=$CXXFLAGS ' flags], gateway, common, ...
          '-outdir', outdir, '-output', name);
      out = fullfile(outdir, [name '.' mexext()]);
    end
    help_file = fullfile(root, 'mfiles', [name '.m']);
    if exist(help_file, 'file')
      copyfile(help_file, fullfile(outdir, [name '.m']));
    end
    fprintf('build_mex: built %s\n', out);
    built{end+1} = name;
  end
end
