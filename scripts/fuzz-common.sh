# shellcheck shell=bash disable=SC2034  # the variables are for the scripts that source this file
# Sourced first by every scripts/fuzz-*.sh, with the script's own arguments: works from the top of
# the tree, brings in the package and fuzzing helpers and reads the arguments all of them take.
# seconds: the first argument (default 180); fuzz_args: the arguments after it. jobs: how many runs
# at once (FUZZ_JOBS, default 2); build: the fuzzing tree.
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit
source scripts/packages.sh
source scripts/fuzz-parallel.sh

seconds=${1:-180}
fuzz_args=("${@:2}")
jobs=${FUZZ_JOBS:-2}
build=build/fuzz

# fuzz_names <defaults...>: sets names to the script's arguments after the seconds, or to the
# defaults when there are none.
fuzz_names() {
    names=("${fuzz_args[@]}")
    [ ${#names[@]} -gt 0 ] || names=("$@")
}
