#!/bin/sh
# The long run of the scenes drawn from every feature at once: builds the viewer application's
# tests optimised (build/rel) and runs seeds <first> to <first> + <count> - 1 in <jobs> processes,
# each a run of consecutive seeds, then prints every fault that no known entry holds (each with the
# line that reproduces it) and each process's count of moved nodes.
#   scripts/generated-round-trips.sh [first] [count] [jobs]
# Defaults: seeds 20000 to 20999 in 4 processes. Seeds from 1000000 on draw spans a million frames
# long (each such save writes hundreds of megabytes). Logs go to build/rel/generated-round-trips/.
set -eu
first=${1:-20000}
count=${2:-1000}
jobs=${3:-4}
cd "$(dirname "$0")/.."
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON -DCORVANE_TESTS=ON >/dev/null
cmake --build build/rel -j"$jobs" --target viewerapp_tests
logs=build/rel/generated-round-trips
rm -rf "$logs"
mkdir -p "$logs"
per=$(( (count + jobs - 1) / jobs ))
start=$first
end=$((first + count))
while [ "$start" -lt "$end" ]; do
    n=$per
    [ $((start + n)) -gt "$end" ] && n=$((end - start))
    CORVANE_GENERATED_SEEDS="$start:$n" build/rel/tools/viewerapp/viewerapp_tests \
        --gtest_filter=GeneratedRoundTrips/EveryFeatureAtOnce.ComeBackFromEverySave/Seeds20000 \
        >"$logs/seeds-$start.log" 2>&1 &
    start=$((start + n))
done
status=0
wait || status=1
grep -h "^every feature at once: [0-9]* seeds" "$logs"/seeds-*.log || true
# The faults not known, each followed by its reproducing line.
grep -h -A3 "^.*Failure$" "$logs"/seeds-*.log | grep -v -e "^--$" -e "Failure$" -e "^Failed$" || true
if grep -q "^\[  FAILED  \]" "$logs"/seeds-*.log; then
    echo "faults found: see $logs"
    exit 1
fi
exit "$status"
