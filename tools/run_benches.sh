#!/usr/bin/env bash
# Runs every benchmark binary of a build directory.
set -eu
# single-threaded reference libraries, so the comparisons are like for like
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
for b in "$1"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
