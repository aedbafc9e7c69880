#!/usr/bin/env bash
# Times the tool against the numpy pipeline, a parse-only floor and the literal implementation,
# in one run, on inputs of 10^6 and 10^7 normally distributed numbers with 10, 1000 and 100000
# bins, and prints the ratios of the fastest runs. Needs hyperfine and python3-numpy (Debian
# packages).
#
# usage: bench/compare.sh [BUILD_DIR]   (default: build)
# RUNS (default 5) sets the runs per command; SIZES (default "1000000 10000000") the input
# sizes; LITERAL=0 leaves the literal implementation out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data=bench/data
runs=${RUNS:-5}
sizes=${SIZES:-1000000 10000000}
literal_on=${LITERAL:-1}
mkdir -p "$data"

cmake -B "$build" -DCMAKE_BUILD_TYPE=Release -DHISTOGRAM_BENCH=ON >/dev/null
cmake --build "$build" -j --target histogram parse_floor histogram_literal >/dev/null
tool=$build/histogram
floor=$build/bench/parse_floor
literal=$build/bench/histogram_literal
# numpy runs as Debian's python3, with the OpenBLAS core overrides unset for it alone.
numpy="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/numpy_pipeline.py"

for n in 1000000 10000000; do
  for k in 10 1000 100000; do
    f=$data/n${n}_k${k}.txt
    [[ -s $f ]] || /usr/bin/python3 bench/gen.py "$n" "$k" > "$f"
  done
done

# Every implementation must write the same chart.
for f in "$data"/n1000000_k1000.txt; do
  "$tool" < "$f" 2>/dev/null | cmp - <($literal < "$f" 2>/dev/null)
  "$tool" < "$f" 2>/dev/null | cmp - <($numpy < "$f")
done

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for n in $sizes; do
  for k in 10 1000 100000; do
    f=$data/n${n}_k${k}.txt
    cmds=("$tool < $f > /dev/null 2>&1" "$numpy < $f > /dev/null" "$floor < $f > /dev/null")
    names=(tool numpy floor)
    # The literal scan costs up to K - 1 tests per number: time it where that stays bearable.
    if (( literal_on && n * k <= 10000000000 )); then
      cmds+=("$literal < $f > /dev/null 2>&1")
      names+=(literal)
    fi
    args=()
    for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
    hyperfine -w 1 -r "$runs" --export-json "$results/n${n}_k${k}.json" "${args[@]}" \
      >/dev/null 2>&1
    /usr/bin/time -f %M -o "$results/n${n}_k${k}.peak" "$tool" < "$f" > /dev/null 2>&1
  done
done

/usr/bin/python3 - "$results" $sizes <<'PY'
import json, pathlib, sys
d = pathlib.Path(sys.argv[1])
best = {}
for f in sorted(d.glob("*.json")):
    for r in json.loads(f.read_text())["results"]:
        # The fastest run: on a shared machine the other runs measure the neighbours too.
        best[(f.stem, r["command"])] = min(r["times"])
print(f"{'input':<18}{'tool s':>8}{'numpy s':>9}{'floor s':>9}{'literal s':>10}"
      f"{'tool/numpy':>11}{'tool/floor':>11}{'peak MB':>9}")
for n in sys.argv[2:]:
    for k in ("10", "1000", "100000"):
        key = f"n{n}_k{k}"
        t, p, fl = (best[(key, c)] for c in ("tool", "numpy", "floor"))
        lit = best.get((key, "literal"))
        peak = int((d / f"{key}.peak").read_text()) / 1024
        print(f"{key:<18}{t:>8.3f}{p:>9.3f}{fl:>9.3f}"
              f"{(f'{lit:.3f}' if lit else '-'):>10}{t / p:>11.3f}{t / fl:>11.3f}{peak:>9.0f}")
    print(f"n{n}: time at 100000 bins / time at 10 bins = "
          f"{best[(f'n{n}_k100000', 'tool')] / best[(f'n{n}_k10', 'tool')]:.3f}")
PY
