#!/usr/bin/env bash
# Fuzzes the readers of text and message inputs with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of CI.
# Usage: scripts/fuzz-text.sh [seconds per target, default 180] [targets...]
# Targets: obj mtl chunk registry rc mel (default: all). FUZZ_JOBS targets run at once (default 2).
# Crashing inputs land in build/fuzz/artifacts/<target>/; copy each beside the reader's tests as a
# regression fixture named for what it shows.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh" "$@"
fuzz_names obj mtl chunk registry rc mel

# target name, its folder in the build tree, its seeds
declare -A target=([obj]=obj_read_fuzz [mtl]=mtl_read_fuzz [chunk]=chunk_read_fuzz
                   [registry]=registry_file_fuzz [rc]=rc_script_fuzz [mel]=mel_fuzz)
declare -A folder=([obj]=Source/IO [mtl]=Source/IO [chunk]=Source/BusLogic
                   [registry]=platform/win32 [rc]=platform/win32 [mel]=platform/maya)
declare -A seeds=([obj]=Source/IO/fuzz/seeds/obj [mtl]=Source/IO/fuzz/seeds/mtl
                  [chunk]=Source/BusLogic/fuzz/seeds [registry]=platform/win32/fuzz/seeds/registry
                  [rc]=platform/win32/fuzz/seeds/rc [mel]=platform/maya/fuzz/seeds)
declare -A fuzz_env=()
fuzz_table "$seconds" "${names[@]}"
