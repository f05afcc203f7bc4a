# Entry points for people and CI; CMake does the building.
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test test-release test-sanitize bench fuzz package install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: build
	scripts/demo.sh build/release

test: test-release test-sanitize

test-release: build
	ctest --preset release -j $(JOBS)

test-sanitize: deps
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Speed against cp, cat and split on a tmpfs; ROUNDS=5 by default.
bench: build
	bench/run.sh build/release $(or $(ROUNDS),5)

# The scan fuzzer for FUZZ_SECONDS (300 by default), growing fuzz/corpus.
fuzz: deps
	fuzz/run.sh $(or $(FUZZ_SECONDS),300)

package: build
	cd build/release && cpack -G DEB

PREFIX ?= /usr/local
install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build demo
