#!/usr/bin/env bash
# The Python package as Python users install it, from a copy of the source tree, offline:
# `pip install --no-build-isolation --no-index .` into a virtual environment that sees the
# system's packages, compiled as CMake compiles it (the bin rule's flags, -O3), exporting its
# entry point alone; `python -m build --no-isolation`, which makes an sdist and the wheel from it,
# whose metadata requires NumPy, installed into a second environment, where the module's tests
# run; mypy on the copies that pip and `cmake --install` put in place, which it must find typed;
# and a configuration that chooses the interpreter itself past a python3 without NumPy.
# usage: python_install_test.sh PYTHON BUILD_DIR   (BUILD_DIR: a CMake build with the tool)
set -euo pipefail
python=$1
build=$(cd "$2" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "python_install_test: $*" >&2; exit 1; }

# The tracked files alone, so that nothing of a build comes along.
mkdir "$work/source"
(cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$work/source")

"$python" -m venv --system-site-packages "$work/venv"
venv=$work/venv/bin/python
(cd "$work/source" && "$venv" -m pip install -v --no-build-isolation --no-index . \
  > "$work/pip.log" 2>&1) || { tail -n 30 "$work/pip.log"; fail "pip install failed"; }
for flag in -ffp-contract=off -O3; do
  grep -q -- "$flag" "$work/pip.log" || fail "pip compiled without $flag"
done
installed=$(cd "$work" && "$venv" -c 'import histogram; print(histogram.__file__)')
[[ $installed == "$work/venv/"* ]] || fail "the venv imports $installed"
# Its entry point and nothing else, as CMake's module: not the library's functions, nor the
# standard library's templates.
module=$(cd "$work" && "$venv" -c 'import histogram._core as m; print(m.__file__)')
exported=$(nm -D --defined-only "$module" | awk '{print $3}')
[[ $exported == PyInit__core ]] || fail "pip's module exports $(wc -w <<< "$exported") names: $exported"

# An sdist, and the wheel made from it, offline: the sdist holds what a build needs.
(cd "$work/source" && "$python" -m build --no-isolation --outdir "$work/dist" \
  > "$work/build.log" 2>&1) || { tail -n 30 "$work/build.log"; fail "no sdist and wheel were built"; }
wheel=$(ls "$work"/dist/histogram-*.whl)
contents=$("$python" -m zipfile -l "$wheel")
for file in histogram/__init__.py histogram/dask.py histogram/_core.pyi histogram/py.typed \
  "histogram/_core\..*\.so"; do
  grep -q -E " *$file " <<< "$contents" || fail "the wheel lacks $file"
done
metadata=$(unzip -p "$wheel" 'histogram-*.dist-info/METADATA')
grep -q -x "Requires-Dist: numpy" <<< "$metadata" || fail "the wheel does not require NumPy"
"$python" -m venv --system-site-packages "$work/wheel-venv"
"$work/wheel-venv/bin/python" -m pip install -q --no-index "$wheel" > "$work/wheel-pip.log" 2>&1 ||
  { tail -n 30 "$work/wheel-pip.log"; fail "the wheel made from the sdist does not install"; }

# The module's tests, against the wheel's copy, from outside the source tree.
(cd "$work" && env -u PYTHONPATH HISTOGRAM_EXE="$build/histogram" \
  "$work/wheel-venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$work/source/python/tests/test_module.py") ||
  fail "the module's tests failed against the wheel made from the sdist"

# mypy finds both installed copies typed: pip's, and the one `cmake --install` puts under a
# prefix, whose site-packages PYTHONPATH names.
printf 'import histogram\ncounts = histogram.bin_counts([1.0, 2.0], 2)\n' > "$work/use.py"
(cd "$work" && env -u PYTHONPATH "$venv" -m mypy --cache-dir "$work/cache" use.py) ||
  fail "mypy does not find pip's copy typed"
cmake --install "$build" --prefix "$work/prefix" --component python > /dev/null
site=$(find "$work/prefix/lib" -maxdepth 2 -type d \( -name site-packages -o -name dist-packages \))
[[ -f $site/histogram/py.typed ]] || fail "cmake --install leaves out py.typed"
(cd "$work" && PYTHONPATH=$site "$python" -m mypy --cache-dir "$work/cache2" use.py) ||
  fail "mypy does not find the copy of cmake --install typed"
# A plain configuration that names no interpreter, where the python3 first on the PATH has no
# NumPy: the module is built all the same, for the next interpreter that has it.
mkdir "$work/bin"
printf '#!/bin/sh\nexec %s -S "$@"\n' "$python" > "$work/bin/python3"  # -S: no site, no NumPy
chmod +x "$work/bin/python3"
! "$work/bin/python3" -c 'import numpy' 2> /dev/null || fail "the python3 without NumPy has it"
PATH=$work/bin:$PATH cmake -S "$work/source" -B "$work/configured" -DHISTOGRAM_TESTS=OFF \
  -DHISTOGRAM_BENCH=OFF > "$work/configure.log" 2>&1 || fail "the configuration failed"
grep -q "histogram: the Python module is built for $python " "$work/configure.log" ||
  fail "the module is off where the first python3 lacks NumPy: $(grep -i python "$work/configure.log")"
echo "python_install_test: pip, the sdist and its wheel, mypy on both copies and the interpreter" \
  "chosen passed"
