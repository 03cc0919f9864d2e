# Two commands for a fresh Debian machine:
#   make demo   installs what is missing, builds, keys the bundled sample scene
#   make test   installs what is missing, builds both targets, runs every test
JOBS ?= $(shell nproc)

.PHONY: all bootstrap native native-release win32 test demo clean

all: native win32

bootstrap:
	bash scripts/bootstrap

win32: bootstrap
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

native: bootstrap
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

native-release: bootstrap
	cmake --preset native-release >/dev/null
	cmake --build --preset native-release -j $(JOBS)

test: win32 native
	ctest --preset native -j $(JOBS)

demo: native-release win32
	bash scripts/demo

clean:
	rm -rf build out
