#!/usr/bin/env bash
# The module and the library built with AddressSanitizer and
# UndefinedBehaviorSanitizer into a venv of their own (.venv-asan), then the
# test suite run with the sanitizer runtimes preloaded for the interpreter.
# Any report ends the run with a failure: ASan stops at its first error and
# every undefined-behaviour check aborts.  Leak checking is off: the
# interpreter itself never frees everything at exit (memory growth has its
# own tests).  SANITIZE_STEP=build only builds, SANITIZE_STEP=test only
# runs the suite (CI builds beside the first suites); arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

VENV=.venv-asan
BASE=${PYTHON:-.venv/bin/python}
STEP=${SANITIZE_STEP:-all}
# -O1 with line tables only (-g1), as the sanitizers' own guides advise: the
# reports keep their files and lines, and the build takes about half the
# time of -O2 -g.  Through ccache when it is at hand (CI installs it): a
# later run on the same machine compiles only what changed.
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
LAUNCH=""
if command -v ccache >/dev/null; then
    LAUNCH="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
build() {
    test -x "$VENV/bin/python" || "$BASE" -m venv "$VENV"
    "$VENV/bin/python" -m pip install -q --upgrade pip
    "$VENV/bin/python" -m pip install -q -r requirements-dev.txt
    SKBUILD_BUILD_DIR=build/asan \
    SKBUILD_CMAKE_BUILD_TYPE=RelWithDebInfo \
    CMAKE_ARGS="$LAUNCH -DCMAKE_C_FLAGS='$SAN' -DCMAKE_CXX_FLAGS='$SAN' \
-DCMAKE_C_FLAGS_RELWITHDEBINFO='-O1 -g1 -DNDEBUG' -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O1 -g1 -DNDEBUG' \
-DCMAKE_SHARED_LINKER_FLAGS='-fsanitize=address,undefined' \
-DCMAKE_MODULE_LINKER_FLAGS='-fsanitize=address,undefined'" \
        "$VENV/bin/python" -m pip install -q --no-build-isolation --no-deps .
}
[ "$STEP" = test ] || build
[ "$STEP" != build ] || exit 0

# The runtimes come first in the process, as they must when the interpreter
# itself is not instrumented.  Subprocesses of the tests inherit them.  The
# out-of-memory tests cap the address space, which the sanitizer's shadow
# memory cannot live with: they run in the plain build only.  The MIP case
# of the thread-switching stress (480 MIP solves, 26 s plain) takes about
# 7 minutes here on two cores, a third of the suite, alone at its end: it
# runs in the three plain suites only, and here the same adapter and
# scheduler code runs under its LP and QP cases and the nested solves.
PYTHONFAULTHANDLER=1 \
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:exitcode=86:hard_rss_limit_mb=6144:allocator_may_return_null=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests \
    --ignore=tests/test_out_of_memory.py \
    --deselect "tests/test_threads_concurrent.py::test_threads_changed_while_other_threads_solve[mip-4-60]" \
    "$@"
