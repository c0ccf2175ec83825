# The benchmark and the fuzzer.
#   make bench   build the release build and print the benchmarks' tables of figures (the
#                library and the window, then the command line)
#   make fuzz    build the fuzz target with clang and run it for FUZZ_SECONDS (part of `make test`)
.PHONY: bench fuzz

TEST_DEPS += fuzz

FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60

bench:
	@scripts/deps.sh build
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/ostrevan-bench
	build/bench/bench/ostrevan-cli-bench

# Seeded from the reply corpus; what the run learns stays in $(FUZZ_BUILD)/corpus for the next run.
# A crash leaves its input in $(FUZZ_BUILD)/artifacts/: it belongs in tests/replies/ with its fix.
fuzz:
	@scripts/deps.sh build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	@echo "fuzz: running for $(FUZZ_SECONDS) s; its log is $(FUZZ_BUILD)/fuzz.log"
	@$(FUZZ_BUILD)/fuzz/ostrevan_fuzz_reply -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	    -dict=fuzz/reply.dict -artifact_prefix=$(FUZZ_BUILD)/artifacts/ -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus tests/replies >$(FUZZ_BUILD)/fuzz.log 2>&1 \
	  || { tail -n 60 $(FUZZ_BUILD)/fuzz.log; \
	       echo "fuzz: a failing input is in $(FUZZ_BUILD)/artifacts/ (add it to tests/replies/)"; exit 1; }
	@grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' $(FUZZ_BUILD)/fuzz.log

test-extra: fuzz
