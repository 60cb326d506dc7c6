# The two commands of the README, and a few more for developers.
#   make test    install what is missing, build, run the whole suite
#   make demo    build and show the package, the channel and a dry run at work
#   make bench   build and run the benchmarks
#   make install install the library, headers, vrnuser.pc, the CMake package
#                and the tools with their bash completion (PREFIX=DIR to install
#                elsewhere than /usr/local),
#                then run ldconfig, or say how programs find the library
BUILD ?= build
SANITIZE ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?=
# Make's own "Entering directory" lines say nothing to a reader of the build.
MAKEFLAGS += --no-print-directory

.PHONY: all bootstrap configure build test demo bench install fuzz clean

all: build

# `make` and `make install` ask only for what building and running the
# library needs; the tests, the demo, the benchmarks and fuzzing for what
# they add as well.
BOOTSTRAP_PART = $(if $(filter test demo bench fuzz,$(MAKECMDGOALS)),all,library)
bootstrap:
	@scripts/bootstrap $(BOOTSTRAP_PART)

configure: bootstrap
	@cmake -S . -B $(BUILD) -DSANITIZE=$(SANITIZE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

demo: build
	@scripts/demo $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

# Each fuzz target for FUZZ_SECONDS, from its seeds (fuzz/corpus/NAME) in a
# scratch copy; a crash stops with the fuzzer's report and the input saved.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 30
fuzz: bootstrap
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVRN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: build
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	@rm -rf $(BUILD)
