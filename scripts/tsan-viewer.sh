#!/usr/bin/env bash
# Run by hand, not in CI: the viewer's thread tests under ThreadSanitizer (settings read by a worker
# while the main thread writes, lazily made file-type locks, the recursive locks, the message log's
# main-thread rule, frames of two threads through the built-in driver, the high-quality render's worker
# and its dialog). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS="ox_foundation_tests ox_render_tests" exec scripts/tsan.sh -L 'ox_foundation|ox_render' \
    -R 'ReadsDuringWrites|ConcurrentFirstUse|RecursiveForItsOwner|LimitsThreadsAndForgedParents|FramesOfTwoThreadsDoNotInterleave|HqRender\.(Cancel|Dialog|CloseOnFinish)' "$@"
