# make demo   create the venv, build and install halvexpy, run the example model
# make test   build and install, then run every test (PYTEST_ARGS: more pytest
#             options, e.g. PYTEST_ARGS="-n 2" for two workers)
# make bench  run the benchmarks (see bench/README.md)
# make differential  the long differential run (COUNT models, SEED, JOBS processes)
# make format apply .clang-format to the C++ sources

VENV   ?= .venv
PY312  := $(shell for p in python3.12 $$HOME/.pyenv/versions/3.12*/bin/python3.12 /usr/bin/python3.12; do \
             $$p -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1 && { echo $$p; break; }; done)
PYTHON := $(VENV)/bin/python
PYTEST_ARGS ?=

.PHONY: demo test test-deps install bench differential clean format

$(VENV)/.deps: requirements-dev.txt
	@test -n "$(PY312)" || { echo "python3.12 not found" >&2; exit 1; }
	test -x $(PYTHON) || $(PY312) -m venv $(VENV)
	$(PYTHON) -m pip install -q --upgrade pip
	$(PYTHON) -m pip install -q -r requirements-dev.txt
	touch $@

install: $(VENV)/.deps
	$(PYTHON) -m pip install -q --no-build-isolation --no-deps .

demo: install
	$(PYTHON) examples/demo.py

test: test-deps install
	$(PYTHON) -m pytest -q $(PYTEST_ARGS) tests

# The batch-service tests need a Redis server and the hiredis headers; run as
# root on Debian (as CI is), this installs them when they are missing.
test-deps:
	@if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null && \
	    { ! command -v redis-server >/dev/null || [ ! -f /usr/include/hiredis/hiredis.h ]; }; then \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq redis-server libhiredis-dev; \
	fi

bench: install
	$(PYTHON) -m pip install -q -r bench/requirements.txt
	$(PYTHON) bench/run.py

COUNT ?= 4000
SEED  ?= 1
JOBS  ?= 3
differential: install
	$(PYTHON) bench/differential.py --count $(COUNT) --seed $(SEED) -j $(JOBS)

format: $(VENV)/.deps
	$(VENV)/bin/clang-format -i $$(git ls-files '*.cpp' '*.h' '*.hpp')

clean:
	rm -rf build $(VENV)
