# Entry points for people and CI; CMake does the building, and
# scripts/install-deps.sh installs what each entry point needs (through
# apt-get where there is one; elsewhere it checks and names what is missing).
#   JOBS     parallel jobs of every build and test run (default: all CPUs)
#   PREFIX   where make install puts the program (default /usr/local)
#   DESTDIR  a staging root make install writes below, as packagers use it:
#            the files go to $(DESTDIR)$(PREFIX), and make uninstall takes the
#            same DESTDIR and PREFIX
JOBS ?= $(shell nproc)
export JOBS
# The builds' own make runs below this one; spare the directory lines.
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 300
ROUNDS ?= 5
# Seconds the benchmark waits before every timed run, and the CPU of its
# one-CPU runs: empty for the first CPU this make may run on (see
# bench/run.sh, which refuses one outside those).
PAUSE ?= 4
CPU ?=
PREFIX ?= /usr/local
DESTDIR ?=
TEST_BUILDS = release sanitize thread clang static static-arm64

.PHONY: all deps-build deps-package deps-cross deps-test deps-fuzz build static demo test $(addprefix test-,$(TEST_BUILDS)) \
        bench fuzz package package-arm64 release install uninstall clean

all: build

deps-build:
	@scripts/install-deps.sh build

# dpkg's tools, which the package and the release tarballs need and a build
# does not.
deps-package:
	@scripts/install-deps.sh build package

deps-cross:
	@scripts/install-deps.sh build package cross

deps-test:
	@scripts/install-deps.sh build test

deps-fuzz:
	@scripts/install-deps.sh build fuzz

# The program, the archive generator and the benchmark tools; no tests, so
# GoogleTest is not needed.
build: deps-build
	cmake --preset release -DSOUNDPEEL_TESTS=OFF >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: build
	scripts/demo.sh build/release

# Every test build in turn, ending with one line that sums them up.
test: deps-test
	scripts/test-builds.sh $(TEST_BUILDS)

$(addprefix test-,$(TEST_BUILDS)): deps-test
	scripts/test-builds.sh $(@:test-%=%)

# Speed against cp, cat and split on a tmpfs: its report and chart.
bench: build
	PAUSE='$(PAUSE)' CPU='$(CPU)' bench/run.sh build/release $(ROUNDS)

# The scan fuzzer for FUZZ_SECONDS on all cores, growing fuzz/corpus.
fuzz: deps-fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

package: deps-package build
	cd build/release && umask 022 && cpack -G DEB

# The same package for arm64, from the cross build, in build/arm64.
package-arm64: deps-cross
	cmake -S . -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
	      -DSOUNDPEEL_TESTS=OFF >/dev/null
	cmake --build build/arm64 -j $(JOBS) --target soundpeel soundpeel_docs
	cd build/arm64 && umask 022 && cpack -G DEB

# The static programs of x86-64 and arm64, each in a tarball with its manual
# page, README and LICENSE, and SHA256SUMS, alone in build/dist; their builds
# are in build/release-trees.
release: deps-cross
	scripts/release.sh build/dist

# The list of the files installed is kept with them, in
# $(PREFIX)/share/soundpeel, for make uninstall.
install: build
	scripts/install.sh build/release '$(PREFIX)' '$(DESTDIR)'

# Exactly the files an install with the same PREFIX and DESTDIR made, read
# from the list it kept there: after make clean too.
uninstall:
	@scripts/uninstall.sh '$(PREFIX)' '$(DESTDIR)'

clean:
	rm -rf build demo
