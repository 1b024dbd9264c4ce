#!/usr/bin/env bash
# Fuzzes the readers of text and message inputs with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of CI.
# Usage: scripts/fuzz-text.sh [seconds per target, default 180] [targets...]
# Targets: obj mtl chunk registry rc mel (default: all). FUZZ_JOBS targets run at once (default 2).
# Crashing inputs land in build/fuzz/artifacts/<target>/; copy each beside the reader's tests as a
# regression fixture named for what it shows.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/fuzz-parallel.sh

seconds=${1:-180}
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(obj mtl chunk registry rc mel)
jobs=${FUZZ_JOBS:-2}

# target name, its folder in the build tree, its seeds
declare -A target=([obj]=obj_read_fuzz [mtl]=mtl_read_fuzz [chunk]=chunk_read_fuzz
                   [registry]=registry_file_fuzz [rc]=rc_script_fuzz [mel]=mel_fuzz)
declare -A folder=([obj]=Source/IO [mtl]=Source/IO [chunk]=Source/BusLogic
                   [registry]=platform/win32 [rc]=platform/win32 [mel]=platform/maya)
declare -A seeds=([obj]=Source/IO/fuzz/seeds/obj [mtl]=Source/IO/fuzz/seeds/mtl
                  [chunk]=Source/BusLogic/fuzz/seeds [registry]=platform/win32/fuzz/seeds/registry
                  [rc]=platform/win32/fuzz/seeds/rc [mel]=platform/maya/fuzz/seeds)

build=build/fuzz
targets=()
for n in "${names[@]}"; do targets+=("${target[$n]}"); done
fuzz_build "${targets[@]}"


fuzz_one() {
    local n=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
    mkdir -p "$corpus" "$artifacts"
    cp -n "${seeds[$n]}"/* "$corpus"/ 2>/dev/null || true
    "$build/${folder[$n]}/${target[$n]}" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" >"$build/${target[$n]}.log" 2>&1
}

fuzz_log() { echo "$build/${target[$1]}.log"; }
fuzz_all "$jobs" fuzz_log "${names[@]}"
