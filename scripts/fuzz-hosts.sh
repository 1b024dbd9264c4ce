#!/usr/bin/env bash
# Fuzzes files the host bridges and host stand-ins read: Softimage PIC pictures, the 3ds max
# stand-in's scene files (with the bridge's plug-in loaded, so that its modifiers read their own
# chunks) and paint project files (the paint application's reader and the LightWave bridge's; the
# target appends the checksum trailer), with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of CI.
# Usage: scripts/fuzz-hosts.sh [seconds per target, default 180] [targets...]
# Targets: pic maxscene project (default: all). FUZZ_JOBS targets run at once (default 2).
# Crashing inputs land in build/fuzz/artifacts/<target>/; copy each beside the reader's tests as a
# regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_names pic maxscene project

declare -A target=([pic]=pic_fuzz [maxscene]=max_scene_fuzz [project]=project_read_fuzz)
declare -A folder=([pic]=softimage [maxscene]=platform/max [project]=tools/paintapp)
declare -A seeds=([pic]=softimage/fuzz/seeds [maxscene]=platform/max/fuzz/seeds [project]=tools/paintapp/fuzz/seeds)
declare -A fuzz_env=([maxscene]="CORVANE_FUZZ_MAX_PLUGIN=$PWD/build/fuzz/deliverables/Corvane50.dlu")
fuzz_also=(Corvane50)
fuzz_table "$seconds" "${names[@]}"
