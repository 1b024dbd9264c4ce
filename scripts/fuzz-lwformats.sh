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
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/fuzz-parallel.sh

seconds=${1:-180}
shift || true
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=(3ds lwo mdl)
jobs=${FUZZ_JOBS:-2}

build=build/fuzz
targets=()
for r in "${readers[@]}"; do targets+=("lw_${r}_fuzz"); done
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
fuzz_all "$jobs" fuzz_log "${readers[@]}"
