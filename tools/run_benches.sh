#!/usr/bin/env bash
# Runs every benchmark binary of a build directory.
set -eu
for b in "$1"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
