# Shared by the MPI solver's test scripts: mpirun with the flags a test
# machine needs (root in containers; fewer cores than ranks on small CI
# machines), and the reading of the solver's "name = value" lines.
mpi_flags=(--oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi_flags+=(--allow-run-as-root)

# run_mpi NP COMMAND ARGS...: mpirun, with a time limit so a hang fails.
run_mpi() {
  local np=$1
  shift
  timeout 120 mpirun "${mpi_flags[@]}" -np "$np" "$@"
}

# figure NAME FILE: the value of the line "NAME = value" of FILE.
figure() {
  sed -n "s/^$1 = //p" "$2" | head -n 1
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
