# Front door: `make run` builds the program alone and starts it at the
# terminal, `make test` builds everything and runs the whole test suite.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all build run test deps platform-deps clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target vantrel -j $(JOBS)
	$(BUILD)/vantrel

# The Python companions' tests need numpy, matplotlib, pytest and mypy; where they
# cannot be installed (no root, no network) those tests report themselves
# skipped.
test: build
	-@$(MAKE) --no-print-directory tools
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Debian packages the build and the tests need (run as root, or with sudo).
deps:
	apt-get install -y --no-install-recommends g++ gfortran cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev

# What the other platforms' builds need (docs/platforms.md): clang (and
# its libFuzzer runtime), the aarch64 cross compiler, qemu to run its
# programs, and GoogleTest's sources to build for the target.
platform-deps:
	@command -v clang++ >/dev/null && command -v aarch64-linux-gnu-g++ >/dev/null && \
	  command -v qemu-aarch64 >/dev/null && test -d /usr/src/googletest || \
	  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
	      clang libclang-rt-dev g++-aarch64-linux-gnu qemu-user googletest; }

clean:
	rm -rf $(BUILD)

# Python companions (python/, tools/): Debian's numpy, matplotlib and pytest
# for /usr/bin/python3, venv, pip and setuptools to install the package,
# mypy to check its type hints, and mpmath (with gmpy2, its fast backend) for
# tools/phi_reference.py's high-precision values of Phi.
.PHONY: tools
tools:
	@/usr/bin/python3 -c 'import numpy, matplotlib, pytest, venv, ensurepip, setuptools, wheel, mypy, mpmath, gmpy2' 2>/dev/null || \
	  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
	      python3-numpy python3-matplotlib python3-pytest python3-venv python3-pip python3-setuptools python3-wheel mypy \
	      python3-mpmath python3-gmpy2; }

# Fuzzing (clang's libFuzzer): targets and corpora live in tests/fuzz.
-include tests/fuzz/fuzz.mk
