# Orvane: the two commands a newcomer needs.
#   make run   installs what is missing, builds, starts Orvane
#   make test  installs what is missing, builds, runs every test
# and, for the developers, separate checks that are not part of `make test`:
#   make sanitize  every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   make tsan      the threaded subsystems under ThreadSanitizer
#   make fuzz      every fuzz target for FUZZ_SECONDS (default 60) with libFuzzer
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
FUZZ_SECONDS ?= 60
# ccache hits across clones of the repository (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

# A compiler chosen on the command line or in the environment (CC=clang
# CXX=clang++) goes to CMake; make's built-in defaults do not.
COMPILER_FLAGS :=
ifneq ($(filter command line environment,$(origin CC)),)
COMPILER_FLAGS += -DCMAKE_C_COMPILER=$(CC)
endif
ifneq ($(filter command line environment,$(origin CXX)),)
COMPILER_FLAGS += -DCMAKE_CXX_COMPILER=$(CXX)
endif

# The GUI tests share one X server. -noreset keeps it up when its last client
# disconnects: without it the server resets between two tests and a test
# starting at that moment cannot connect.
XVFB_RUN = xvfb-run -a -s "-screen 0 1280x800x24 -noreset"

# Sanitizer runs: their own build folders and options. A finding ends the
# test with an error; LeakSanitizer ignores only the third-party start-up
# allocations listed in the suppression file.
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# GLib has no frame pointers: the full (slower) unwinder gives leak reports
# the whole stack, which the suppression file needs.
SANITIZER_ENV = \
  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:fast_unwind_on_malloc=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp:print_suppressions=0
# GLib and GStreamer are not instrumented: reports inside them are left out
# (scripts/sanitizers/tsan.supp says why).
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp
# The threaded subsystems: whole test programs by label (devices and their
# data threads, the live sessions, the POSIX adapters with the forward
# receiver), and by name the main queue, message receivers, instance table,
# log, and the timeshift/recording writer.
TSAN_LABELS ?= ^(devices|session|platform_sys|input)$$
TSAN_TESTS ?= ^(MainQueue|MessageReceiver|InstanceTableTest|InstanceProcessTest|Log|AsyncFileStream|Timeshift|LiveTransport)\.
TSAN_TARGETS ?= test_common test_platform_sys test_devices test_playback test_session test_input orvane_demo

.PHONY: all deps configure build run test bench sanitize tsan fuzz clean

all: build

deps:
	@scripts/install-deps

# Configures when the build folder is new or when anything that goes into the
# configuration changed since the last time (build type, CMAKE_FLAGS, the
# compiler): then the cache starts afresh, so a flag dropped from CMAKE_FLAGS
# is gone too.
configure: deps
	@scripts/configure "$(BUILD)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(COMPILER_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/orvane

# GUI tests need a display: without one, the whole run goes under xvfb-run.
test: build
	@cd $(BUILD) && if [ -z "$$DISPLAY" ] && command -v xvfb-run >/dev/null; then \
	  $(XVFB_RUN) ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS); \
	else \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS); \
	fi

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done

# Every test, the GUI ones included, built with ASan+UBSan. Finds memory
# errors, leaks and undefined behaviour that a normal run survives by luck.
sanitize: deps
	@scripts/configure "$(SANITIZE_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=address,undefined \
	  -DORVANE_BENCH=OFF $(COMPILER_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && export $(SANITIZER_ENV) && \
	if [ -z "$$DISPLAY" ] && command -v xvfb-run >/dev/null; then \
	  $(XVFB_RUN) ctest --output-on-failure -j $(JOBS) --timeout 1500 $(CTEST_FLAGS); \
	else \
	  ctest --output-on-failure -j $(JOBS) --timeout 1500 $(CTEST_FLAGS); \
	fi

# The threaded subsystems under ThreadSanitizer (no GUI): data races and lock
# order inversions between the main thread, data threads and writers.
tsan: deps
	@scripts/configure "$(TSAN_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread \
	  -DORVANE_GUI=OFF -DORVANE_BENCH=OFF $(COMPILER_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	@cd $(TSAN_BUILD) && export $(TSAN_ENV) && \
	  ctest --output-on-failure -j $(JOBS) --timeout 1500 -L '$(TSAN_LABELS)' --no-tests=error $(CTEST_FLAGS) && \
	  ctest --output-on-failure -j $(JOBS) --timeout 1500 -R '$(TSAN_TESTS)' --no-tests=error $(CTEST_FLAGS)

# libFuzzer over every target: the whole fuzz configuration (every library)
# is built with coverage feedback and ASan+UBSan; each target runs for
# FUZZ_SECONDS on a copy of its corpus, and what adds coverage is merged back
# into the corpus as new seeds. A crash leaves its input in
# $(FUZZ_BUILD)/fuzz-artifacts/ and fails the run.
fuzz: deps
	@scripts/configure "$(FUZZ_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON -DORVANE_GUI=OFF -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target orvane_fuzz_targets
	@scripts/fuzz-run "$(FUZZ_BUILD)" "$(FUZZ_SECONDS)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
