#!/usr/bin/env bash
# Runs ctest in every build directory given and fails when any of them fails.
set -u
status=0
for dir in "$@"; do
  echo "== ctest in $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
