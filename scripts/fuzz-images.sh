#!/usr/bin/env bash
# Fuzzes each image reader with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of CI. Usage: scripts/fuzz-images.sh [seconds per reader, default 180] [readers...]
# Readers: bmp jpeg pnm tga tiff iff pix raw (default: all). FUZZ_JOBS readers run at once
# (default 2). Crashing inputs land in build/fuzz/artifacts/<reader>/; copy each into
# Source/IO/tests/data/ as a regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_names bmp jpeg pnm tga tiff iff pix raw

targets=()
for r in "${names[@]}"; do targets+=("image_${r}_fuzz"); done
fuzz_build "${targets[@]}"

# Images may take up to 1 GiB (the image's own cap), so the memory limit leaves room for that.
fuzz_one() {
    local r=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
    mkdir -p "$corpus" "$artifacts"
    cp -n Source/IO/fuzz/seeds/images/"$r"/* "$corpus"/ 2>/dev/null || true
    "$build/Source/IO/image_${r}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
        -rss_limit_mb=4096 -artifact_prefix="$artifacts" "$corpus" >"$build/image_${r}_fuzz.log" 2>&1
}

fuzz_log() { echo "$build/image_${1}_fuzz.log"; }
fuzz_all "$jobs" fuzz_log "${names[@]}"
