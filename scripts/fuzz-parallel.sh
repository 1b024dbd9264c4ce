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
