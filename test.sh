#!/usr/bin/env bash
# Builds everything with warnings as errors under AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs every test. Installs the Debian packages the build needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "$(dirname "$0")/scripts/debian-packages.txt"

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON -DCORVANE_TESTS=ON >/dev/null
jobs=${CORVANE_JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs"

# On a desktop login XDG_RUNTIME_DIR holds the user's own private folder (the one the bridges use):
# the run gets a runtime folder of its own instead, removed at its end. Each test of a test program
# gets one of its own as well (tools/testkit/test_state_guard.cpp); this one is for the rest.
if [[ -n ${XDG_RUNTIME_DIR:-} ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test-runtime.XXXXXX")
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each test program runs whole, split into shards over the cores (cmake/TestPrograms.cmake). Tests
# picked by name (-R, -E, -I) run one per process instead, under their own names.
if [[ -z ${CORVANE_TEST_SHARDS+set} ]]; then
    CORVANE_TEST_SHARDS=1
    for arg in "$@"; do
        case $arg in
            -R* | -E* | -I* | --tests-regex* | --exclude-regex* | --tests-information*) CORVANE_TEST_SHARDS=0 ;;
        esac
    done
fi
export CORVANE_TEST_SHARDS
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" "$@" || status=$?
log=$build/Testing/Temporary/LastTest.log
if [[ $status != 0 && $CORVANE_TEST_SHARDS != 0 && -f $log ]]; then
    # CTest lists the shards that failed; name the tests in them (their messages are above), and
    # the one that was running when a shard crashed or ran out of time.
    awk '/^[0-9]+\/[0-9]+ Testing: / { shard = $3; running = "" }
         /^\[ RUN      \] / { running = $4 }
         /^\[       OK \] |^\[  SKIPPED \] / { running = "" }
         /^\[  FAILED  \] .*\(/ { name = $4; sub(/,$/, "", name); print "  " name " (in " shard ")"; running = "" }
         /^<end of output>/ { if (running != "") print "  " running " (in " shard "): did not finish"; running = "" }' \
        "$log" | sort -u | { echo "Failing tests (one alone: ./test.sh -R '^Suite\.Test$'):"; cat; }
fi
if [[ -f $log ]]; then
    # The tests that skipped, with the reason each gave (the lines after GoogleTest's "Skipped").
    skipped=$(awk '/^\[ RUN      \] / { reading = 0; why = "" }
                   /: Skipped$/ { reading = 1; why = ""; next }
                   /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "  " $4 (why == "" ? "" : ": " why); reading = 0; next }
                   reading && NF == 0 { reading = 0 }
                   reading { why = why (why == "" ? "" : " ") $0 }' "$log" | sort -u)
    if [[ -n $skipped ]]; then
        echo "Skipped tests ($(wc -l <<<"$skipped")):"
        echo "$skipped"
    fi
fi
exit $status
