#!/usr/bin/env bash
# Strong scaling of the MPI solver on an exported hierarchy:
#   bench/mpi_scaling.sh [FOLDER] [CPUS] [REPS]
# FOLDER (build/mpi-bench/poisson3d_128) is built first when it has no
# manifest: 3D Poisson on a 128^3 grid, set up and solved in Octave with
# the solver functions (a few minutes). The solver then runs REPS (3) times on 1, 2,
# 4 and 8 ranks, bound to the cores of CPUS (0-7; pick idle cores on a
# shared machine). Prints per rank count the iterations, the setup and solve
# times (median, and the spread min-max), the solve's speedup over one rank
# and the largest memory high-water mark of a rank.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/build/mpi-bench/poisson3d_128}
cpus=${2:-0-7}
reps=${3:-3}
solver=$root/build/mpi/amg_mpi_solve
[ -x "$solver" ] || { echo "build it first: make mpi" >&2; exit 1; }
if [ ! -f "$folder/manifest.txt" ]; then
  [ -f "$root/build/octave/diagonal_fit.mex" ] || { echo "build it first: make octave" >&2; exit 1; }
  mkdir -p "$folder"
  octave-cli --no-init-file --no-window-system --quiet --eval \
    "problem = 'poisson3d'; n = 128; coarse_size = 300; out_dir = '$(realpath "$folder")'; \
     plug_dir = '$root/build/octave'; run('$root/tests/mpi/make_case.m');" 2>&1 |
    grep -v "ignoring const execution_exception"
fi
flags=(--bind-to core --cpu-set "$cpus")
[ "$(id -u)" -eq 0 ] && flags+=(--allow-run-as-root)
[ -f "$folder/octave_solve.txt" ] && echo "Octave: $(tr '\n' ' ' < "$folder/octave_solve.txt")"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# stats FILE: median, min and max of the numbers of FILE
stats() { sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
printf "%5s %10s %22s %22s %8s %14s\n" ranks iterations "setup s (min-max)" "solve s (min-max)" speedup "MB per rank"
base=""
for p in 1 2 4 8; do
  : > "$out/setup"; : > "$out/solve"; : > "$out/mem"
  for r in $(seq "$reps"); do
    mpirun "${flags[@]}" -np "$p" "$solver" "$folder" -memory_view > "$out/run.txt"
    sed -n 's/^setup time = //p' "$out/run.txt" >> "$out/setup"
    sed -n 's/^solve time = //p' "$out/run.txt" >> "$out/solve"
    sed -n 's/^Maximum (over computational time) process memory: .* max \([^ ]*\) .*/\1/p' "$out/run.txt" >> "$out/mem"
    its=$(sed -n 's/^iterations = //p' "$out/run.txt")
  done
  read -r sm s0 s1 <<< "$(stats "$out/setup")"
  read -r vm v0 v1 <<< "$(stats "$out/solve")"
  read -r mm _ _ <<< "$(stats "$out/mem")"
  [ -z "$base" ] && base=$vm
  printf "%5d %10s %8s (%s-%s) %8s (%s-%s) %8.2f %14.0f\n" "$p" "$its" "$sm" "$s0" "$s1" "$vm" "$v0" "$v1" \
    "$(awk -v a="$base" -v b="$vm" 'BEGIN { print a / b }')" "$(awk -v m="$mm" 'BEGIN { print m / 1e6 }')"
done
