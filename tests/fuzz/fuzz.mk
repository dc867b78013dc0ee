# Fuzzing with clang's libFuzzer (included by the top Makefile).
#
#   make fuzz                          every target for FUZZ_SECONDS (default 60) seconds each
#   make fuzz FUZZ_SECONDS=600         longer
#   make fuzz FUZZ_TARGETS=table_reader one target only
#   make fuzz-merge                    minimise what was found into tests/fuzz/corpus/ (-merge=1)
#
# The programs are built by clang++ with -fsanitize=fuzzer,address,undefined
# in $(FUZZ_BUILD).  Each run starts from the committed corpus
# (tests/fuzz/corpus/<target>) and the regression inputs, and keeps new
# inputs in $(FUZZ_BUILD)/corpus/<target>; an input that breaks a property
# is written to $(FUZZ_BUILD)/artifacts/ and the run fails.  Every build
# replays the committed corpora as tests (no clang needed there).

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= console_input record_path table_reader table_query
FUZZ_CXX ?= clang++
FUZZ_JOBS ?= 2
# Longest input per target: lines far past any buffer for the console reads,
# small tables for the reader.
FUZZ_MAX_LEN_console_input ?= 16384
FUZZ_MAX_LEN_record_path ?= 8192
FUZZ_MAX_LEN_table_reader ?= 32768
# The smallest table with a grid and four multipoles, for the queries.
FUZZ_MAX_LEN_table_query ?= 131072

FUZZ_SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: fuzz fuzz-build fuzz-merge fuzz-check-clang

fuzz-check-clang:
	@command -v $(FUZZ_CXX) >/dev/null 2>&1 || { \
	  echo "make fuzz: $(FUZZ_CXX) not found; libFuzzer needs clang (Debian: apt-get install clang libclang-rt-dev)" >&2; \
	  exit 1; }

$(FUZZ_BUILD)/CMakeCache.txt: | fuzz-check-clang
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVANTREL_BENCH=OFF -DVANTREL_LIBFUZZER=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $(FUZZ_SANITIZE)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(FUZZ_SANITIZE)"

fuzz-build: fuzz-check-clang $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(FUZZ_JOBS) --target $(addsuffix _fuzzer,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/artifacts
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "== fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  max_len=$$(case $$t in console_input) echo $(FUZZ_MAX_LEN_console_input);; \
	    record_path) echo $(FUZZ_MAX_LEN_record_path);; \
	    table_query) echo $(FUZZ_MAX_LEN_table_query);; *) echo $(FUZZ_MAX_LEN_table_reader);; esac); \
	  dirs="$(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t"; \
	  if [ -d tests/fuzz/regressions/$$t ]; then dirs="$$dirs tests/fuzz/regressions/$$t"; fi; \
	  $(FUZZ_BUILD)/tests/fuzz/$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- $$dirs; \
	done

fuzz-merge: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  rm -rf $(FUZZ_BUILD)/merged/$$t && mkdir -p $(FUZZ_BUILD)/merged/$$t $(FUZZ_BUILD)/corpus/$$t; \
	  $(FUZZ_BUILD)/tests/fuzz/$${t}_fuzzer -merge=1 $(FUZZ_BUILD)/merged/$$t \
	    tests/fuzz/corpus/$$t $(FUZZ_BUILD)/corpus/$$t; \
	  rm -rf tests/fuzz/corpus/$$t && cp -r $(FUZZ_BUILD)/merged/$$t tests/fuzz/corpus/$$t; \
	  echo "$$t: $$(ls tests/fuzz/corpus/$$t | wc -l) inputs in tests/fuzz/corpus/$$t"; \
	done
