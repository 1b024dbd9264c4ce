#!/usr/bin/env bash
# Fuzzes the viewer format plug-ins' readers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of CI.
# Usage: scripts/fuzz-plugins.sh [seconds per reader, default 180] [readers...]
# Readers: lwo (default: all). FUZZ_JOBS readers run at once (default 2). The seeds are the files of
# each kind from Debian's assimp-testmodels, when it is installed, and any kept under
# plugins/<plug-in>/fuzz/seeds/.
# Crashing inputs land in build/fuzz/artifacts/<reader>/; copy each into the plug-in's tests/data/
# as a regression fixture named for what it shows.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/fuzz-parallel.sh

seconds=${1:-180}
shift || true
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=(lwo)
jobs=${FUZZ_JOBS:-2}

build=build/fuzz
# reader -> plug-in folder
folder() {
    case "$1" in
        lwo) echo lwofmt ;;
        *) echo "unknown reader $1" >&2; return 1 ;;
    esac
}
targets=()
for r in "${readers[@]}"; do folder "$r" >/dev/null; targets+=("${r}_read_fuzz"); done
fuzz_build "${targets[@]}"

models=/usr/share/assimp/models
fuzz_one() {
    local r=$1 plugin corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
    plugin=$(folder "$r")
    mkdir -p "$corpus" "$artifacts"
    cp -n plugins/"$plugin"/fuzz/seeds/* "$corpus"/ 2>/dev/null || true
    case "$r" in
        lwo) find "$models/LWO/LWO2" "$models/LWS" -iname '*.lwo' -size -64k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
    esac
    "$build/plugins/$plugin/${r}_read_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=5 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" >"$build/${r}_read_fuzz.log" 2>&1
}

fuzz_log() { echo "$build/${1}_read_fuzz.log"; }
fuzz_all "$jobs" fuzz_log "${readers[@]}"
