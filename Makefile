# Entry points for people and CI; CMake does the building, and
# scripts/install-deps.sh installs what each entry point needs.
JOBS ?= $(shell nproc)
export JOBS
# The builds' own make runs below this one; spare the directory lines.
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 300
ROUNDS ?= 5
PREFIX ?= /usr/local
TEST_BUILDS = release sanitize thread clang

.PHONY: all deps-build deps-test deps-fuzz build demo test $(addprefix test-,$(TEST_BUILDS)) bench fuzz \
        package install uninstall clean

all: build

deps-build:
	@scripts/install-deps.sh build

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

# Speed against cp, cat and split on a tmpfs.
bench: build
	bench/run.sh build/release $(ROUNDS)

# The scan fuzzer for FUZZ_SECONDS on all cores, growing fuzz/corpus.
fuzz: deps-fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

package: build
	cd build/release && umask 022 && cpack -G DEB

# CMake's manifest of the install is kept apart: cpack and the tests install
# too, and would replace it.
install: build
	cmake --install build/release --prefix $(PREFIX)
	cp -f build/release/install_manifest.txt build/release/make_install_manifest.txt

# Exactly the files the last install put under PREFIX.
uninstall:
	@scripts/uninstall.sh build/release/make_install_manifest.txt $(PREFIX)

clean:
	rm -rf build demo
