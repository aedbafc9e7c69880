#!/bin/sh
# The examples of the README and the manual page, run as written on the files in examples/.
# usage: examples_test.sh SOURCE_DIR HISTOGRAM_COMMAND...
# The command is the tool's path, after the words of an emulator where it needs one.
set -eu
examples=$1/examples
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The chart pictured in the README is what the tool draws.
"$@" < "$examples/data.txt" > chart.svg 2> prompts
cmp chart.svg "$examples/chart.svg"
printf 'Enter number count Enter bin count ' | cmp - prompts

# Two data sets in one file, one chart each: the first is the example's, the second has the
# counts 4, 2 and 1.
{ "$@" > a.svg; "$@" > b.svg; } < "$examples/two-sets.txt" 2> /dev/null
cmp a.svg "$examples/chart.svg"
cat > expected.svg <<'SVG'
<?xml version='1.0' encoding='UTF-8'?>
<svg width='400' height='300' viewBox='0 0 400 300' xmlns='http://www.w3.org/2000/svg'>
<rect x='0' y='0' width='0' height='30' stroke='white' fill='#ffffff' /><text x='360' y='20'>4</text><rect x='0' y='0' width='350' height='30' stroke='red' fill='#aaffaa' /><rect x='0' y='30' width='175' height='30' stroke='white' fill='#ffffff' /><text x='360' y='50'>2</text><rect x='175' y='30' width='175' height='30' stroke='red' fill='#aaffaa' /><rect x='0' y='60' width='262.5' height='30' stroke='white' fill='#ffffff' /><text x='360' y='80'>1</text><rect x='262.5' y='60' width='87.5' height='30' stroke='red' fill='#aaffaa' /></svg>
SVG
cmp b.svg expected.svg

# What follows the bin count is left for the next command.
{ "$@" > a.svg; cat > rest; } < "$examples/two-sets.txt" 2> /dev/null
printf '\n7\n1 1 2 3 5 8 13\n3\n' | cmp - rest
echo "the examples run as written"
