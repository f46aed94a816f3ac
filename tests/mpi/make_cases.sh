#!/usr/bin/env bash
# make_cases.sh PLUGIN_DIR OUT: the exported hierarchies of the MPI tests,
# one folder of OUT per case, built in Octave with the solver functions and the
# plug-ins of PLUGIN_DIR (make_case.m), each with the Octave solve's figures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
plug=$(realpath "$1")
out=$2
mkdir -p "$out"
out=$(realpath "$out")
# name | settings of make_case.m
cases=(
  "poisson2d|problem = 'poisson2d'; n = 48;"
  "aniso2d|problem = 'aniso2d'; n = 48;"
  "poisson3d|problem = 'poisson3d'; n = 12;"
  "rhs_ones|problem = 'poisson2d'; n = 32; rhs = 'none';"
  "one_level|problem = 'poisson2d'; n = 8; coarse_size = 100;"
  "fewer_rows_than_ranks|problem = 'poisson2d'; n = 6; coarse_size = 4;"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name settings <<< "$c"
  rm -rf "${out:?}/$name"
  octave-cli --no-init-file --no-window-system --quiet --eval \
    "$settings out_dir = '$out/$name'; plug_dir = '$plug'; run('$here/make_case.m');" 2>&1 |
    grep -v "ignoring const execution_exception"
  [ -f "$out/$name/octave_solve.txt" ] || { echo "no hierarchy for $name" >&2; exit 1; }
done
