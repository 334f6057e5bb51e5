# The two everyday commands: `make run` and `make test` (`./dev run` and
# `./dev test` where make is not installed yet). Both install what is missing
# (Debian packages) and build with CMake: `make run` what building and the
# README's quick start need (deps-run), `make test` what the tests need as
# well (deps).

JOBS ?= 2
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: run test deps deps-build deps-run build clean distclean

deps:
	@bash scripts/install-deps.sh

deps-build:
	@bash scripts/install-deps.sh --build

deps-run:
	@bash scripts/install-deps.sh --run

define build_release
cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
cmake --build $(RELEASE_DIR) -j $(JOBS)
endef

build: deps-build
	$(build_release)

# Builds, then starts the responder with the example configuration in examples/.
run: deps-run
	$(build_release)
	cd examples && exec ../$(RELEASE_DIR)/pelorin

# REQUIRE_YAML_SUITE=ON (as CI sets it) fails the YAML conformance test when
# ../shared/yaml-test-suite is missing, instead of skipping it.
REQUIRE_YAML_SUITE ?= OFF

# scripts/run-ctest.sh runs ctest, then says which tests were skipped and
# why, and fails when a test left a file in /tmp or in its TMPDIR, or a
# network namespace.
test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON \
	  -DPELORIN_REQUIRE_YAML_SUITE=$(REQUIRE_YAML_SUITE)
	cmake --build $(TEST_DIR) -j $(JOBS)
	bash scripts/run-ctest.sh $(TEST_DIR) -j $(JOBS)

# clean keeps build/cache: the macOS toolchain and libyaml of build-macos,
# which take minutes to fetch and build again. distclean removes it too.
clean:
	@[ ! -d build ] || find build -mindepth 1 -maxdepth 1 ! -name cache -exec rm -rf {} +
	@[ ! -d build/cache ] || echo "make clean: kept build/cache (make distclean removes it)"

distclean:
	rm -rf build

# Further targets; each wraps a script that owns its details.
.PHONY: bench fuzz test-sanitize test-libcxx test-arm64 test-posix test-newcomer coverage package abi-baseline

bench: deps
	bash bench/run.sh

fuzz: deps
	bash fuzz/run.sh

test-sanitize: deps
	bash scripts/test-sanitize.sh

test-libcxx: deps
	bash scripts/test-libcxx.sh

test-arm64: deps
	bash scripts/test-arm64.sh

# The README's two commands and its quick start, as they stand, on a
# throw-away minimal Debian 12 made with debootstrap in build/ (as root; it
# downloads about 360 packages from Debian's mirror; about 5 minutes).
test-newcomer:
	@bash scripts/install-deps.sh debootstrap
	bash scripts/test-newcomer.sh

# The whole suite on a build with only the portable (macOS) system calls.
test-posix: deps
	bash scripts/test-posix.sh

# The whole suite on a gcc --coverage build (build/coverage), then the share
# of the lines of src/ and client/ that ran, the responder's runs included.
coverage: deps
	bash scripts/coverage.sh

package: deps
	bash packaging/build-package.sh

# After a change of libpelorin's ABI made on purpose: writes abi/libpelorin.abi
# anew from the test build, which the lib.abi test compares with.
abi-baseline: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS) --target pelorin_lib
	bash lib/tests/abi-check.sh --update $(TEST_DIR)/lib/libpelorin.so.1 abi/libpelorin.abi include

# macOS programs for x86-64 and 64-bit Arm, cross-compiled with Zig and
# checked; the toolchain and libyaml are cached in build/cache
# (PELORIN_CACHE overrides it). dist makes the release archives in build/dist,
# the source archive of HEAD among them, and a Homebrew formula for it whose
# url is DIST_URL/pelorin-VERSION.tar.gz (by default the file in build/dist).
DIST_URL ?=
.PHONY: build-macos build-windows test-windows dist

build-macos: deps
	bash scripts/macos/build.sh

# The client side for Windows on x86-64 (pelorin-ask.exe, pelorin.dll and
# its libraries), cross-compiled with mingw-w64 into build/windows and
# checked as PE files; test-windows runs its tests under Wine (each in a Wine
# prefix of its own in its temp dir), against a Linux pelorin on loopback.
build-windows: deps-build
	bash scripts/windows/build.sh

test-windows: deps
	bash scripts/windows/test.sh

# git makes the source archive.
dist: deps-build
	@bash scripts/install-deps.sh --build git zip unzip
	DIST_URL='$(DIST_URL)' bash scripts/dist.sh
