#!/bin/sh
# The library's example program, examples/library/text_chart.cpp, writes the expected charts
# byte for byte; on Windows, where a program's standard output is text, with CR LF line ends.
# usage: text_chart_test.sh EXPECTED lf|crlf COMMAND...
# The command is the program's path, after the words of an emulator where it needs one.
set -eu
expected=$1
line_end=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$line_end" = crlf ]; then
  sed 's/$/\r/' "$expected" > "$work/expected"
else
  cp "$expected" "$work/expected"
fi
"$@" > "$work/out"
cmp "$work/out" "$work/expected"
echo "the example writes the expected charts"
