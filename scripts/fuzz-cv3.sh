#!/usr/bin/env bash
# Fuzzes the cv3 scene reader with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of CI. Usage: scripts/fuzz-cv3.sh [seconds, default 180] [extra libFuzzer flags...]
# Crashing inputs land in build/fuzz/artifacts/; copy each into Source/IO/tests/data/ as a
# regression fixture named for what it shows.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
list=$(mktemp)
printf '%s\n' clang libclang-rt-14-dev cmake ninja-build >"$list"
ensure_packages "$list"
rm -f "$list"

seconds=${1:-180}
shift || true
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_TESTS=OFF -DCORVANE_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j"$(( $(nproc) > 4 ? 4 : $(nproc) ))" --target cv3_read_fuzz

corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
cp -n Source/IO/fuzz/seeds/* Source/IO/tests/data/*.cv3 "$corpus"/ 2>/dev/null || true
export TMPDIR=${FUZZ_TMPDIR:-/dev/shm}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/Source/IO/cv3_read_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix="$build/artifacts/" "$@" "$corpus"
