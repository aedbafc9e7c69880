#!/usr/bin/env bash
# Times the tool against the numpy pipeline, a one-pass parse floor and the literal
# implementation, on inputs of normally distributed numbers (10^6 and 10^7 by default) with 10,
# 1000 and 100000 bins, the tool at 10 and 100000 bins for the cost of bins, and the tool at the
# largest size and ten times it for its growth, beside a floor that only stores and copies as
# many numbers (bench/copies_floor.cpp), and standard input from a file and from a pipe with the
# tool built by g++ and libstdc++ and by clang and libc++, all in one sweep. Every input's
# commands run in alternating rounds (bench/alternate.py), and the table shows medians.
# Needs python3-numpy (Debian package), and for the libc++ build clang and libc++-dev.
#
# usage: bench/compare.sh [BUILD_DIR]   (default: build; the libc++ build goes to BUILD_DIR-libcxx)
# RUNS (default 7) sets the rounds; SIZES (default "1000000 10000000") the input sizes, powers
# of ten, smallest first; LITERAL=0 leaves the literal implementation out; LINEAR=0 leaves out
# the growth check and its input of ten times the largest size; LIBCXX=0 leaves out the libc++
# build. BASELINE names another build of the tool (an earlier version, or one built with other
# flags), which then runs in every round beside this one, and must write the same charts on
# every input of the sweep, from the file and from a pipe. Only the inputs these settings ask
# for are made, in bench/data, and kept for the next sweep. The programs are timed as copies,
# made here: a program that the linker has just written can run slower than a copy of its bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data=bench/data
runs=${RUNS:-7}
sizes=${SIZES:-1000000 10000000}
literal_on=${LITERAL:-1}
baseline_build=${BASELINE:-}
linear_on=${LINEAR:-1}
libcxx_on=${LIBCXX:-1}
mkdir -p "$data"

cmake -B "$build" -DCMAKE_BUILD_TYPE=Release -DHISTOGRAM_BENCH=ON >/dev/null
cmake --build "$build" -j --target histogram parse_floor copies_floor histogram_literal >/dev/null
copies_of=$(mktemp -d)
results=$(mktemp -d)
trap 'rm -rf "$results" "$copies_of"' EXIT
cp "$build/histogram" "$copies_of/histogram"
tool=$copies_of/histogram
if ((libcxx_on)); then
  CC=clang CXX=clang++ CXXFLAGS=-stdlib=libc++ LDFLAGS=-stdlib=libc++ cmake -B "$build-libcxx" \
    -DCMAKE_BUILD_TYPE=Release -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF >/dev/null
  cmake --build "$build-libcxx" -j --target histogram >/dev/null
fi
libcxx=$copies_of/histogram-libcxx
if ((libcxx_on)); then cp "$build-libcxx/histogram" "$libcxx"; fi
baseline=
if [[ -n $baseline_build ]]; then
  baseline=$copies_of/histogram-baseline
  cp "$baseline_build" "$baseline"
fi
floor=$build/bench/parse_floor
copies=$build/bench/copies_floor
literal=$build/bench/histogram_literal
# numpy runs as Debian's python3, with the OpenBLAS core overrides unset for it alone.
numpy="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/numpy_pipeline.py"

input() { echo "$data/n$1_k$2.txt"; }
make_input() {
  local f
  f=$(input "$1" "$2")
  [[ -s $f ]] || /usr/bin/python3 bench/gen.py "$1" "$2" > "$f"
}
smallest=${sizes%% *}
largest=${sizes##* }
grown=$((largest * 10))
for n in $sizes; do
  for k in 10 1000 100000; do make_input "$n" "$k"; done
done
if ((linear_on)); then make_input "$grown" 1000; fi

# Every implementation must write the same chart.
f=$(input "$smallest" 1000)
"$tool" < "$f" 2>/dev/null | cmp - <($literal < "$f" 2>/dev/null)
"$tool" < "$f" 2>/dev/null | cmp - <($numpy < "$f")
cat "$f" | "$tool" 2>/dev/null | cmp - <("$tool" < "$f" 2>/dev/null)
# The other build too, on every input of the sweep, from the file and from a pipe.
if [[ -n $baseline ]]; then
  inputs=()
  for n in $sizes; do for k in 10 1000 100000; do inputs+=("$(input "$n" "$k")"); done; done
  if ((linear_on)); then inputs+=("$(input "$grown" 1000)"); fi
  for f in "${inputs[@]}"; do
    "$baseline" < "$f" 2>/dev/null | cmp - <("$tool" < "$f" 2>/dev/null)
    cat "$f" | "$tool" 2>/dev/null | cmp - <("$baseline" < "$f" 2>/dev/null)
  done
  f=$(input "$smallest" 1000)
fi
if ((libcxx_on)); then
  "$libcxx" < "$f" 2>/dev/null | cmp - <("$tool" < "$f" 2>/dev/null)
  cat "$f" | "$libcxx" 2>/dev/null | cmp - <("$tool" < "$f" 2>/dev/null)
fi

for n in $sizes; do
  for k in 10 1000 100000; do
    f=$(input "$n" "$k")
    cmds=("tool=$tool < $f" "pipe=cat $f | $tool" "numpy=$numpy < $f" "floor=$floor < $f")
    # The literal scan costs up to K - 1 tests per number: time it where that stays bearable.
    if ((literal_on && n * k <= 10000000000)); then cmds+=("literal=$literal < $f"); fi
    if [[ -n $baseline ]]; then cmds+=("baseline=$baseline < $f"); fi
    echo "== n=$n k=$k" >&2
    bench/alternate.py -r "$runs" --json "$results/n${n}_k${k}.json" "${cmds[@]}" >&2
    /usr/bin/time -f %M -o "$results/n${n}_k${k}.peak" "$tool" < "$f" > /dev/null 2>&1
  done
done
# The cost of many bins, from the tool alone at 10 and at 100000 bins in alternating rounds of
# their own, so that a change in the machine's speed between the rows above does not count.
for n in $sizes; do
  echo "== bins at n=$n" >&2
  bench/alternate.py -r "$runs" --json "$results/bins_n${n}.json" \
    "k10=$tool < $(input "$n" 10)" "k100000=$tool < $(input "$n" 100000)" >&2
done
# Standard input from a file and from a pipe, with each standard library and for the parse floor,
# in rounds of their own.
if ((libcxx_on)); then
  f=$(input "$largest" 1000)
  echo "== standard input at n=$largest" >&2
  bench/alternate.py -r "$runs" --json "$results/input.json" "file=$tool < $f" \
    "pipe=cat $f | $tool" "libcxx_file=$libcxx < $f" "libcxx_pipe=cat $f | $libcxx" \
    "floor_file=$floor < $f" "floor_pipe=cat $f | $floor" >&2
fi
if ((linear_on)); then
  echo "== growth" >&2
  bench/alternate.py -r "$runs" --json "$results/growth.json" \
    "size=$tool < $(input "$largest" 1000)" "grown=$tool < $(input "$grown" 1000)" \
    "copies=$copies $largest" "copies_grown=$copies $grown" >&2
  /usr/bin/time -f %M -o "$results/grown.peak" "$tool" < "$(input "$grown" 1000)" \
    > /dev/null 2>&1
fi

/usr/bin/python3 - "$results" "$largest" $sizes <<'PY'
import json, pathlib, statistics, sys
d = pathlib.Path(sys.argv[1])
def medians(name):
    runs = json.loads((d / f"{name}.json").read_text())
    return {command: statistics.median(t[0] for t in times) for command, times in runs.items()}
def spread(name, command):
    """The fastest and the slowest round of a command, as "min-max"."""
    times = sorted(t[0] for t in json.loads((d / f"{name}.json").read_text())[command])
    return f"{times[0]:.3f}-{times[-1]:.3f}"
def peak(name):
    return int((d / f"{name}.peak").read_text()) / 1024
print("Medians in seconds of alternating rounds; peak memory of the tool from a file; the\n"
      "fastest and the slowest round of the tool.\n")
with_baseline = "baseline" in medians(f"n{sys.argv[3]}_k10")
print("| input | tool | tool's rounds | pipe | numpy | floor | literal | tool/numpy | tool/floor "
      "| pipe/tool | peak MB |"
      + (" baseline | tool/baseline |" if with_baseline else ""))
print("|---|---|---|---|---|---|---|---|---|---|---|" + ("---|---|" if with_baseline else ""))
tool = {}
largest = sys.argv[2]
sizes = sys.argv[3:]
for n in sizes:
    for k in ("10", "1000", "100000"):
        key = f"n{n}_k{k}"
        m = medians(key)
        tool[key] = m["tool"]
        lit = f"{m['literal']:.3f}" if "literal" in m else "-"
        exponent = len(n) - 1
        print(f"| 10^{exponent} numbers, {k} bins | {m['tool']:.3f} | {spread(key, 'tool')} "
              f"| {m['pipe']:.3f} "
              f"| {m['numpy']:.3f} | {m['floor']:.3f} | {lit} | {m['tool'] / m['numpy']:.3f} "
              f"| {m['tool'] / m['floor']:.3f} | {m['pipe'] / m['tool']:.3f} | {peak(key):.0f} |"
              + (f" {m['baseline']:.3f} | {m['tool'] / m['baseline']:.3f} |" if with_baseline
                 else ""))
print()
for n in sizes:
    m = medians(f"bins_n{n}")
    print(f"10^{len(n) - 1} numbers: time at 100000 bins / time at 10 bins = "
          f"{m['k100000'] / m['k10']:.3f} ({m['k100000']:.3f} s against {m['k10']:.3f} s, "
          f"in rounds of their own)")
if (d / "input.json").exists():
    m = medians("input")
    print(f"10^{len(largest) - 1} numbers, 1000 bins, standard input: pipe / file = "
          f"{m['pipe'] / m['file']:.3f} with libstdc++ ({m['pipe']:.3f} s against "
          f"{m['file']:.3f} s), {m['libcxx_pipe'] / m['libcxx_file']:.3f} with libc++ "
          f"({m['libcxx_pipe']:.3f} s against {m['libcxx_file']:.3f} s); libc++ / libstdc++ "
          f"from a file = {m['libcxx_file'] / m['file']:.3f}; the parse floor's pipe / file = "
          f"{m['floor_pipe'] / m['floor_file']:.3f} ({m['floor_pipe']:.3f} s against "
          f"{m['floor_file']:.3f} s); the pipe's extra seconds, the tool's / the floor's = "
          f"{(m['pipe'] - m['file']) / (m['floor_pipe'] - m['floor_file']):.2f}")
if (d / "growth.json").exists():
    m = medians("growth")
    e = len(largest) - 1
    print(f"10^{e + 1} numbers / 10^{e} numbers (1000 bins) = {m['grown'] / m['size']:.2f} "
          f"({m['grown']:.3f} s against {m['size']:.3f} s), peak {peak('grown'):.0f} MB; "
          f"the copies' floor alone {m['copies_grown'] / m['copies']:.2f} "
          f"({m['copies_grown']:.3f} s against {m['copies']:.3f} s)")
PY
