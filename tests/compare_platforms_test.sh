#!/bin/sh
# The comparison of two builds, against targets made to fail: one that an emulator fails to
# start now and then (every 29th start ends with status 1 and writes nothing) passes, and says
# exactly how many runs it tried again; one that writes a byte more on standard error fails; one
# that never starts fails, and soon. And the wrapper that starts a program of the suite again,
# start_again.sh, does so only for a program that did not start.
# usage: compare_platforms_test.sh PYTHON HISTOGRAM
set -eu
here=$(cd "$(dirname "$0")" && pwd)
python=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compare() { "$python" "$here/compare_platforms.py" "$tool" -- sh "$@" > "$work/log" 2>&1; }
fail() { echo "FAILED: $*"; cat "$work/log"; exit 1; }

echo 0 > "$work/starts"
cat > "$work/flaky.sh" <<'EOF'
starts=$(($(cat "$1") + 1))
echo "$starts" > "$1"
test $((starts % 29)) -ne 0 || exit 1
exec "$2"
EOF
compare "$work/flaky.sh" "$work/starts" "$tool" || fail "a target that fails to start now and then"
starts=$(cat "$work/starts")
test "$starts" -gt 800 || fail "only $starts starts"
summary=$(grep ' inputs, ' "$work/log")
case $summary in
  *": 0 differ; $((starts / 29)) runs that did not start tried again") ;;
  *) fail "$starts starts, every 29th failed, but the summary says: $summary" ;;
esac
echo "ok: $summary"

cat > "$work/chatty.sh" <<'EOF'
"$1"
status=$?
printf '.' >&2
exit $status
EOF
if compare "$work/chatty.sh" "$tool"; then fail "a target that writes a byte more passed"; fi
grep -q ' differ; 0 runs that did not start tried again' "$work/log" || fail "no summary"
echo "ok: a byte more on standard error differs"

echo 'exit 1' > "$work/dead.sh"
start=$(date +%s)
if compare "$work/dead.sh"; then fail "a target that never starts passed"; fi
seconds=$(($(date +%s) - start))
grep -q "dead.sh never started" "$work/log" || fail "not said to have never started"
test "$seconds" -lt 30 || fail "a target that never starts took $seconds s"
echo "ok: a target that never starts fails, after $seconds s"

# The suite's wrapper: a program that did not start is started once more, and logged; a program
# that failed is not.
examples=$here/../examples
echo 28 > "$work/starts"
HISTOGRAM_STARTED_AGAIN_LOG=$work/again sh "$here/start_again.sh" sh "$work/flaky.sh" \
  "$work/starts" "$tool" < "$examples/data.txt" > "$work/chart.svg" 2> "$work/log" ||
  fail "start_again.sh: the second start"
cmp "$work/chart.svg" "$examples/chart.svg" || fail "start_again.sh: not the chart"
test "$(cat "$work/starts")" = 30 || fail "start_again.sh: $(cat "$work/starts") starts, not 2"
test "$(wc -l < "$work/again")" = 1 || fail "start_again.sh: not logged once"
status=0
HISTOGRAM_STARTED_AGAIN_LOG=$work/again sh "$here/start_again.sh" sh "$work/flaky.sh" \
  "$work/starts" "$tool" < /dev/null > "$work/log" 2>&1 || status=$?
test "$status" = 1 && test "$(cat "$work/starts")" = 31 && test "$(wc -l < "$work/again")" = 1 ||
  fail "start_again.sh started a program that failed again"
grep -q 'unexpected end of input' "$work/log" || fail "start_again.sh lost the message"
echo "ok: start_again.sh starts again only what did not start"
