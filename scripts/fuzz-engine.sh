#!/usr/bin/env bash
# Fuzzes what the viewer engine reads itself: the plug-in cache, the plug-in configuration and
# pictures handed over as DIB blocks, with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of CI.
# Usage: scripts/fuzz-engine.sh [seconds per target, default 180] [targets...]
# Targets: cache config picture (default: all). FUZZ_JOBS targets run at once (default 2).
# Crashing inputs land in build/fuzz/artifacts/<target>/; copy each beside the reader's tests as a
# regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_names cache config picture

declare -A target=([cache]=plugin_cache_fuzz [config]=plugin_config_fuzz [picture]=picture_fuzz)
declare -A folder=([cache]=viewer/shell [config]=viewer/shell [picture]=viewer/render)
declare -A seeds=([cache]=viewer/shell/fuzz/seeds/cache [config]=viewer/shell/fuzz/seeds/config
                  [picture]=viewer/render/fuzz/seeds)
declare -A fuzz_env=()
fuzz_table "$seconds" "${names[@]}"
