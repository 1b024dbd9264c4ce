#!/usr/bin/env bash
# Builds the optimised build and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "$(dirname "$0")/scripts/debian-packages.txt"

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

if [ -x "$build/tools/corvane-demo/corvane-demo" ]; then
    exec "$build/tools/corvane-demo/corvane-demo" "$@"
fi
echo "Built libraries:"
find "$build" -name '*.a' -o -name '*.so' -o -name '*.oxd' | sed "s|^$build/|  |" | sort
echo "The export road to the paint application is not assembled yet; nothing more to run."
