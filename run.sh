#!/usr/bin/env bash
# Builds the optimised tree (build/release) and runs the system's main job: the Maya host stand-in
# with the Maya plug-in Corvane4 sends a small scene to the paint application "Tessara" (its
# stand-in is started when none runs), the application moves the UVs and recolours the shader, and
# the plug-in applies both changes in the host. UVs and colour are printed before and after.
# Arguments go to the demo (--timing, --help). The exit code is non-zero when a step failed or
# timed out; the demo prints why.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "$(dirname "$0")/scripts/debian-packages.txt"

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
# Only what the demo runs: the demo, the Maya host, the plug-in and the paint application.
cmake --build "$build" -j"${CORVANE_JOBS:-$(nproc)}" --target corvane-demo
exec "$build/tools/corvane-demo/corvane-demo" "$@"
