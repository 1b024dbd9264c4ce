#!/usr/bin/env bash
# Runs the README's "by hand" sections as a person would from a fresh clone: clones this
# checkout's last commit into a temporary folder and runs each section there as written, the
# Release build in build/release included. The test build's readme_tests program plays the
# person at the terminals (./test.sh builds it).
#
#   tools/tests/readme-by-hand.sh [test build folder] [gtest filter]
#
# The test build folder defaults to build/test; the filter to every section.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/test}
filter=${2:-Readme/*}
program=$build/tools/readme_tests
if [[ ! -x $program ]]; then
    echo "readme-by-hand: no $program; build the tests first (./test.sh)" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone --quiet "$root" "$work/corvane"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_odr_violation=0:detect_leaks=1}
CORVANE_README_CLONE=$work/corvane "$program" --gtest_filter="$filter"
