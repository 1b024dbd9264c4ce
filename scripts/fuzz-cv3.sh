#!/usr/bin/env bash
# Fuzzes the cv3 scene reader with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of CI. Usage: scripts/fuzz-cv3.sh [seconds, default 180] [extra libFuzzer flags...]
# Crashing inputs land in build/fuzz/artifacts/; copy each into Source/IO/tests/data/ as a
# regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_build cv3_read_fuzz

corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
cp -n Source/IO/fuzz/seeds/* Source/IO/tests/data/*.cv3 "$corpus"/ 2>/dev/null || true
"$build/Source/IO/cv3_read_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix="$build/artifacts/" "${fuzz_args[@]}" "$corpus"
