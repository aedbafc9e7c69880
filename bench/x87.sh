#!/usr/bin/env bash
# The 32-bit x86 build with the compiler's default flags, whose doubles are computed on the x87
# unit, against the same machine's build with -msse2 -mfpmath=sse, where the plain operators
# round once and no care is needed: 3 * 10^6 normally distributed numbers from a file, at 1000
# and at 100000 bins. The two builds must write the same charts; then they run in alternating
# rounds (bench/alternate.py), and the table shows medians, with the x87 build's ratio to the
# SSE2 build's. Both builds run on this x86-64 machine by themselves (cmake/i686-linux-gnu.cmake).
# Needs g++-i686-linux-gnu and python3-numpy (Debian packages).
#
# usage: bench/x87.sh    RUNS (default 15) sets the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-15}
data=bench/data
mkdir -p "$data"

build() {
  local dir=$1 flags=$2
  CXXFLAGS=$flags cmake -B "$dir" --toolchain cmake/i686-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF >/dev/null
  cmake --build "$dir" -j --target histogram >/dev/null
}
build build-i686-x87 ""
build build-i686-sse2 "-msse2 -mfpmath=sse"
# Both programs are timed as copies: a program the linker has just written can run a fifth
# slower than a copy of the same bytes (seen here for the x87 build, 0.235 s against 0.189 s),
# as the kernel caches its pages differently.
programs=$(mktemp -d)
trap 'rm -rf "$programs"' EXIT
cp build-i686-x87/histogram "$programs/x87"
cp build-i686-sse2/histogram "$programs/sse2"
x87=$programs/x87
sse2=$programs/sse2

for k in 1000 100000; do
  f=$data/n3000000_k$k.txt
  [[ -s $f ]] || /usr/bin/python3 bench/gen.py 3000000 "$k" > "$f"
  "$x87" < "$f" 2>/dev/null | cmp - <("$sse2" < "$f" 2>/dev/null)
  echo "-- 3000000 numbers, $k bins: the same chart from both builds"
  python3 bench/alternate.py -r "$runs" sse2="$sse2 < $f" x87="$x87 < $f"
done
