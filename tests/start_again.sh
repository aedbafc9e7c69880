#!/bin/sh
# Runs a command, an emulator's words and then a program, and runs it once more when it ended as
# a program that never started: status 1 with not a byte on either stream. Every program of the
# suite writes something before it can fail (the tool its first prompt, a test program its
# banner), so that end is the emulator's, and a program that never started read nothing of its
# standard input. Any other end, a failure included, is the command's own. The command's streams
# are collected in files, and written on when it ends. Each run started again is logged, as a
# line with the command's words, to the file HISTOGRAM_STARTED_AGAIN_LOG names, if it names one.
# usage: start_again.sh COMMAND...
set -u
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" > "$out" 2> "$err"
status=$?
if [ "$status" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  if [ -n "${HISTOGRAM_STARTED_AGAIN_LOG:-}" ]; then
    echo "$*" >> "$HISTOGRAM_STARTED_AGAIN_LOG"
  fi
  "$@" > "$out" 2> "$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
