# SPDX-License-Identifier: MIT
# Ostrevan's build and its whole test pipeline, in one file.
#
#   make run     install what is missing, build, open the program
#   make test    install what is missing, build, run every test: the stages below, in this
#                order (.ci/run runs exactly this)
#
# The stages of `make test`; each is a target of its own that runs alone:
#   make format-check   the C++ sources against .clang-format
#   make dev-test       debug build (preset dev, warnings are errors) and every ctest suite
#   make asan-test      the same under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan)
#   make fuzz           a minute of libFuzzer over the decoders and the exchange (preset fuzz)
#   make package-test   the Debian packages (preset package): validators, lintian, and as root
#                       their install, the installed programs asked for real, the service's
#                       systemd-analyze verify, and their removal
#   make windows-test   the Windows programs cross-built (preset windows), their tests under wine
#
# Other targets:
#   make build            the debug build alone
#   make bench            the benchmarks' tables of figures (preset bench)
#   make package          build/package-deb/ostrevan_<version>_<arch>.deb and ostrevan-tools_...
#   make windows          build/windows/src/main/win32/ostrevan.exe and ostrevan-query.exe
#   make format           rewrite the C++ sources as .clang-format asks
#   make hooks            install the format check as this clone's pre-commit hook
#   make icon             resources/ostrevan.png (32 x 32, RGBA) from resources/ostrevan.svg
#   make screenshot       the real-window test's picture of the Linux window, for the README
#   make windows-screenshot   the same for the Windows window under wine
#
# Each target first installs the Debian packages of its groups (scripts/packages/GROUP.txt).
.PHONY: all build run test format-check dev-test asan-test fuzz package package-test windows \
        windows-test bench format hooks icon screenshot windows-screenshot

FUZZ_SECONDS ?= 60
PACKAGE_BUILD := build/package-deb
WINDOWS_BUILD := build/windows

all: build

# Every stage's packages first, so that a machine lacking some learns all of them at once. The
# minute of fuzzing keeps one core busy: the package stage runs beside it, each stage's output
# kept together.
test:
	@scripts/deps.sh build test window monitoring fuzz package windows
	$(MAKE) format-check
	$(MAKE) dev-test
	$(MAKE) asan-test
	$(MAKE) -j2 --output-sync=target fuzz package-test
	$(MAKE) windows-test

build:
	@scripts/deps.sh build monitoring
	cmake --preset dev
	cmake --build --preset dev

run: build
	@scripts/deps.sh run
	scripts/run.sh build/dev

format-check:
	@scripts/deps.sh test
	scripts/check-format.sh

dev-test:
	@scripts/deps.sh build test window monitoring
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev

asan-test:
	@scripts/deps.sh build test window monitoring
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# Seeded from the reply corpus; what the run learns stays in build/fuzz/corpus for the next run.
# A crash leaves its input in build/fuzz/artifacts/: it belongs in tests/replies/ with its fix.
fuzz:
	@scripts/deps.sh build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p build/fuzz/corpus build/fuzz/artifacts
	@echo "fuzz: running for $(FUZZ_SECONDS) s; its log is build/fuzz/fuzz.log"
	@build/fuzz/fuzz/ostrevan_fuzz_reply -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	    -dict=fuzz/reply.dict -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
	    build/fuzz/corpus tests/replies >build/fuzz/fuzz.log 2>&1 \
	  || { tail -n 60 build/fuzz/fuzz.log; \
	       echo "fuzz: a failing input is in build/fuzz/artifacts/ (add it to tests/replies/)"; exit 1; }
	@grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' build/fuzz/fuzz.log

package:
	@scripts/deps.sh build monitoring package
	packaging/build-deb.sh

package-test: package
	packaging/tests/check-package.sh $(PACKAGE_BUILD) $(PACKAGE_BUILD)/ostrevan_*.deb \
	    $(PACKAGE_BUILD)/ostrevan-tools_*.deb
	packaging/tests/check-install.sh $(PACKAGE_BUILD)/ostrevan_*.deb \
	    $(PACKAGE_BUILD)/ostrevan-tools_*.deb

windows:
	@scripts/deps.sh windows
	scripts/bzip2-windows.sh $(WINDOWS_BUILD)/bzip2
	cmake --preset windows
	cmake --build --preset windows

windows-test: windows
	tests/wine/wine-session.sh $(WINDOWS_BUILD) ctest --preset windows

bench:
	@scripts/deps.sh build bench monitoring
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/ostrevan-bench
	build/bench/bench/ostrevan-cli-bench
	build/bench/bench/ostrevan-exporter-bench

format:
	@scripts/deps.sh test
	clang-format -i $$(git ls-files '*.cpp' '*.h')

hooks:
	scripts/install-hooks.sh

icon:
	@scripts/deps.sh window
	rsvg-convert --width 32 --height 32 resources/ostrevan.svg --output resources/ostrevan.png

screenshot: build
	@scripts/deps.sh test window
	ctest --preset dev -R ostrevan_real_window_tests
	cp build/dev/tests/window/real-window.png docs/screenshot-linux.png

windows-screenshot: windows
	tests/wine/wine-session.sh $(WINDOWS_BUILD) ctest --preset windows -R RealWindow
	cp $(WINDOWS_BUILD)/tests/wine/window-test/screenshot.png docs/screenshot-windows.png
