#!/usr/bin/env bash
# folder_variants.sh SOLVER FOLDER: folders that differ from what the Octave
# exporter writes but are valid: vector files with the 32-bit header, no
# smoother lines (the solver picks its own), and an iteration limit too
# small (the figures are printed, the status is 2).
set -u
. "$(dirname "$0")/mpi_common.sh"
solver=$(realpath "$1")
folder=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
report() {  # report OK TEXT
  if [ "$1" = 1 ]; then echo "ok   $2"; else echo "FAIL $2"; status=1; fi
}
run_mpi 2 "$solver" "$folder" > "$tmp/base.txt" 2>&1
its=$(figure iterations "$tmp/base.txt")
res=$(figure "relative residual" "$tmp/base.txt")

# The vector files without the header value 2.01 (as a 32-bit writer makes them).
cp -r "$folder" "$tmp/v32"
for f in P_counts.bin b.bin; do
  head -c 8 "$folder/$f" > "$tmp/v32/$f"
  tail -c +17 "$folder/$f" >> "$tmp/v32/$f"
done
run_mpi 2 "$solver" "$tmp/v32" > "$tmp/v32.txt" 2>&1
report "$([ "$(figure iterations "$tmp/v32.txt")" = "$its" ] && [ "$(figure "relative residual" "$tmp/v32.txt")" = "$res" ] && echo 1)" \
  "32-bit vector headers: $(figure iterations "$tmp/v32.txt") iterations, $(figure "relative residual" "$tmp/v32.txt") (as given: $its, $res)"

# No smoother lines: Chebyshev of degree 3 on an estimated interval.
cp -r "$folder" "$tmp/nosmoother"
sed -i '/^smoother /d' "$tmp/nosmoother/manifest.txt"
run_mpi 2 "$solver" "$tmp/nosmoother" > "$tmp/nosmoother.txt" 2>&1
s=$?
n=$(figure iterations "$tmp/nosmoother.txt")
report "$([ $s -eq 0 ] && [ -n "$n" ] && [ "$n" -le $((2 * its)) ] && echo 1)" \
  "no smoother lines: status $s, $n iterations (with them: $its)"

# Too few iterations allowed.
run_mpi 2 "$solver" "$folder" 1e-8 2 > "$tmp/few.txt" 2> "$tmp/few.err"
s=$?
report "$([ $s -eq 2 ] && [ "$(figure iterations "$tmp/few.txt")" = 2 ] && grep -q "no convergence" "$tmp/few.err" && echo 1)" \
  "maxit 2: status $s, $(figure iterations "$tmp/few.txt") iterations, $(cat "$tmp/few.err" | head -1)"
exit $status
