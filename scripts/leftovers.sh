#!/usr/bin/env bash
# Checks that a test run leaves nothing behind where the user's processes meet: no named shared
# memory (/dev/shm/cv-<uid>-*) and no short window-channel folder (/tmp/corvane-windows-<uid>-*).
# Not part of CI. Prints what stays and exits 1 when anything does.
# Usage: scripts/leftovers.sh [command...]   (default: ./test.sh; for example
#        scripts/leftovers.sh ./test.sh -R '^Max_plugin_tests\.' or
#        scripts/leftovers.sh env CORVANE_TEST_SHARDS=whole ./test.sh)
#
# The run gets a shared-memory namespace of its own (CORVANE_SHM_NAMESPACE; each test's lies
# beneath it) and a TMPDIR of its own, deep enough that the window channels go to short folders in
# /tmp. As root (or wherever unshare may mount) the command runs in a mount namespace of its own
# with empty /dev/shm and /tmp, so that whatever is there afterwards is the run's, whatever else
# runs on the machine. Elsewhere the objects of the run's namespace count, and the short folders
# that were not there before the run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- ./test.sh

uid=$(id -u)
if [ -z "${CORVANE_LEFTOVERS_INSIDE:-}" ] &&
    unshare --mount --propagation private true 2>/dev/null; then
    exec env CORVANE_LEFTOVERS_INSIDE=1 unshare --mount --propagation private "$0" "$@"
fi
if [ -n "${CORVANE_LEFTOVERS_INSIDE:-}" ]; then
    mount -t tmpfs -o mode=1777 leftovers /dev/shm
    mount -t tmpfs -o mode=1777 leftovers /tmp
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

# Inside a mount namespace of its own every object is the run's; elsewhere those of its namespace.
pattern=cv-$uid-
[ -n "${CORVANE_LEFTOVERS_INSIDE:-}" ] || pattern=cv-$uid-$namespace-
objects=""
for object in /dev/shm/"$pattern"*; do objects+="${object#/dev/shm/}"$'\n'; done
objects=${objects%$'\n'}
folders=$(short_folders | comm -13 "$folders_before" -)
rm -rf "$base"

left=0
if [ -n "$objects" ]; then
    echo "Shared memory left in /dev/shm ($(wc -l <<<"$objects")):"
    while read -r object; do echo "  $object"; done <<<"$objects"
    left=1
fi
if [ -n "$folders" ]; then
    echo "Window-channel folders left ($(wc -l <<<"$folders")):"
    while read -r folder; do
        channels=("$folder"/*)
        echo "  $folder: ${channels[*]##*/}"
    done <<<"$folders"
    left=1
fi
[ $left = 1 ] || echo "Nothing left in /dev/shm or /tmp."
[ $status = 0 ] || echo "The command failed (exit $status)."
[ $left = 0 ] && exit "$status"
exit 1
