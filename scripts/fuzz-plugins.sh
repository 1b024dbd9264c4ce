#!/usr/bin/env bash
# Fuzzes the viewer's format plug-in readers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, each reading into a scene of an engine started in the fuzzing process.
# Not part of CI.
# Usage: scripts/fuzz-plugins.sh [seconds per reader, default 180] [readers...]
# Readers: xsi lwo uview lws (default: all). FUZZ_JOBS readers run at once (default 2). The seeds are the test
# fixtures of each plug-in (plugins/<plug-in>/tests/data) and the files of its kind from Debian's
# assimp-testmodels, when it is installed.
# Crashing inputs land in build/fuzz/artifacts/<reader>/; copy each into the plug-in's tests/data/
# as a regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_names xsi lwo uview lws

targets=()
for r in "${names[@]}"; do targets+=("${r}_read_fuzz"); done
fuzz_build "${targets[@]}"

models=/usr/share/assimp/models
fuzz_one() {
    local r=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
    mkdir -p "$corpus" "$artifacts"
    case "$r" in
        xsi)
            cp -n plugins/xsifmt/tests/data/*.xsi "$corpus"/ 2>/dev/null || true
            find "$models" -iname '*.xsi' -size -256k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
            ;;
        lwo)
            find "$models/LWO/LWO2" "$models/LWS" -iname '*.lwo' -size -256k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
            cp -n "$models/LWO/LWO2/formatDetection" "$corpus"/ 2>/dev/null || true
            # Objects with hostile vertex maps and projections, written by the plug-in's tests.
            cp -n plugins/lwofmt/fuzz/seeds/* "$corpus"/ 2>/dev/null || true
            # LightWave 5 objects, the extensionless one under a name of its own.
            find "$models/LWO/LWOB" -iname '*.lwo' -size -256k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
            cp -n "$models/LWO/LWOB/formatDetection" "$corpus"/lwob-formatDetection 2>/dev/null || true
            ;;
        lws)
            # Scenes of three versions, and a few of each grammar's items.
            find "$models/LWS" -iname '*.lws' -size -256k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
            printf 'LWSC\n1\nLoadObject a\\b.lwo\nAddBone\nBoneName A\nAddBone\nAddLight\nLightColor 255 128 0\nShowCamera\nZoomFactor 3.2\n' >"$corpus/v1"
            printf 'LWSC\n3\nLoadObjectLayer 2 [3] o.lwo\nBoneFalloffType 4\nAddNullObject N.1\nAddBone\nBoneRestDirection 1 2 3\nBoneMotion\nAddCamera\nZoomFactor 0.1\n' >"$corpus/v3"
            ;;
        uview)
            # Texture coordinate files for the fixed object of the target: numbered forms (even
            # length) and the keyword form (odd length).
            printf '1\n3\nbody.png\nNULL\nnull\n2\n0 4\n0 0 0\n1 0 1\n1 1 2\n0 1 3\n1 3\n0.5 0.25 0\n0.75 0.5 1\n0.5 0.5 2\n' >"$corpus/v1"
            printf '2\n3\nTyre\nBody\nGlass\na.png\nb.png\nNULL\n2\n0 4\n0 0 0\n1 0 1\n1 1 2\n0 1 3\n1 3\n0 0 0\n1 0 1\n1 1 2\n' >"$corpus/v2"
            printf 'SURFACE_COUNT 3\nSURFACE 1\nSURFACE_NAME\nGlass\nSURFACE_IMAGE_FILE\ng.png\nPOLY 1\nVERT 2\nVERT_CUV 0 0.5 0.5\n' >"$corpus/v4"
            ;;
    esac
    local folder=$r
    [ "$r" != uview ] && [ "$r" != lws ] || folder=lwo
    "$build/plugins/${folder}fmt/${r}_read_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" >"$build/${r}_read_fuzz.log" 2>&1
}

fuzz_log() { echo "$build/${1}_read_fuzz.log"; }
fuzz_all "$jobs" fuzz_log "${names[@]}"
