# run_parallel <jobs> <function> <names...>: runs "<function> <name>" for every name, at most
# <jobs> at once, in the background. Returns 1 when any of them failed.
run_parallel() {
    local jobs=$1 fn=$2 status=0 running=0 name
    shift 2
    for name in "$@"; do
        "$fn" "$name" &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait -n || status=1
            running=$((running - 1))
        fi
    done
    while [ "$running" -gt 0 ]; do
        wait -n || status=1
        running=$((running - 1))
    done
    return "$status"
}

# fuzz_build <targets...>: installs clang when missing, configures the fuzzing tree build/fuzz
# (clang, ASan and UBSan, the fuzz option on, no tests), builds the targets (FUZZ_BUILD_JOBS at once,
# default at most 4) and sets the sanitizer options and TMPDIR the fuzzing runs use.
fuzz_build() {
    local list
    list=$(mktemp)
    printf '%s\n' clang libclang-rt-14-dev cmake ninja-build libjpeg62-turbo-dev libtiff-dev >"$list"
    ensure_packages "$list"
    rm -f "$list"
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANE_SANITIZE=ON -DCORVANE_TESTS=OFF -DCORVANE_FUZZ=ON \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
    cmake --build build/fuzz -j"${FUZZ_BUILD_JOBS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}" --target "$@"
    export TMPDIR=${FUZZ_TMPDIR:-/dev/shm}
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}

# fuzz_all <jobs> <log> <names...>: runs "fuzz_one <name>" for every name (run_parallel), then
# prints each name with the last outcome line of its run's log, whose path "<log> <name>" prints.
# Returns 1 when any run failed.
fuzz_all() {
    local jobs=$1 log=$2 status=0 name file
    shift 2
    run_parallel "$jobs" fuzz_one "$@" || status=1
    for name in "$@"; do
        file=$("$log" "$name")
        printf '%-9s ' "$name"
        grep -E '^(Done|==[0-9]+==ERROR|SUMMARY)' "$file" | tail -1 || echo "(see $file)"
    done
    return "$status"
}

# fuzz_table <seconds> <names...>: runs fuzz targets described by the calling script in the
# associative arrays target (name -> CMake target), folder (name -> the target's folder in the build
# tree) and, where a name has them, seeds (name -> a folder of seed inputs) and fuzz_env (name ->
# VAR=value words for its run). Builds the targets, runs FUZZ_JOBS of them at once (default 2),
# each for the seconds, and prints each one's outcome. A new target needs one entry per array.
# Targets the runs need besides (a plug-in a fuzz target loads) go in the array fuzz_also.
# Crashing inputs land in build/fuzz/artifacts/<name>/.
fuzz_table() {
    local n targets=()
    fuzz_seconds=$1
    shift
    for n in "$@"; do
        [ -n "${target[$n]:-}" ] || { echo "unknown fuzz target: $n" >&2; return 2; }
        targets+=("${target[$n]}")
    done
    if declare -p fuzz_also >/dev/null 2>&1; then
        targets+=("${fuzz_also[@]}")
    fi
    fuzz_build "${targets[@]}"
    fuzz_one() {
        local n=$1 corpus="build/fuzz/corpus/$1" artifacts="build/fuzz/artifacts/$1/"
        mkdir -p "$corpus" "$artifacts"
        [ -z "${seeds[$n]:-}" ] || cp -n "${seeds[$n]}"/* "$corpus"/ 2>/dev/null || true
        # shellcheck disable=SC2086  # the words of fuzz_env are meant to split
        env ${fuzz_env[$n]:-} "build/fuzz/${folder[$n]}/${target[$n]}" -max_total_time="$fuzz_seconds" \
            -max_len=65536 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" \
            >"build/fuzz/${target[$n]}.log" 2>&1
    }
    fuzz_table_log() { echo "build/fuzz/${target[$1]}.log"; }
    fuzz_all "${FUZZ_JOBS:-2}" fuzz_table_log "$@"
}
