#!/usr/bin/env bash
# bad_input.sh SOLVER GOOD_FOLDER: every fault of a table, made in a copy
# of a good folder, ends the run on every rank with a non-zero status and
# one message that names the file, within the time limit, writing nothing.
set -u
. "$(dirname "$0")/mpi_common.sh"
solver=$(realpath "$1")
good=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

manifest_value() {  # manifest_value RECORD WORD: the number after WORD in the record's line
  awk -v r="$1" -v w="$2" 'index($0, r) == 1 { for (i = 1; i < NF; ++i) if ($i == w) print $(i + 1) }' \
    "$w/manifest.txt"
}
put_double() {  # put_double FILE POSITION VALUE: one value of an exchange file, in place
  perl -e 'open(my $f, "+<", $ARGV[0]) or die; binmode $f; seek($f, 8 * $ARGV[1], 0);
           print $f pack("d", $ARGV[2]); close $f' "$@"
}
add_to_manifest() {  # add_to_manifest RECORD WORD DELTA: changes the number after WORD
  perl -pi -e 'BEGIN { ($r, $w, $d) = splice(@ARGV, 0, 3) }
               s/^(\Q$r\E(?:.* )?\Q$w\E) (\d+)(?= |$)/"$1 " . ($2 + $d)/e' "$1" "$2" "$3" "$w/manifest.txt"
}
n1() { manifest_value "level 1 " rows; }
nnz1() { manifest_value "level 1 " nonzeros; }
pairs() { awk '$1 == "prolongation" { s += $8 } END { print s }' "$w/manifest.txt"; }

# name | what is done to the copy $w | what the message must hold
cases=(
  "no_folder|w=\$w/none|none/manifest.txt: cannot read"
  "no_manifest|rm \$w/manifest.txt|manifest.txt: cannot read"
  "foreign_manifest|sed -i 1s/1\$/2/ \$w/manifest.txt|manifest.txt: line 1:"
  "huge_manifest|head -c 2000000 /dev/zero > \$w/manifest.txt|manifest.txt: longer than 1 MB"
  "rows_beyond_index|add_to_manifest 'level 1 ' rows 3000000000; add_to_manifest 'prolongation 1 ' rows 3000000000|index type allows"
  "manifest_shape|add_to_manifest 'prolongation 1 ' cols 1|manifest.txt: line"
  "manifest_nonzeros|add_to_manifest 'level 1 ' nonzeros 1|A1.bin:"
  "manifest_rows|add_to_manifest 'level 2 ' rows 1; add_to_manifest 'prolongation 1 ' cols 1; add_to_manifest 'prolongation 2 ' rows 1|A2.bin:"
  "manifest_pairs|add_to_manifest 'prolongation 1 ' nonzeros 1|P.bin:"
  "missing_matrix|rm \$w/A1.bin|A1.bin: cannot open"
  "missing_coarse_matrix|rm \$w/A3.bin|A3.bin: cannot open"
  "directory_as_matrix|rm \$w/A2.bin; mkdir \$w/A2.bin|A2.bin: not a regular file"
  "truncated_matrix|truncate -s -8 \$w/A1.bin|A1.bin:"
  "half_value_cut|truncate -s -4 \$w/A1.bin|A1.bin:"
  "foreign_matrix|put_double \$w/A1.bin 0 2.5|A1.bin: not an exchange file"
  "text_as_matrix|cp \$w/manifest.txt \$w/A2.bin|A2.bin: not an exchange file"
  "column_start|put_double \$w/A1.bin \$((1 + \$(n1))) 0|A1.bin: column start"
  "row_id_first_column|put_double \$w/A1.bin \$((2 + \$(n1))) 1e9|A1.bin: row ids of column 0"
  "row_id_last_column|put_double \$w/A1.bin \$((1 + \$(n1) + \$(nnz1))) -1|A1.bin: row ids of column \$((\$(n1) - 1))"
  "missing_stream|rm \$w/P.bin|P.bin: cannot open"
  "truncated_stream|truncate -s -16 \$w/P.bin|P.bin:"
  "stream_row_id|put_double \$w/P.bin \$((2 * \$(pairs) - 1)) 1e9|P.bin: row ids of column"
  "missing_counts|rm \$w/P_counts.bin|P_counts.bin: cannot open"
  "truncated_counts|truncate -s -8 \$w/P_counts.bin|P_counts.bin:"
  "count_sum|put_double \$w/P_counts.bin 2 1e3|P_counts.bin:"
  "count_not_whole|put_double \$w/P_counts.bin 3 1.5|P_counts.bin: count of column 1"
  "missing_rhs|rm \$w/b.bin|b.bin: cannot open"
  "empty_rhs|: > \$w/b.bin|b.bin: empty"
  "truncated_rhs|truncate -s -8 \$w/b.bin|b.bin:"
  "foreign_rhs|put_double \$w/b.bin 0 0|b.bin: not an exchange file"
)

# run_case NP DIR ARGS...: the solver on NP ranks from the empty folder DIR;
# DIR.status/ receives every rank's exit status (through a shell that
# always succeeds, so mpirun lets every rank finish) and the messages.
run_case() {
  local np=$1 dir=$2
  shift 2
  mkdir -p "$dir" "$dir.status"
  (cd "$dir" && run_mpi "$np" sh -c '"$0" "$@" > /dev/null 2>> "$PWD.status/err"; echo $? > "$PWD.status/rank.$OMPI_COMM_WORLD_RANK"' \
     "$solver" "$@")
}

# check_case NAME NP DIR EXPECT: every rank failed, one message holding EXPECT,
# nothing written into DIR.
check_case() {
  local name=$1 np=$2 dir=$3 expect=$4 st=$3.status problems=()
  local failed
  failed=$(cat "$st"/rank.* 2>/dev/null | grep -vc '^0$')
  [ "$failed" -eq "$np" ] || problems+=("$failed of $np ranks exited non-zero")
  [ "$(grep -c '^amg_mpi_solve: ' "$st/err")" -eq 1 ] || problems+=("not one message: $(cat "$st/err")")
  grep -qF -- "$expect" "$st/err" || problems+=("message lacks \"$expect\": $(cat "$st/err")")
  [ -z "$(ls -A "$dir")" ] || problems+=("files written: $(ls -A "$dir")")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name: $(cat "$st/err")"
  else
    echo "FAIL $name: ${problems[*]}"
    status=1
  fi
}

status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name action expect <<< "$c"
  w=$tmp/$name
  cp -r "$good" "$w"
  rm -f "$w/octave_solve.txt"
  eval "$action"
  expect=$(eval echo "\"$expect\"")
  before=$(find "$tmp/$name" -printf '%P %s %T@\n' 2>/dev/null | sort)
  run_case 4 "$tmp/cwd.$name" "$w"
  check_case "$name" 4 "$tmp/cwd.$name" "$expect"
  [ "$before" = "$(find "$tmp/$name" -printf '%P %s %T@\n' 2>/dev/null | sort)" ] || {
    echo "FAIL $name: the folder changed"
    status=1
  }
done

# Arguments that are not a folder, a tolerance and an iteration limit.
run_case 2 "$tmp/args1" ; check_case "no arguments" 2 "$tmp/args1" "usage:"
run_case 2 "$tmp/args2" "$good" abc; check_case "tol abc" 2 "$tmp/args2" "tol must be"
run_case 2 "$tmp/args3" "$good" 1e-8 0; check_case "maxit 0" 2 "$tmp/args3" "maxit must be"
run_case 2 "$tmp/args4" "$good" 1e-8 10 extra; check_case "four arguments" 2 "$tmp/args4" "usage:"

# What a job script sees: mpirun's own status is not 0 (124: the time limit).
for f in missing_matrix row_id_last_column; do
  run_mpi 3 "$solver" "$tmp/$f" > /dev/null 2>&1
  s=$?
  if [ $s -ne 0 ] && [ $s -ne 124 ]; then
    echo "ok   mpirun status $s for $f"
  else
    echo "FAIL mpirun status $s for $f"
    status=1
  fi
done
exit $status
