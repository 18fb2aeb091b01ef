#!/usr/bin/env bash
# Fuzzes the file readers with libFuzzer (clang from Debian): the library is
# built with coverage, AddressSanitizer and UndefinedBehaviorSanitizer, the
# harness fuzz/fuzz_readers.cpp is linked against it, and each file kind runs
# for FUZZ_SECONDS (default 40) from the committed corpus (fuzz/corpus) and
# seeds written from the shared instances (fuzz/seeds.py).  A crash, a
# sanitizer report or a leak fails the run; the input is kept under
# build/fuzz/crashes and belongs in fuzz/regressions/<kind>/ with the fix.
#
#   .ci/fuzz.sh [kind ...]        kinds: mps lp prm mst hnt sol ord bas attr
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_KIND=${FUZZ_SECONDS:-40}
KINDS=("$@")
[ ${#KINDS[@]} -gt 0 ] || KINDS=(mps lp prm mst hnt sol ord bas attr)
PY=${PYTHON:-.venv/bin/python}
PY="$(cd "$(dirname "$PY")" && pwd)/$(basename "$PY")"   # absolute, not resolved: the venv's
OUT=build/fuzz

# clang and its sanitizer runtimes (a package of their own, which a system
# that installs no recommended packages leaves out).
if ! command -v clang++ >/dev/null; then
    echo "fuzz: installing clang" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null
fi
if ! [ -e "$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)" ]; then
    major=$(clang++ -dumpversion | cut -d. -f1)
    echo "fuzz: installing clang's runtimes (libclang-rt-$major-dev)" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "libclang-rt-$major-dev" >/dev/null
fi

# -O1 with line tables (-g1), as in .ci/sanitize.sh: about half the build
# time of -O2 -g, and the reports keep their files and lines.
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1"
LAUNCH=()
if command -v ccache >/dev/null; then
    LAUNCH=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$OUT/lib" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCH[@]}" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPython_EXECUTABLE="$PY" \
    -DCMAKE_C_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined -shared-libasan" >/dev/null
cmake --build "$OUT/lib" --target halvex110 -j"$(nproc)" >/dev/null
LIBDIR=$(dirname "$(find "$OUT/lib" -name 'libhalvex110.so' | head -1)")
clang++ -std=c++20 $SAN -fsanitize=fuzzer -shared-libasan -Ilibhalvex/include \
    fuzz/fuzz_readers.cpp -L"$LIBDIR" -lhalvex110 -Wl,-rpath,"$ROOT/$LIBDIR" \
    -o "$OUT/fuzz_readers"

"$PY" fuzz/seeds.py "$OUT/seeds"

# The shared sanitizer runtime (the library links against it) comes first,
# in the fuzzer's process only.
ASAN_RT="$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)"
export HVX_FUZZ_MODEL="$ROOT/$OUT/seeds/model.mps"
mkdir -p "$OUT/crashes"
status=0
for kind in "${KINDS[@]}"; do
    work="$OUT/corpus/$kind"
    mkdir -p "$work"
    seeds=("$work" "fuzz/corpus/$kind" "$OUT/seeds/$kind")
    [ -d "fuzz/regressions/$kind" ] && seeds+=("fuzz/regressions/$kind")
    echo "fuzz: $kind for ${SECONDS_PER_KIND}s"
    if ! (cd "$OUT" && HVX_FUZZ_KIND=$kind LD_PRELOAD="$ASAN_RT" \
            ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
            UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$ROOT/$OUT/fuzz_readers" \
            -max_total_time="$SECONDS_PER_KIND" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$ROOT/$OUT/crashes/$kind-" \
            "${seeds[@]/#/$ROOT/}" > "$ROOT/$OUT/$kind.log" 2>&1); then
        echo "fuzz: $kind FAILED (log: $OUT/$kind.log)" >&2
        # What the harness or the sanitizers said, without libFuzzer's
        # progress lines, and the input that failed.
        grep -vE "^#[0-9]+[[:space:]]|^INFO:|^MS:|^base unit:|^0x" "$OUT/$kind.log" | tail -40 >&2
        for unit in "$OUT/crashes/$kind"-*; do
            [ -f "$unit" ] || continue
            echo "fuzz: failing input $unit (base64):" >&2
            head -c 4096 "$unit" | base64 >&2
        done
        status=1
    else
        grep -E "stat::number_of_executed_units|cov:" "$OUT/$kind.log" | tail -2
    fi
done
exit $status
