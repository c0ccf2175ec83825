# SPDX-License-Identifier: MIT
# Ostrevan's build and its whole test pipeline, in one file.
#
#   make run     install what is missing, build the window and the sample server (preset run),
#                open the program
#   make test    install what is missing, build, run every test: the stages below, in this
#                order (.ci/run runs exactly this)
#
# The stages of `make test`; each is a target of its own that runs alone:
#   make format-check   the C++ sources against .clang-format
#   make dev-test       debug build (preset dev, warnings are errors) and every ctest suite
#   make asan-test      the same under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan)
#   make fuzz           a minute of libFuzzer (preset fuzz): the decoders and the exchange, Bohemia's
#                       binary rules, and the readers of outside text
#   make tidy           clang-tidy (.clang-tidy's checks) over src/ and tests/, in parallel over
#                       the dev build's compile database; any finding fails
#   make package-test   the Debian packages (preset package): validators, lintian, and as root
#                       their install, the installed programs asked for real, the service's
#                       systemd-analyze verify, and their removal
#   make windows-test   the Windows programs cross-built (preset windows), their tests under wine
#
# Other targets:
#   make build            the debug build alone
#   make bench            the benchmarks' tables of figures (preset bench), and docs/performance.md
#   make side-by-side     the exporter beside Prometheus's blackbox exporter: one table, one run
#   make package          build/package-deb/ostrevan_<version>_<arch>.deb and ostrevan-tools_...
#   make windows          build/windows/src/main/win32/ostrevan.exe and ostrevan-query.exe
#   make format           rewrite the C++ sources as .clang-format asks
#   make hooks            install the format check as this clone's pre-commit hook
#   make icon             resources/ostrevan.png (32 x 32, RGBA) from resources/ostrevan.svg
#   make screenshot       the real-window test's picture of the Linux window, for the README
#   make windows-screenshot   the same for the Windows window under wine
#
# Each target first installs the Debian packages of its groups (scripts/packages/GROUP.txt).
.PHONY: all build run test format-check dev-test asan-test fuzz tidy package package-test \
        windows windows-test bench side-by-side format hooks icon screenshot windows-screenshot

FUZZ_SECONDS ?= 60
# The readers of outside text that make fuzz runs beside the replies (fuzz/CMakeLists.txt), each
# for an eighth of FUZZ_SECONDS; the replies have the rest, a quarter of it for Bohemia's binary
# rules (the blob harness) and the remainder for the replies' harness.
FUZZ_READERS := address network range request seconds tags
FUZZ_READER_SECONDS = $(shell s=$$(( $(FUZZ_SECONDS) / 8 )); echo $$(( s > 0 ? s : 1 )))
FUZZ_REPLIES_SECONDS = $(shell \
    s=$$(( $(FUZZ_SECONDS) - $(words $(FUZZ_READERS)) * $(FUZZ_READER_SECONDS) )); \
    echo $$(( s > 1 ? s : 2 )))
FUZZ_BLOB_SECONDS = $(shell s=$$(( $(FUZZ_REPLIES_SECONDS) / 4 )); echo $$(( s > 0 ? s : 1 )))
FUZZ_REPLY_SECONDS = $(shell echo $$(( $(FUZZ_REPLIES_SECONDS) - $(FUZZ_BLOB_SECONDS) )))
TIDY_JOBS ?= $(shell nproc)
# What configuring the dev and asan presets needs: they build every program and every test.
DEV_GROUPS := build tools test window prometheus python
PACKAGE_BUILD := build/package-deb
WINDOWS_BUILD := build/windows

all: build

# Every stage's packages first, so that a machine lacking some learns all of them at once. The
# minute of fuzzing keeps one core busy: the package stage and clang-tidy run beside it, each
# stage's output kept together.
test:
	@scripts/deps.sh build tools test window prometheus python systemd fuzz tidy package windows
	$(MAKE) format-check
	$(MAKE) dev-test
	$(MAKE) asan-test
	$(MAKE) -j3 --output-sync=target fuzz package-test tidy
	$(MAKE) windows-test

build:
	@scripts/deps.sh $(DEV_GROUPS)
	cmake --preset dev
	cmake --build --preset dev

# The window and the sample server alone, with only the packages they need.
run:
	@scripts/deps.sh build run
	cmake --preset run
	cmake --build --preset run
	scripts/run.sh build/run

format-check:
	@scripts/deps.sh test
	scripts/check-format.sh

dev-test:
	@scripts/deps.sh $(DEV_GROUPS)
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev

asan-test:
	@scripts/deps.sh $(DEV_GROUPS)
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# One harness for SECONDS: $(call fuzz-run,HARNESS,SECONDS,OPTIONS,SEED FOLDERS,ADVICE). What a
# run learns stays in build/fuzz/corpus/HARNESS for the next run; a crash leaves its input in
# build/fuzz/artifacts/, and ADVICE says where it belongs with its fix.
define fuzz-run
	@build/fuzz/fuzz/ostrevan_fuzz_$(1) -max_total_time=$(2) $(3) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/$(1)- build/fuzz/corpus/$(1) $(4) \
	    >build/fuzz/$(1).log 2>&1 \
	  || { tail -n 60 build/fuzz/$(1).log; \
	       echo "fuzz: a failing input is in build/fuzz/artifacts/ ($(5))"; exit 1; }
	@echo "fuzz: $(1), $(2) s: $$(sed -n 's/^stat::\(number_of_executed_units\|peak_rss_mb\): *//p' \
	    build/fuzz/$(1).log | paste -sd ' ' | sed 's/ / runs, /; s/$$/ MB/')"

endef

# The replies are seeded from the reply corpus; the text readers from their tokens alone.
FUZZ_REPLY_OPTIONS := -max_len=8192 -dict=fuzz/reply.dict
FUZZ_REPLY_FIX := add it to tests/replies/
FUZZ_TEXT_OPTIONS := -max_len=1024 -dict=fuzz/text.dict
# A request's head, with the tokens of HTTP's own.
FUZZ_REQUEST_OPTIONS := -max_len=20000 -dict=fuzz/request.dict
FUZZ_TEXT_FIX := add it to the table of cases of its reader's tests
fuzz:
	@scripts/deps.sh build tools fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p build/fuzz/artifacts $(addprefix build/fuzz/corpus/,reply blob $(FUZZ_READERS))
	@echo "fuzz: $(FUZZ_SECONDS) s in all; the logs are build/fuzz/HARNESS.log"
	$(call fuzz-run,reply,$(FUZZ_REPLY_SECONDS),$(FUZZ_REPLY_OPTIONS),tests/replies,$(FUZZ_REPLY_FIX))
	$(call fuzz-run,blob,$(FUZZ_BLOB_SECONDS),$(FUZZ_REPLY_OPTIONS),tests/replies,$(FUZZ_REPLY_FIX))
	$(foreach reader,$(FUZZ_READERS),\
	    $(call fuzz-run,$(reader),$(FUZZ_READER_SECONDS),$(if $(filter request,$(reader)),\
	        $(FUZZ_REQUEST_OPTIONS),$(FUZZ_TEXT_OPTIONS)),,$(FUZZ_TEXT_FIX)))

# Over the dev build's compile database (its generated headers must exist, so it builds first),
# the project's own files only: what the build generates (moc, uic) lies under build/.
tidy:
	@scripts/deps.sh $(DEV_GROUPS) tidy
	cmake --preset dev
	cmake --build --preset dev
	@echo "tidy: clang-tidy on $(TIDY_JOBS) cores; its log is build/dev/tidy.log"
	@run-clang-tidy -p build/dev -j $(TIDY_JOBS) -quiet -header-filter='^$(CURDIR)/(src|tests|python)/' \
	    '^$(CURDIR)/(src|tests|python)/' >build/dev/tidy.raw 2>&1; status=$$?; \
	  sed 's/\x1b\[[0-9;]*m//g' build/dev/tidy.raw >build/dev/tidy.log; rm -f build/dev/tidy.raw; \
	  if [ $$status -ne 0 ]; then \
	    grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' build/dev/tidy.log | sort -u | grep . \
	      || tail -n 30 build/dev/tidy.log; \
	    echo "tidy: findings above (.clang-tidy says why each check is chosen)"; exit 1; fi
	@echo "tidy: no findings in $$(grep -c '^clang-tidy' build/dev/tidy.log) files"

package:
	@scripts/deps.sh build tools package
	packaging/build-deb.sh

package-test: package
	@scripts/deps.sh systemd prometheus
	packaging/tests/check-package.sh $(PACKAGE_BUILD) $(PACKAGE_BUILD)/ostrevan_*.deb \
	    $(PACKAGE_BUILD)/ostrevan-tools_*.deb $(PACKAGE_BUILD)/libostrevan0_*.deb \
	    $(PACKAGE_BUILD)/libostrevan-dev_*.deb
	packaging/tests/check-install.sh $(PACKAGE_BUILD)/ostrevan_*.deb \
	    $(PACKAGE_BUILD)/ostrevan-tools_*.deb
	packaging/tests/check-python-package.sh $(PACKAGE_BUILD) $(PACKAGE_BUILD)/python3-ostrevan_*.deb

windows:
	@scripts/deps.sh windows
	scripts/bzip2-windows.sh $(WINDOWS_BUILD)/bzip2
	scripts/unistring-windows.sh $(WINDOWS_BUILD)/unistring
	cmake --preset windows
	cmake --build --preset windows

windows-test: windows
	tests/wine/wine-session.sh $(WINDOWS_BUILD) ctest --preset windows

bench:
	@scripts/deps.sh build tools bench python
	cmake --preset bench
	cmake --build --preset bench
	bench/performance-page.sh machine build/bench/page
	build/bench/bench/ostrevan-bench --markdown build/bench/page/library.md
	build/bench/bench/ostrevan-cli-bench --markdown build/bench/page/cli.md
	build/bench/bench/ostrevan-exporter-bench --markdown build/bench/page/exporter.md
	PYTHONPATH=build/bench/python /usr/bin/python3 bench/python-bench.py \
	    build/bench/bench/ostrevan-stand-ins build/bench/src/cli/ostrevan-query \
	    --markdown build/bench/page/python.md
	bench/performance-page.sh page build/bench/page docs/performance.md

# Not a stage of make test: it needs the peer, Debian's prometheus-blackbox-exporter, installed.
side-by-side:
	@scripts/deps.sh build tools bench side-by-side
	cmake --preset bench
	cmake --build --preset bench --target ostrevan-side-by-side
	bench/side-by-side-blackbox.sh build/bench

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
