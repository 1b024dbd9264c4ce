#!/bin/sh
# Runs a program with a TMPDIR of its own and removes that folder when the program ends. The
# benchmarks' smoke runs go through it: unlike the test programs they have no test guard, and the
# private folder the link makes under TMPDIR (where no runtime folder is offered) is kept for the
# user's later programs, so a run through CTest would leave it in the caller's TMPDIR.
# Usage: run-in-scratch.sh <program> [arguments...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-run.XXXXXX") || exit 1
TMPDIR=$dir "$@"
status=$?
rm -rf "$dir"
exit "$status"
