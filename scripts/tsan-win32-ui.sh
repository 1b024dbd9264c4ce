#!/usr/bin/env bash
# Run by hand, not in CI: the thread tests of the Windows stand-in's user interface under
# ThreadSanitizer (SendMessage from a worker to a window of the main thread, send time-outs, a
# worker's thread timer and thread messages). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS="win32_tests" exec scripts/tsan.sh -L win32 \
    -R 'Messages\.SendFromWorker|Messages\.SendTimeout|Timers\.ThreadTimer' "$@"
