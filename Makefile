# The two commands of the README, and the few others.
#   make run    build and open the program
#   make test   build and run every test (plain and sanitizer builds)
# Further targets and test steps come from mk/*.mk.
.PHONY: all build run test test-extra format

# Package groups (scripts/packages/*.txt) that `make test` needs; mk/*.mk add to it.
TEST_DEPS := build test

all: build

-include mk/*.mk

build:
	@scripts/deps.sh build
	cmake --preset dev
	cmake --build --preset dev

run:
	@scripts/deps.sh build run
	cmake --preset dev
	cmake --build --preset dev
	scripts/run.sh build/dev

test:
	@scripts/deps.sh $(TEST_DEPS)
	scripts/check-format.sh
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	$(MAKE) test-extra

# Test steps beyond the two ctest runs; mk/*.mk add prerequisites.
test-extra:

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
