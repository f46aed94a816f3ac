#!/usr/bin/env bash
# Plug-in files copied with the stand-in host libraries into an empty folder
# load and answer with no environment at all (no run path to follow, no
# LD_LIBRARY_PATH):
#   empty_folder_test.sh SUFFIX PROBE LIBMX LIBMEX LIBMAT PLUGIN_FILE...
set -eu
suffix=$1 probe=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$probe" "$1" "$2" "$3" "$dir/"
shift 3
names=()
for f in "$@"; do
  cp "$f" "$dir/"
  names+=("$(basename "$f")")
done
cd "$dir"
env -i "./$(basename "$probe")" "diagonal_fit$suffix" "${names[@]}"
