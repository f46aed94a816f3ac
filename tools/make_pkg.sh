#!/usr/bin/env bash
# Makes the Octave package tarball of the plug-ins:
#   tools/make_pkg.sh OUTDIR      -> OUTDIR/amgsetup-VERSION.tar.gz
# The package holds the help files (inst/), the solver's script functions
# (inst/, their helpers in inst/private), the sources of every plug-in
# whose gateway exists, and a src/Makefile that builds them with
# mkoctfile --mex when "pkg install" runs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/pkg}
name=amgsetup
version=1.0.0
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pk=$stage/$name
mkdir -p "$pk/inst" "$pk/src"

plugins=()
for gw in "$root"/gateways/*.cpp; do
  plugins+=("$(basename "$gw" .cpp)")
done

# Sources: the gateways and the header-only kernels they include.
for d in gateways common interpolation coarsening transforms secular reductions exchange galerkin krylov; do
  if [ -d "$root/$d" ]; then
    mkdir -p "$pk/src/$d"
    find "$root/$d" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
      -exec cp {} "$pk/src/$d/" \;
  fi
done

# Help files of the plug-ins that are in the package.
for p in "${plugins[@]}"; do
  [ -f "$root/mfiles/$p.m" ] && cp "$root/mfiles/$p.m" "$pk/inst/"
done

# The solver's script functions, their helpers in inst/private.
solver=()
if [ -d "$root/solver" ]; then
  for f in "$root"/solver/*.m; do
    cp "$f" "$pk/inst/"
    solver+=("$(basename "$f" .m)")
  done
  if [ -d "$root/solver/private" ]; then
    mkdir -p "$pk/inst/private"
    cp "$root"/solver/private/*.m "$pk/inst/private/"
  fi
fi

cat > "$pk/src/Makefile" <<'MAKE'
# Builds every plug-in of gateways/ with Octave's mkoctfile. Octave's help
# reads a plug-in's help from NAME.m beside it, so the help files of inst/
# also go to the architecture folder where the plug-ins are installed.
MKOCTFILE ?= mkoctfile
PLUGINS := $(patsubst gateways/%.cpp,%.mex,$(wildcard gateways/*.cpp))
ARCH := $(shell $(MKOCTFILE) -p CANONICAL_HOST_TYPE)-$(shell $(MKOCTFILE) -p API_VERSION)
HELP := $(patsubst %.mex,../inst/$(ARCH)/%.m,$(PLUGINS))
HEADERS := $(wildcard common/*.hpp */*.hpp)

all: $(PLUGINS) $(HELP)

%.mex: gateways/%.cpp common/mex_version.cpp $(HEADERS)
	CXXFLAGS="-O2 -std=c++17 -ffp-contract=off" $(MKOCTFILE) --mex -DHOST_REAL_MEX -I. \
	  gateways/$*.cpp common/mex_version.cpp -o $@

../inst/$(ARCH)/%.m: ../inst/%.m
	mkdir -p ../inst/$(ARCH)
	cp $< $@

clean:
	rm -f *.mex *.o

.PHONY: all clean
MAKE

cat > "$pk/DESCRIPTION" <<DESC
Name: $name
Version: $version
Date: $(date +%Y-%m-%d)
Author: The AMG setup plug-ins developers
Maintainer: The AMG setup plug-ins developers
Title: Setup-phase plug-ins for algebraic multigrid
Description: Compiled functions for building algebraic multigrid hierarchies:
 coarse-point selection by a priority heap, energy-minimising interpolation
 on fixed or greedily grown patterns through local inverse-Cholesky solves,
 weak-link pruning, a diagonal least-squares smoother, an arrowhead
 eigenvalue solver, sparse reductions, and binary exchange files for
 outside programs. An algebraic multigrid solver over them: amg_setup,
 amg_solve, amg_precond, amg_info, amg_export.
Depends: octave (>= 6.1.0)
BuildRequires: make, g++
License: BSD-3-Clause
DESC

# The project's licence.
cp "$root/LICENSE" "$pk/COPYING"

# INDEX: every function of the package under its category.
category() {
  case $1 in
    prolong_fixed|prolong_grow|local_inverse_sum|gram_pattern|constraint_multipliers) echo "Interpolation" ;;
    cpoint_select|coarse_points) echo "Coarsening" ;;
    prune_links|diagonal_fit|strength_graph) echo "Sparse transforms" ;;
    secular_roots) echo "Eigenvalues" ;;
    strong_peak|col_dots) echo "Sparse reductions" ;;
    galerkin_product) echo "Coarse operators" ;;
    jacobi_cg) echo "Linear solvers" ;;
    *) echo "Exchange files" ;;
  esac
}
{
  echo "$name >> Setup-phase plug-ins for algebraic multigrid"
  if [ ${#solver[@]} -gt 0 ]; then
    echo "Solver"
    echo " ${solver[*]}"
  fi
  for c in "Interpolation" "Coarsening" "Sparse transforms" "Eigenvalues" "Sparse reductions" "Coarse operators" "Linear solvers" "Exchange files"; do
    list=()
    for p in "${plugins[@]}"; do
      [ "$(category "$p")" = "$c" ] && list+=("$p")
    done
    if [ ${#list[@]} -gt 0 ]; then
      echo "$c"
      echo " ${list[*]}"
    fi
  done
} > "$pk/INDEX"

tarball=$out/$name-$version.tar.gz
tar -C "$stage" -czf "$tarball" "$name"
echo "$tarball (${#plugins[@]} plug-ins: ${plugins[*]}; solver: ${solver[*]})"
