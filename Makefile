# The two commands of the README, and the few others.
#   make run    build and open the program
#   make test   build and run every test (plain and sanitizer builds)
.PHONY: all build run test format

all: build

build:
	@scripts/deps.sh build
	cmake --preset dev
	cmake --build --preset dev

run:
	@scripts/deps.sh run
	cmake --preset dev
	cmake --build --preset dev
	scripts/run.sh build/dev

test:
	@scripts/deps.sh test
	scripts/check-format.sh
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
