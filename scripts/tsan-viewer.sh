#!/usr/bin/env bash
# Run by hand, not in CI: the viewer foundation's thread tests under ThreadSanitizer (settings read
# by a worker while the main thread writes, lazily made file-type locks, the recursive locks, the
# message log's main-thread rule). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS="ox_foundation_tests" exec scripts/tsan.sh -L ox_foundation \
    -R 'ReadsDuringWrites|ConcurrentFirstUse|RecursiveForItsOwner|LimitsThreadsAndForgedParents' "$@"
