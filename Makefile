# Entry points: `make build`, `make test` (what CI runs), `make sanitize`, `make fuzz`, `make demo`,
# `make package` (Debian packages in build/$(PRESET)), `make docs` (API reference, man pages).
PRESET ?= release
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: deps configure build test symbols sanitize asan tsan fuzz demo bench bench-memory package docs clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The tests are switched on here even where a build turned them off (docs/embedding.md's quick
# path); a run that finds no test fails.
test: deps
	@cmake --preset $(PRESET) -DFONORA_BUILD_TESTS=ON >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)
	cd build/$(PRESET) && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE 'fuzz' $(CTEST_ARGS)

# Rewrites symbols/*.txt from the built libraries (after a change of the public API; see
# CONTRIBUTING.md); the exported_symbols test compares them.
symbols: configure
	@scripts/update-symbols build/$(PRESET)

# Library tests under the sanitizers (GUI and benchmarks are not built there).
asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure --no-tests=error -j $(JOBS) -L 'unit|integration|interop' $(CTEST_ARGS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-suppressions.txt ctest --output-on-failure --no-tests=error -j $(JOBS) -L 'unit|integration' $(CTEST_ARGS)

sanitize: asan tsan

FONORA_FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake --preset fuzz -DFONORA_FUZZ_SECONDS=$(FONORA_FUZZ_SECONDS) >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	cd build/fuzz && ctest --output-on-failure --no-tests=error -j $(JOBS) -L fuzz $(CTEST_ARGS)

# Builds the demo alone and starts it; DEMO_ARGS are passed on (e.g. --database FILE). Without
# a display the demo says so in one line and exits with status 1.
demo: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target fonora-demo
	@./build/$(PRESET)/app/fonora-demo $(DEMO_ARGS)

# A benchmark that needs a server (PostgreSQL) runs only when one is there (FONORA_TEST_PG, as
# scripts/with-postgres sets it); otherwise one line says how to run it.
bench: build
	@for b in build/$(PRESET)/bench/bench_*; do \
	  case $$b in *bench_db_postgres) if [ -z "$$FONORA_TEST_PG" ]; then \
	    echo "== $$b skipped: no PostgreSQL server; run: scripts/with-postgres $$b"; continue; fi;; esac; \
	  echo "== $$b"; $$b; done

# Peak memory of the fonora db commands on large stored values (MEMORY_SIZES in MB), on
# SQLite and, when FONORA_TEST_PG names a server (scripts/with-postgres make bench-memory), on
# PostgreSQL; needs about three times the largest size in free disk space.
MEMORY_SIZES ?= 200,950
bench-memory: build
	@bench/command_memory.py --sizes $(MEMORY_SIZES) --fonora build/$(PRESET)/cli/fonora

# The Debian packages libfonora0, libfonora-dev, libfonora-widgets0, libfonora-widgets-dev,
# fonora-tools, fonora-demo and fonora-doc (CPack).
package: build
	cd build/$(PRESET) && cpack -G DEB

# The API reference (build/$(PRESET)/docs/api/html) and the tool's man pages.
docs: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target docs

clean:
	rm -rf build
