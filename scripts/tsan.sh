#!/usr/bin/env bash
# Optional check run by hand, not in CI: builds the tests under ThreadSanitizer in build/tsan and
# runs them. With no arguments it builds everything and runs the win32 stand-in's tests; any
# arguments go to ctest instead (for example: scripts/tsan.sh -L win32 -R Registry).
# TARGETS="a b" limits the build to those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages scripts/debian-packages.txt

build=build/tsan
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCORVANE_SANITIZE=OFF -DCORVANE_WERROR=ON -DCORVANE_TESTS=ON \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
if [ -n "${TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$build" -j"${JOBS:-4}" --target $TARGETS
else
    cmake --build "$build" -j"${JOBS:-4}"
fi

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
if [ $# -eq 0 ]; then
    set -- -L win32
fi
# Some kernels map memory where this ThreadSanitizer does not expect it; running without address
# randomisation avoids that.
if command -v setarch >/dev/null && ! setarch "$(uname -m)" -R true 2>/dev/null; then
    ctest --test-dir "$build" --output-on-failure --no-tests=error "$@"
else
    setarch "$(uname -m)" -R ctest --test-dir "$build" --output-on-failure --no-tests=error "$@"
fi
