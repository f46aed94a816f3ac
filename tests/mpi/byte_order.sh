#!/usr/bin/env bash
# byte_order.sh SOLVER FOLDER: the folder's exchange files rewritten in the
# other byte order (as a machine of that order writes them) solve the same,
# to the last printed digit, on 1 and 3 ranks.
set -u
. "$(dirname "$0")/mpi_common.sh"
solver=$(realpath "$1")
folder=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/swapped"
cp "$folder/manifest.txt" "$tmp/swapped/"
for f in "$folder"/*.bin; do
  perl -e 'binmode STDIN; binmode STDOUT; local $/ = \8; print scalar reverse $_ while <STDIN>' \
    < "$f" > "$tmp/swapped/$(basename "$f")"
done
cmp -s "$folder/A1.bin" "$tmp/swapped/A1.bin" && fail "the copy was not swapped"
status=0
for np in 1 3; do
  run_mpi "$np" "$solver" "$folder" > "$tmp/native.txt" 2>&1 || fail "native folder on $np ranks: $(cat "$tmp/native.txt")"
  run_mpi "$np" "$solver" "$tmp/swapped" > "$tmp/swapped.txt" 2>&1 || fail "swapped folder on $np ranks: $(cat "$tmp/swapped.txt")"
  for name in iterations "relative residual" levels; do
    a=$(figure "$name" "$tmp/native.txt")
    b=$(figure "$name" "$tmp/swapped.txt")
    if [ -n "$a" ] && [ "$a" = "$b" ]; then
      echo "ok   $np ranks, $name: $a"
    else
      echo "FAIL $np ranks, $name: native $a, swapped $b"
      status=1
    fi
  done
done
exit $status
