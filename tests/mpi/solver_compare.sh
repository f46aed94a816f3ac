#!/usr/bin/env bash
# solver_compare.sh SOLVER PLUGIN_DIR OUT: the Octave solver of solver/
# (amg_setup, amg_solve, amg_export) sets up and solves model problems,
# exports them to OUT, and the MPI solver must take the same iterations
# (within one) on 1, 2, 4 and 8 ranks (check_ranks.sh). Skipped (status 77)
# while solver/ lacks those functions.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
solver=$(realpath "$1")
plug=$(realpath "$2")
out=$3
for f in amg_setup amg_solve amg_export; do
  [ -f "$root/solver/$f.m" ] || { echo "solver/$f.m is not there yet: skipped"; exit 77; }
done
mkdir -p "$out"
out=$(realpath "$out")
# name | the matrix, in Octave
cases=(
  "poisson2d|amg_problem('poisson2d', 64)"
  "poisson3d|amg_problem('poisson3d', 16)"
  "aniso2d|amg_problem('aniso2d', 64, 1e-3)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name matrix <<< "$c"
  rm -rf "${out:?}/$name"
  octave-cli --no-init-file --no-window-system --quiet --eval "
    addpath('$plug'); addpath('$root/solver'); addpath('$root/examples/amg');
    A = $matrix; rand('seed', 42); b = A * rand(rows(A), 1);
    ml = amg_setup(A);
    [x, flag, relres, iter] = amg_solve(ml, b, 1e-8, 100);
    amg_export(ml, '$out/$name', b);
    f = fopen('$out/$name/octave_solve.txt', 'w');
    fprintf(f, 'iterations = %d\nrelative residual = %.6e\nflag = %d\n', iter, relres, flag);
    fclose(f);" 2>&1 | grep -v "ignoring const execution_exception" || true
  [ -f "$out/$name/octave_solve.txt" ] || { echo "FAIL: no export for $name" >&2; exit 1; }
  echo "== $name: Octave $(tr '\n' ' ' < "$out/$name/octave_solve.txt")"
  bash "$here/check_ranks.sh" "$solver" "$out/$name"
done
