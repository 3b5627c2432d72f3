# Entry points: `make run` runs the main job, `make test` builds and runs every test.
BUILD ?= build/release
SAN_BUILD ?= build/sanitize
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-16
FUZZ_CC ?= clang-16
JOBS ?= $(shell nproc)
PY := /usr/bin/python3
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitize fuzz run python-runtime desktop bench wheel format lint tidy clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLOTVANE_SANITIZE=ON -DPLOTVANE_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# Every fuzz target of fuzz/ built with clang, libFuzzer, ASan and UBSan, then run for
# FUZZ_SECONDS each from its seed corpus (a working copy of it grows in $(FUZZ_BUILD)).
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOTVANE_FUZZ=ON \
	  -DPLOTVANE_BENCH=OFF -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_C_COMPILER=$(FUZZ_CC) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD)

# Only what the main job uses: the tool and the module (`make test` builds everything).
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target plotvane-cli jexpy_native
	PLOTVANE_CLI=$(BUILD)/cli/plotvane-cli PYTHONPATH=$(BUILD)/python:packages/jexpy-native/python \
	  $(PY) examples/main_job.py

# The interpreter run-python uses where no setup profile is installed: a venv of $(PY) that
# imports the built module and jexpy, named in python-runtime.json beside the built tool
# (after `make run`; it builds nothing). Prints what it wrote.
python-runtime:
	@bash scripts/python-runtime.sh $(BUILD) $(PY)

# The desktop program, with the tool linked beside it where a build-folder Plotvane looks
# for the CLI it installs.
desktop: configure
	cmake --build $(BUILD) -j $(JOBS) --target Plotvane plotvane_bundled_cli

bench: build
	PYTHONPATH=$(BUILD)/python:packages/jexpy-native/python $(PY) bench/module_bench.py
	PLOTVANE_CLI=$(BUILD)/cli/plotvane-cli PYTHONPATH=$(BUILD)/python $(PY) bench/local_bench.py
	$(BUILD)/cli/bench_cli_python_bench
	$(BUILD)/apps/desktop/desktop_save_bench
	$(BUILD)/apps/desktop/desktop_install_bench
	$(BUILD)/cli/bench_cli_render_bench
	$(PY) bench/desktop_job_bench.py $(BUILD)/apps/desktop/Plotvane
	$(PY) bench/desktop_transfer_bench.py $(BUILD)/apps/desktop/Plotvane
	$(PY) bench/desktop_start_bench.py $(BUILD)/apps/desktop/Plotvane
	$(PY) bench/agent_loop_bench.py $(BUILD)

# The jexpy wheel, built offline into dist/: install it with
#   python3 -m venv .venv && .venv/bin/pip install dist/jexpy-*.whl
# It reuses the module of the release build when that build exists (brought up to date
# first, which is nothing to do after `make run` or `make test`).
wheel:
	JOBS=$(JOBS) PYTHON=$(PY) bash packages/jexpy-native/build_wheel.sh \
	  $(if $(wildcard $(BUILD)/build.ninja),$(BUILD),build/wheel) dist

# Every C++ file of the tree (build folders and generated sources left out); CI checks the
# same files with scripts/check-format.
format:
	bash scripts/check-format --write

# flake8 (Debian's 5.0.4, .flake8 at the root) over every Python file of the tree: the
# *.py files, the stand-in templates and the scripts without a suffix.
lint: deps
	flake8 $$(git ls-files '*.py' '*.py.in') $$(git grep -lI '^#!.*python' -- ':(exclude)*.*')

# clang-tidy-16 (.clang-tidy at the root) over every production file of the build's compile
# database, JOBS files at a time; the build comes first, for its generated sources.
tidy: build
	$(PY) scripts/tidy --jobs $(JOBS) $(BUILD)

clean:
	rm -rf build
