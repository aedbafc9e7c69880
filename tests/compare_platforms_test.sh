#!/bin/sh
# The comparison of two builds, against targets made to fail: one that an emulator fails to
# start now and then (every 29th start ends with status 1 and writes nothing) passes, and says
# exactly how many runs it tried again, of the reference's as of the other's; one that writes a
# byte more on standard error, even for a single input, fails; one that crashes now and then
# without a word (SIGSEGV) fails, and is not tried again; one that never starts fails at its
# first input. And the wrapper that starts a program of the suite again, start_again.sh, does so
# only for a program that did not start: not one that failed with a report on standard output
# alone, nor one that ended with another status.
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

# A byte more for one input alone, the fifth start.
echo 0 > "$work/starts"
cat > "$work/once.sh" <<'EOF'
starts=$(($(cat "$1") + 1))
echo "$starts" > "$1"
"$2"
status=$?
test "$starts" -ne 5 || printf '.' >&2
exit $status
EOF
if compare "$work/once.sh" "$work/starts" "$tool"; then fail "a target that differs once passed"; fi
grep -q ' 1 differ; ' "$work/log" || fail "a target that differs once: no summary of 1 difference"
echo "ok: a byte more for one input differs"

# A crash without a word, every 29th start: a failure of the target's, not of its start.
echo 0 > "$work/starts"
cat > "$work/crashing.sh" <<'EOF'
starts=$(($(cat "$1") + 1))
echo "$starts" > "$1"
test $((starts % 29)) -ne 0 || kill -SEGV $$
exec "$2"
EOF
if compare "$work/crashing.sh" "$work/starts" "$tool"; then fail "a target that crashes passed"; fi
grep -q ' differ; 0 runs that did not start tried again' "$work/log" ||
  fail "a target that crashes: $(grep ' inputs, ' "$work/log")"
echo "ok: a target that crashes now and then differs, and is not tried again"

# The reference's own failures to start are tried again, and counted, as the other's are.
echo 0 > "$work/starts"
cat > "$work/flaky-reference" <<EOF
#!/bin/sh
exec sh "$work/flaky.sh" "$work/starts" "$tool"
EOF
chmod +x "$work/flaky-reference"
"$python" "$here/compare_platforms.py" "$work/flaky-reference" -- "$tool" > "$work/log" 2>&1 ||
  fail "a reference that fails to start now and then"
starts=$(cat "$work/starts")
grep -q ": 0 differ; $((starts / 29)) runs that did not start tried again" "$work/log" ||
  fail "the reference started $starts times, but the summary says: $(grep ' inputs, ' "$work/log")"
echo "ok: the reference's runs that did not start are tried again and counted"

# A target that never starts: its first input's three runs, each tried once more, and no more.
echo 0 > "$work/starts"
cat > "$work/dead.sh" <<'EOF'
echo $(($(cat "$1") + 1)) > "$1"
exit 1
EOF
if compare "$work/dead.sh" "$work/starts"; then fail "a target that never starts passed"; fi
grep -q "dead.sh $work/starts never started" "$work/log" || fail "not said to have never started"
test "$(cat "$work/starts")" = 6 || fail "a target that never starts was started $(cat "$work/starts") times, not 6"
echo "ok: a target that never starts fails at its first input, after 6 starts"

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
# A failure that reports on standard output alone, as a test program does, and a silent end
# with another status than 1: the program's own, not started again.
cat > "$work/reports.sh" <<'EOF'
echo $(($(cat "$1") + 1)) > "$1"
echo '[  FAILED  ] a test'
exit 1
EOF
cat > "$work/exits2.sh" <<'EOF'
echo $(($(cat "$1") + 1)) > "$1"
exit 2
EOF
for program in reports:1 exits2:2; do
  echo 0 > "$work/starts"
  : > "$work/again"
  status=0
  HISTOGRAM_STARTED_AGAIN_LOG=$work/again sh "$here/start_again.sh" sh "$work/${program%:*}.sh" \
    "$work/starts" > "$work/out" 2>&1 || status=$?
  test "$status" = "${program#*:}" && test "$(cat "$work/starts")" = 1 && test ! -s "$work/again" ||
    fail "start_again.sh started ${program%:*}.sh again: status $status, $(cat "$work/starts") starts"
  test "${program%:*}" != reports || grep -q '^\[  FAILED  \] a test$' "$work/out" ||
    fail "start_again.sh lost the report"
done
echo "ok: start_again.sh starts again only what did not start"
