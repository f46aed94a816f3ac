#!/usr/bin/env bash
# Installs the Debian packages a group of commands needs, when missing.
#   install_deps.sh test    what building and testing need
#   install_deps.sh bench   that, and what the benchmarks compare against
set -euo pipefail
pkgs=(cmake make g++ g++-multilib libgtest-dev binutils octave octave-dev petsc-dev openmpi-bin pkg-config)
if [ "${1:-test}" = bench ]; then
  pkgs+=(libbenchmark-dev liblapack-dev libhypre-dev mpi-default-dev openmpi-bin)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
