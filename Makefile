# Two commands for a new user: `make run` and `make test`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS  ?= $(shell nproc)

# A sanitizer report aborts the process, so that no damaged input's run
# passes for a clean status 1.
SANITIZE_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=0 \
	UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1

# ccache, where it is installed, makes a rebuild of the sanitizer tree cheap.
LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps configure build run test bench sanitize clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-sample $(BUILD)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

bench: build
	@bash scripts/bench $(BUILD)
	@bash scripts/bench-demangle $(BUILD)
	@bash scripts/bench-link $(BUILD)

# The tree under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# robustness suites with their long rounds (ROBUSTNESS_ROUNDS overrides).
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON $(LAUNCHER) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) -j $(JOBS) -R '^robustness\.' --output-on-failure

# The link fuzzer (scripts/link-fuzz) over the sanitizer build: the seed
# links of tests/link-fuzz with mutated inputs, for FUZZ_SECONDS or
# FUZZ_RUNS links (the first reached when both are given) on FUZZ_JOBS
# workers from FUZZ_SEED; findings go to FUZZ_FINDINGS, outside the tree.
LINK_FUZZ_SECONDS ?= $(or $(FUZZ_SECONDS),300)
LINK_FUZZ_JOBS ?= $(or $(FUZZ_JOBS),4)
LINK_FUZZ_SEED ?= $(or $(FUZZ_SEED),1)
LINK_FUZZ_FINDINGS ?= $(or $(FUZZ_FINDINGS),$(or $(TMPDIR),/tmp)/link-fuzz-findings)
.PHONY: fuzz-links
fuzz-links: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON $(LAUNCHER) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target qel-ld qel-ld-pe link_fuzz_seeds
	@nice python3 scripts/link-fuzz run --build $(SANITIZE_BUILD) --findings $(LINK_FUZZ_FINDINGS) \
		--jobs $(LINK_FUZZ_JOBS) --seed $(LINK_FUZZ_SEED) \
		$(if $(FUZZ_RUNS),--runs $(FUZZ_RUNS) $(if $(FUZZ_SECONDS),--seconds $(FUZZ_SECONDS)),--seconds $(LINK_FUZZ_SECONDS))

# The guest fuzzer under the sanitizers: random and damaged programs, each
# run with host code, with the routines alone and traced, for FUZZ_SECONDS
# (600) over FUZZ_JOBS workers (4); FUZZ_SEED fixes the run (a finding's
# program is remade by `guest-fuzz --replay`), FUZZ_FINDINGS is where
# findings go, outside the tree.
.PHONY: fuzz-guests
fuzz-guests: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON $(LAUNCHER) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target guest_fuzz_tools
	@$(SANITIZE_ENV) nice $$(cat $(SANITIZE_BUILD)/guest-fuzz-command) \
		--seconds $(or $(FUZZ_SECONDS),600) --jobs $(or $(FUZZ_JOBS),4) \
		--seed $(or $(FUZZ_SEED),$$(date +%s)) \
		--findings $(or $(FUZZ_FINDINGS),$(or $(TMPDIR),/tmp)/guest-fuzz-findings)

clean:
	rm -rf $(BUILD)
