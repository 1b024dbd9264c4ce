#!/usr/bin/env bash
# Fuzzes the LightWave bridge's readers (3DS, LightWave objects, studio models) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. Not part of CI.
# Usage: scripts/fuzz-lwformats.sh [seconds per reader, default 180] [readers...]
# Readers: 3ds lwo mdl (default: all). FUZZ_JOBS readers run at once (default 2). The seeds are the
# files of each kind from Debian's assimp-testmodels, when it is installed, and any kept under
# lightwave/formats/fuzz/seeds/<reader>/.
# Crashing inputs land in build/fuzz/artifacts/lw_<reader>/; copy each into
# lightwave/formats/tests/data/ as a regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_names 3ds lwo mdl

targets=()
for r in "${names[@]}"; do targets+=("lw_${r}_fuzz"); done
fuzz_build "${targets[@]}"

models=/usr/share/assimp/models
fuzz_one() {
    local r=$1 corpus="$build/corpus/lw_$1" artifacts="$build/artifacts/lw_$1/"
    mkdir -p "$corpus" "$artifacts"
    cp -n lightwave/formats/fuzz/seeds/"$r"/* "$corpus"/ 2>/dev/null || true
    case "$r" in
        3ds) find "$models/3DS" -iname '*.3ds' -size -64k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
        lwo) find "$models/LWO" -iname '*.lwo' -size -64k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
        mdl) find "$models/MDL" -iname '*.mdl' -size -64k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
    esac
    "$build/lightwave/formats/lw_${r}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=5 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" >"$build/lw_${r}_fuzz.log" 2>&1
}

fuzz_log() { echo "$build/lw_${1}_fuzz.log"; }
fuzz_all "$jobs" fuzz_log "${names[@]}"
