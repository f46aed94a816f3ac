# Builds the three flavours over CMake and runs every test layer through ctest.
#   make        the plug-ins of build/x64, build/x86 and build/octave
#   make test   installs what is missing, builds, runs all tests (and a sanitizer build)
#   make demo   the octave flavour and the example in octave-cli
#   make bench  the benchmarks
#   make pkg    the Octave package tarball in build/pkg
JOBS ?= $(shell nproc)
CMAKE_DIRS := build/cmake-x64 build/cmake-x86 build/cmake-octave
.PHONY: all x64 x86 octave asan test deps bench-deps demo bench pkg clean

all: x64 x86 octave

build/cmake-%/CMakeCache.txt:
	cmake -S . -B build/cmake-$* -DFLAVOUR=$* >/dev/null

x64 x86 octave: %: build/cmake-%/CMakeCache.txt
	cmake --build build/cmake-$* -j $(JOBS)

build/cmake-asan/CMakeCache.txt:
	cmake -S . -B build/cmake-asan -DFLAVOUR=x64 -DSANITIZE=ON -DPLUGIN_OUT=$(CURDIR)/build/asan >/dev/null

asan: build/cmake-asan/CMakeCache.txt
	cmake --build build/cmake-asan -j $(JOBS)

deps:
	bash tools/install_deps.sh test

bench-deps:
	bash tools/install_deps.sh bench

test: deps
	$(MAKE) all asan
	bash tools/run_tests.sh build/cmake-x64 build/cmake-x86 build/cmake-asan build/cmake-octave

demo: deps octave
	octave-cli --no-init-file --no-window-system --quiet examples/demo.m

bench: bench-deps
	cmake -S . -B build/cmake-bench -DFLAVOUR=x64 -DBENCH=ON -DPLUGIN_OUT=$(CURDIR)/build/bench >/dev/null
	cmake --build build/cmake-bench -j $(JOBS)
	bash tools/run_benches.sh build/cmake-bench

pkg:
	bash tools/make_pkg.sh build/pkg

clean:
	rm -rf build
