# Two commands for a fresh Debian machine:
#   make demo   installs what is missing, builds, keys the generated sample scene
#   make test   installs what is missing, builds both targets, runs every test, then the
#               whole native suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
#               the stage and reference tests with the SIMD kernels off (make plain),
#               then each fuzz target for 60 s (make fuzz-smoke)
JOBS ?= $(shell nproc)

.PHONY: all bootstrap cli native native-release native-plain plain win32 sanitize fuzz fuzz-smoke test demo clean

all: native win32

bootstrap:
	bash scripts/bootstrap

# Just the Linux command, without MinGW and Wine: build/native-release/cli/mokurina.
cli:
	bash scripts/bootstrap --cli
	cmake --preset native-release >/dev/null
	cmake --build --preset native-release -j $(JOBS) --target mokurina
	@echo "built build/native-release/cli/mokurina"

win32: bootstrap
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

native: bootstrap
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

native-release: bootstrap
	cmake --preset native-release >/dev/null
	cmake --build --preset native-release -j $(JOBS)

# The plain kernels only (engine/simd.h), and the tests that hold stages and host
# conversion to their references: the SIMD paths must not be the only ones that work.
PLAIN_TESTS = keying_stages mask_stages pipeline host
native-plain: bootstrap
	cmake --preset native-plain >/dev/null
	cmake --build --preset native-plain -j $(JOBS)

plain: native-plain
	for t in $(PLAIN_TESTS); do build/native-plain/tests/test_$$t --gtest_brief=1 || exit 1; done

sanitize: bootstrap
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS on its seed corpus; new inputs go to build/fuzz/corpus.
# FUZZ_TOLERATE and FUZZ_IN_RANGE set known, reported faults aside (see fuzz/README.md);
# empty them once those are mended.
FUZZ_SECONDS ?= 60
FUZZ_TOLERATE ?= slow-reference-rounding
FUZZ_IN_RANGE ?=
fuzz-smoke: fuzz
	MOKURINA_FUZZ_TOLERATE=$(FUZZ_TOLERATE) MOKURINA_FUZZ_IN_RANGE=$(FUZZ_IN_RANGE) \
	  bash fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

test: win32 native sanitize
	ctest --preset native -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	$(MAKE) plain
	$(MAKE) fuzz-smoke

demo: native-release win32
	bash scripts/demo

clean:
	rm -rf build out
