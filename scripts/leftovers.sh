#!/usr/bin/env bash
# Checks that a test run leaves nothing behind where the user's processes meet: no named shared
# memory, nothing in /tmp and nothing in the run's own TMPDIR. Not part of CI. Prints what stays and exits 1 when anything does.
# Usage: scripts/leftovers.sh [command...]   (default: ./test.sh; for example
#        scripts/leftovers.sh ./test.sh -R '^Max_plugin_tests\.' or
#        scripts/leftovers.sh env CORVANE_TEST_SHARDS=whole ./test.sh)
#        scripts/leftovers.sh --each [build folder] [regex]
#            every test program of a build made already (default build/test) run whole through
#            ctest, one at a time, each in a run of its own as below: what each left, then which
#            left something (only the CTest entries whose name matches the regex, where given).
#            Exits 1 when any left something or failed.
#
# The run gets a shared-memory namespace of its own (CORVANE_SHM_NAMESPACE; each test's lies
# beneath it) and a TMPDIR of its own, deep enough that the window channels go to short folders in
# /tmp. As root (or wherever unshare may mount) the command runs in a mount namespace of its own
# with empty /dev/shm and /tmp, so that whatever is there afterwards is the run's, whatever its
# name and whatever else runs on the machine; a checkout that lives in /tmp or /dev/shm is bound
# back at its own path there. Elsewhere the objects of the run's namespace count (/dev/shm/cv-<uid>-
# <namespace>-*), and the short window-channel folders (/tmp/corvane-windows-<uid>-*) that were not
# there before the run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- ./test.sh

if [ "$1" = --each ]; then
    build=${2:-build/test}
    pick=${3:-}
    if [ ! -f "$build/CTestTestfile.cmake" ]; then
        echo "leftovers: $build holds no build with tests (configure and build it first, as ./test.sh does)" >&2
        exit 2
    fi
    # One CTest entry per test program ("<program>.shard1of1"), and the entries that run a program
    # of their own (the benchmarks' smoke runs, the scripts).
    programs=$(CORVANE_TEST_SHARDS=whole ctest --test-dir "$build" -N |
        sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' | { if [ -n "$pick" ]; then grep -E -- "$pick" || true; else cat; fi })
    if [ -z "$programs" ]; then
        echo "leftovers: no test program in $build${pick:+ matches $pick}" >&2
        exit 2
    fi
    leaving=()
    failing=()
    for program in $programs; do
        said=$(mktemp)
        result=0
        exact=$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$program")
        "$0" env CORVANE_TEST_SHARDS=whole ctest --test-dir "$build" --output-on-failure -R "^$exact\$" >"$said" 2>&1 ||
            result=$?
        if grep -q '^Shared memory left in \|^Left in ' "$said"; then
            leaving+=("$program")
            echo "$program left:"
            sed -n '/^Shared memory left in \|^Left in /,$p' "$said" | grep -v '^The command failed' | sed 's/^/  /'
        elif [ "$result" != 0 ]; then
            failing+=("$program")
            echo "$program failed (its output: rerun it alone)"
        else
            echo "$program left nothing"
        fi
        rm -f "$said"
    done
    echo "Programs that left something: ${leaving[*]:-none}"
    [ ${#failing[@]} = 0 ] || echo "Programs that failed: ${failing[*]}"
    [ ${#leaving[@]} = 0 ] && [ ${#failing[@]} = 0 ]
    exit
fi

uid=$(id -u)
checkout=$(pwd -P)
# The inner run learns that it is inside from the id of the mount namespace it was started from,
# which is its parent's (unshare execs it in the same process): inside only when the parent's
# namespace is the one named and this one differs from it. A value inherited from elsewhere, or a
# parent whose namespace cannot be read, is not inside, and then nothing is mounted here.
here=$(readlink /proc/self/ns/mnt)
inside=""
if [ -n "${CORVANE_LEFTOVERS_INSIDE:-}" ]; then
    parent=$(readlink "/proc/$PPID/ns/mnt" 2>/dev/null || true)
    if [ -n "$parent" ] && [ "$parent" = "$CORVANE_LEFTOVERS_INSIDE" ] && [ "$parent" != "$here" ]; then
        inside=1
    else
        echo "leftovers: CORVANE_LEFTOVERS_INSIDE does not name the mount namespace this run was started from; not inside one of its own, nothing is mounted here" >&2
    fi
fi
if [ -z "$inside" ] && unshare --mount --propagation private true 2>/dev/null; then
    exec env CORVANE_LEFTOVERS_INSIDE="$here" unshare --mount --propagation private "$0" "$@"
fi
if [ -n "$inside" ]; then
    # The working folder keeps the checkout reachable once /tmp or /dev/shm is covered.
    for top in /dev/shm /tmp; do
        mount -t tmpfs -o mode=1777 leftovers "$top"
        case $checkout/ in
            "$top"/*)
                mkdir -p "$checkout"
                mount --no-canonicalize --bind . "$checkout"
                cd "$checkout"
                ;;
        esac
    done
fi

namespace=leftovers-$$
# A test's window channels lie in <TMPDIR>/corvane-runtime-<pid>-XXXXXX/corvane-<uid>/windows/:
# with this TMPDIR of 50 bytes that is too long for a socket's path (107 bytes), and the channels
# go to short folders in /tmp. A longer one would not leave room for the folder paths of the tests
# that type them into 128-character fields.
base=$(mktemp -d /tmp/leftovers.XXXXXX)
tmp=$base/$(printf 'd%.0s' {1..28})
mkdir -m 700 "$tmp"
# Others may pass through (tests that plant files as a second user reach their folders).
chmod 711 "$base" "$tmp"
shopt -s nullglob
# short_folders: the user's short window-channel folders, one a line.
short_folders() {
    local folder
    for folder in /tmp/corvane-windows-"$uid"-*; do echo "$folder"; done
}
folders_before=$(mktemp "$base/folders.XXXXXX")
short_folders >"$folders_before"

status=0
env CORVANE_SHM_NAMESPACE="$namespace" TMPDIR="$tmp" "$@" || status=$?

# every_entry <top>: whatever <top> holds, one a line, but for the checkout, the folders that lead
# to it and the script's own folder.
every_entry() {
    local folder=$1 entry rest next
    while :; do
        next=""
        case $checkout/ in "$folder"/*) rest=${checkout#"$folder"/}; next=$folder/${rest%%/*} ;; esac
        for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
            [ "$entry" = "$next" ] || [ "$entry" = "$base" ] || echo "$entry"
        done
        [ -n "$next" ] && [ "$next" != "$checkout" ] || break
        folder=$next
    done
}

if [ -n "$inside" ]; then
    # Inside a mount namespace of its own everything in /dev/shm and /tmp is the run's.
    objects=$(every_entry /dev/shm | sed 's|^/dev/shm/||')
    folders=$(every_entry /tmp)
else
    objects=""
    for object in /dev/shm/cv-"$uid"-"$namespace"-*; do objects+="${object#/dev/shm/}"$'\n'; done
    objects=${objects%$'\n'}
    folders=$(short_folders | comm -13 "$folders_before" -)
fi
# Whatever the run left in its own TMPDIR (each test's folder there is its own to remove).
kept=""
for entry in "$tmp"/* "$tmp"/.[!.]* "$tmp"/..?*; do kept+="$entry"$'\n'; done
kept=${kept%$'\n'}
rm -rf "$base"

left=0
if [ -n "$objects" ]; then
    echo "Shared memory left in /dev/shm ($(wc -l <<<"$objects")):"
    while read -r object; do echo "  $object"; done <<<"$objects"
    left=1
fi
if [ -n "$folders" ]; then
    echo "Left in /tmp ($(wc -l <<<"$folders")):"
    while read -r folder; do
        if [ -d "$folder" ] && [ ! -L "$folder" ]; then
            inner=("$folder"/*)
            echo "  $folder: ${inner[*]##*/}"
        else
            echo "  $folder"
        fi
    done <<<"$folders"
    left=1
fi
if [ -n "$kept" ]; then
    echo "Left in the run's TMPDIR ($(wc -l <<<"$kept")):"
    while read -r entry; do echo "  ${entry#"$tmp"/}"; done <<<"$kept"
    left=1
fi
[ $left = 1 ] || echo "Nothing left in /dev/shm, /tmp or the run's TMPDIR."
[ $status = 0 ] || echo "The command failed (exit $status)."
[ $left = 0 ] && exit "$status"
exit 1
