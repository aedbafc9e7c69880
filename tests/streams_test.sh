#!/bin/sh
# The tool's streams carry bytes as they are, on every system (on Windows too, where standard
# streams start in text mode): the chart is the one Linux writes, line feeds without carriage
# returns; a Ctrl-Z in a file is a character, not the end of the input; and two runs read the
# two data sets of a file with CR LF line ends, each from where the last one stopped.
# usage: streams_test.sh SOURCE_DIR HISTOGRAM_COMMAND...
# The command is the tool's path, after the words of an emulator where it needs one. Messages
# may end their lines with CR LF, as a Windows program's standard error does.
set -eu
examples=$1/examples
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cr=$(printf '\r')

"$@" < "$examples/data.txt" > chart.svg 2> /dev/null
cmp chart.svg "$examples/chart.svg"

printf '3 1 2\032 2' > ctrl-z.txt
status=0
"$@" < ctrl-z.txt > out 2> err || status=$?
test "$status" = 1
test ! -s out
printf "Enter number count \nhistogram: line 1: number 2 of 3: '2\\\\x1A' is not a real number\n" \
  > expected
tr -d "$cr" < err | cmp - expected

# One value to a line, CR LF after each: 1 number (5) in 1 bin, then 2 numbers (7 and 8) in 1.
printf '1\r\n5\r\n1\r\n2\r\n7\r\n8\r\n1\r\n' > crlf.txt
{ "$@" > a.svg; "$@" > b.svg; } < crlf.txt 2> /dev/null
for count in 1 2; do
  cat > expected-$count.svg <<SVG
<?xml version='1.0' encoding='UTF-8'?>
<svg width='400' height='300' viewBox='0 0 400 300' xmlns='http://www.w3.org/2000/svg'>
<rect x='0' y='0' width='0' height='30' stroke='white' fill='#ffffff' /><text x='360' y='20'>$count</text><rect x='0' y='0' width='350' height='30' stroke='red' fill='#aaffaa' /></svg>
SVG
done
cmp a.svg expected-1.svg
cmp b.svg expected-2.svg
echo "the streams carry bytes as they are"
