# Builds the three flavours over CMake and runs every test layer through ctest.
#   make        the plug-ins of build/x64, build/x86 and build/octave
#   make test   installs what is missing, builds, runs all tests (and the sanitizer builds)
#   make demo   the octave flavour, the AMG example in octave-cli, hypre beside it
#   make bench  the benchmarks
#   make pkg    the Octave package tarball in build/pkg
#   make fuzz   a long run of random calls against every plug-in (sanitizer build)
#   make mpi    build/mpi/amg_mpi_solve, the MPI solver of exported hierarchies (PETSc)
JOBS ?= $(shell nproc)
CMAKE_DIRS := build/cmake-x64 build/cmake-x86 build/cmake-octave
.PHONY: all x64 x86 octave asan tsan mpi test deps bench-deps demo bench pkg fuzz clean

all: x64 x86 octave

build/cmake-%/CMakeCache.txt:
	cmake -S . -B build/cmake-$* -DFLAVOUR=$* >/dev/null

x64 x86 octave: %: build/cmake-%/CMakeCache.txt
	cmake --build build/cmake-$* -j $(JOBS)

build/cmake-asan/CMakeCache.txt:
	cmake -S . -B build/cmake-asan -DFLAVOUR=x64 -DSANITIZE=ON -DPLUGIN_OUT=$(CURDIR)/build/asan >/dev/null

asan: build/cmake-asan/CMakeCache.txt
	cmake --build build/cmake-asan -j $(JOBS)

# The kernel tests under the thread sanitizer.
build/cmake-tsan/CMakeCache.txt:
	cmake -S . -B build/cmake-tsan -DFLAVOUR=x64 -DTSAN=ON -DPLUGIN_OUT=$(CURDIR)/build/tsan >/dev/null

tsan: build/cmake-tsan/CMakeCache.txt
	cmake --build build/cmake-tsan -j $(JOBS) --target kernel_tests

# The MPI solver; its tests build their hierarchies with the octave flavour.
build/cmake-mpi/CMakeCache.txt:
	cmake -S mpi -B build/cmake-mpi -DSOLVER_OUT=$(CURDIR)/build/mpi -DPLUGIN_DIR=$(CURDIR)/build/octave >/dev/null

mpi: build/cmake-mpi/CMakeCache.txt
	cmake --build build/cmake-mpi -j $(JOBS)

deps:
	bash tools/install_deps.sh test

bench-deps:
	bash tools/install_deps.sh bench

test: deps
	$(MAKE) all asan tsan mpi
	bash tools/run_tests.sh build/cmake-x64 build/cmake-x86 build/cmake-asan build/cmake-tsan build/cmake-octave build/cmake-mpi

# The AMG demo, and beside it hypre's BoomerAMG on the matrix the demo writes.
demo: deps bench-deps octave build/hypre/hypre_compare
	octave-cli --no-init-file --no-window-system --quiet examples/amg_demo.m

build/hypre/hypre_compare: bench/hypre_compare/hypre_compare.cpp
	mkdir -p build/hypre
	mpicxx -O2 -std=c++17 -DOMPI_SKIP_MPICXX -isystem /usr/include/hypre $< -o $@ -lHYPRE

bench: bench-deps
	cmake -S . -B build/cmake-bench -DFLAVOUR=x64 -DBENCH=ON -DPLUGIN_OUT=$(CURDIR)/build/bench >/dev/null
	cmake --build build/cmake-bench -j $(JOBS)
	bash tools/run_benches.sh build/cmake-bench

FUZZ_CALLS ?= 1000000
fuzz: deps asan
	cd build/cmake-asan && ./fuzz_plugins $(CURDIR)/build/asan .mexa64 \
	  "$$(ls $(CURDIR)/build/asan | sed -n 's/\.mexa64$$//p' | paste -sd,)" $(FUZZ_CALLS) $$(date +%s)

pkg:
	bash tools/make_pkg.sh build/pkg

clean:
	rm -rf build
