#!/usr/bin/env bash
# check_ranks.sh SOLVER FOLDER: the solver converges on 1, 2, 4 and 8 ranks
# with the same iteration count, within one of the Octave solve recorded in
# FOLDER/octave_solve.txt (and, with the same count, with its residual to
# 0.1%), and prints every figure it promises.
set -u
. "$(dirname "$0")/mpi_common.sh"
solver=$(realpath "$1")
folder=$2
tol=1e-8
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
want=$(figure iterations "$folder/octave_solve.txt")
[ -n "$want" ] || fail "no Octave iteration count in $folder/octave_solve.txt"
its1=""
for np in 1 2 4 8; do
  run_mpi "$np" "$solver" "$folder" "$tol" > "$out/$np.txt" 2> "$out/$np.err"
  status=$?
  if [ $status -ne 0 ]; then
    cat "$out/$np.txt" "$out/$np.err"
    fail "exit status $status on $np ranks"
  fi
  cat "$out/$np.txt"
  for name in ranks levels iterations "relative residual" "convergence factor" "setup time" "solve time"; do
    [ "$(grep -c "^$name = " "$out/$np.txt")" -eq 1 ] || fail "no single \"$name = \" line on $np ranks"
  done
  [ "$(figure ranks "$out/$np.txt")" = "$np" ] || fail "ranks line on $np ranks"
  its=$(figure iterations "$out/$np.txt")
  res=$(figure "relative residual" "$out/$np.txt")
  awk -v r="$res" -v t="$tol" 'BEGIN { exit !(r <= 1.01 * t) }' || fail "relative residual $res above $tol on $np ranks"
  [ -z "$its1" ] && its1=$its
  [ "$its" = "$its1" ] || fail "$its iterations on $np ranks, $its1 on 1 rank"
done
d=$((its1 - want))
[ "${d#-}" -le 1 ] || fail "$its1 iterations, Octave took $want"
# The same V-cycle: with the same count, the same residual up to rounding
# (unless both are rounding alone, as after an exact solve).
want_res=$(figure "relative residual" "$folder/octave_solve.txt")
res1=$(figure "relative residual" "$out/1.txt")
if [ "$d" -eq 0 ] && [ -n "$want_res" ]; then
  awk -v a="$res1" -v b="$want_res" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 1e-3 * b || b < 1e-12) }' ||
    fail "relative residual $res1 on 1 rank, Octave's $want_res: not the same cycle"
fi
echo "iterations: $its1 on 1, 2, 4 and 8 ranks; Octave: $want (relative residual $res1, Octave's $want_res)"
