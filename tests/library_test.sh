#!/usr/bin/env bash
# The library as a caller meets it, from a fresh build of the checkout:
# - installed with `cmake --install --prefix`: its files, only the three public headers, each of
#   which compiles alone warning-free as C++17 and C++20, and no global name in libhistogram.a but
#   the public functions;
# - the example program examples/library/text_chart.cpp built four ways, through find_package,
#   through pkg-config, through FetchContent from the checkout (which must not look for
#   GoogleTest, define tests, pass its warning flags on or install anything), and from the
#   Debian development package; each writes the expected charts byte for byte;
# - find_package(histogram 2.0) refused;
# - both Debian packages checked by lintian, and tried without installing them on this machine:
#   the tool unpacked and run, its manual page read, and the development package seen through a
#   private mount of /usr, where the caller finds it with no hints.
#
#   tests/library_test.sh [checkout]    (default: the checkout that holds this script)
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$src/tests/text_chart.expected
example=$src/examples/library
jobs=$(nproc)
quiet() { "$@" > "$work/last.log" 2>&1 || { cat "$work/last.log"; return 1; }; }
fail() { echo "FAILED: $*"; exit 1; }
# Runs a built example and compares what it writes with the expected charts.
same_charts() {
  local how=$1
  shift
  "$@" > "$work/out.txt" || fail "$how: the example failed"
  cmp "$work/out.txt" "$expected" || fail "$how: not the expected charts"
  echo "ok: $how"
}

echo "-- installed with cmake --install --prefix"
quiet cmake -S "$src" -B "$work/build" -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/build" -j "$jobs"
prefix=$work/prefix
quiet cmake --install "$work/build" --prefix "$prefix"
for file in lib/libhistogram.a lib/pkgconfig/histogram.pc lib/cmake/histogram/histogramConfig.cmake \
    lib/cmake/histogram/histogramConfigVersion.cmake lib/cmake/histogram/histogramTargets.cmake; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
headers=$(cd "$prefix" && find . -name '*.h' | sort | tr '\n' ' ')
[[ $headers == "./include/histogram/histogram.h ./include/histogram/svg.h ./include/histogram/text.h " ]] ||
  fail "the headers installed are $headers"
echo "ok: the files, and only the public headers"

for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null || continue
  for standard in 17 20; do
    for header in histogram svg text; do
      echo "#include <histogram/$header.h>" |
        "$cxx" -std=c++$standard -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror \
          -fsyntax-only -I "$prefix/include" -x c++ - ||
        fail "<histogram/$header.h> alone with $cxx -std=c++$standard"
    done
  done
done
echo "ok: each header alone, warning-free as C++17 and C++20"

# Global names the library defines, beyond those in namespace histogram and the standard
# library's templates that it instantiates (and the compiler's reference to its exception
# personality): exactly the public functions. A vtable, a type's name or information, a guard
# or a function's static counts as the name it belongs to.
others=$(nm --defined-only --extern-only "$prefix/lib/libhistogram.a" | awk 'NF == 3 { print $3 }' |
  sed -E 's/^_Z(GV|T[VIS])/_Z/; s/^_ZZ/_Z/' |
  grep -Ev '^_ZNK?(9histogram|St|9__gnu_cxx)|^_ZSt|^DW\.ref\.__gxx_personality_v0$' |
  c++filt | sed 's/(.*//' | sort -u | tr '\n' ' ')
[[ $others == "find_minmax make_histogram show_histogram_svg show_histogram_text svg_begin svg_end svg_rect svg_text " ]] ||
  fail "global names of the library: $others"
echo "ok: no global name but the public functions"

quiet cmake -S "$example" -B "$work/by-package" -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/by-package"
same_charts "find_package" "$work/by-package/text_chart"

mkdir "$work/wants-2.0"
cat > "$work/wants-2.0/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(wants_2 LANGUAGES CXX)
find_package(histogram 2.0 CONFIG REQUIRED)
EOF
if cmake -S "$work/wants-2.0" -B "$work/wants-2.0/build" -DCMAKE_PREFIX_PATH="$prefix" \
    > "$work/wants-2.0.log" 2>&1; then
  fail "find_package(histogram 2.0) took version 1.0"
fi
grep -q 'version: 1.0' "$work/wants-2.0.log" || { cat "$work/wants-2.0.log"; fail "no version given"; }
echo "ok: find_package(histogram 2.0) refuses 1.0"

flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs histogram)
# shellcheck disable=SC2086  # the flags are words
g++ -o "$work/by-pkg-config" "$example/text_chart.cpp" $flags
same_charts "pkg-config (--prefix $prefix)" "$work/by-pkg-config"

echo "-- built from the checkout with FetchContent, as a part of another build"
fetched=$work/by-fetchcontent
# An unused variable on the command line is reported: that of GoogleTest shows it is never
# looked for.
cmake -S "$example" -B "$fetched" -DHISTOGRAM_SOURCE="$src" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$work/fetch.log" 2>&1 || { cat "$work/fetch.log"; fail "configure"; }
grep -A3 'Manually-specified variables were not used' "$work/fetch.log" |
  grep -q CMAKE_DISABLE_FIND_PACKAGE_GTest || fail "the part looked for GoogleTest"
quiet cmake --build "$fetched" -j "$jobs"
same_charts "FetchContent" "$fetched/text_chart"
tests=$(cd "$fetched" && ctest -N | grep 'Total Tests')
[[ $tests == "Total Tests: 0" ]] || fail "the caller's ctest lists our tests: $tests"
python3 - "$fetched/compile_commands.json" <<'EOF' || fail "the project's flags reached the caller"
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("text_chart.cpp"):
        assert "-Wconversion" not in entry["command"] and "-ffp-contract" not in entry["command"]
EOF
quiet cmake --install "$fetched" --prefix "$work/fetched-install"
[[ ! -e $work/fetched-install ]] || fail "the caller's install holds: $(find "$work/fetched-install" -type f)"
echo "ok: no GoogleTest, no tests, no flags and nothing installed for the caller"

echo "-- the Debian packages"
quiet cmake -S "$src" -B "$work/deb" -DCMAKE_INSTALL_PREFIX=/usr -DHISTOGRAM_TESTS=OFF \
  -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/deb" -j "$jobs"
(cd "$work/deb" && quiet cpack -G DEB)
tool_deb=$(ls "$work"/deb/histogram_*.deb)
dev_deb=$(ls "$work"/deb/libhistogram-dev_*.deb)
for deb in "$tool_deb" "$dev_deb"; do
  dpkg-deb --field "$deb" Package Version Section Description | head -n 4
  # Every error and warning fails.
  lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
    { grep -v 'running with root privileges' "$work/lintian.log"; fail "lintian: $(basename "$deb")"; }
done
echo "ok: lintian passes both"

root=$work/root
dpkg-deb -x "$tool_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
"$root/usr/bin/histogram" < "$src/examples/data.txt" 2>/dev/null | cmp - "$src/examples/chart.svg" ||
  fail "the packaged tool does not draw the example"
page=$(man -l "$root/usr/share/man/man1/histogram.1.gz" 2>/dev/null | tr -s ' ')  # justified
[[ $page == *"histogram - count numbers into equal-width bins"* ]] || fail "the manual page"
echo "ok: the packaged tool draws the example, and its manual page reads"

# The development package as if installed: its /usr laid over this machine's in a mount
# namespace of this script's own, which nothing else sees.
if ! unshare -m true 2>/dev/null; then
  [[ -z ${CI:-} ]] || fail "unshare -m is not allowed here"
  echo "skipped: the installed development package (unshare -m needs root)"
  exit 0
fi
unshare -m bash -euo pipefail -c '
  root=$1 work=$2 example=$3
  mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
  cmake -S "$example" -B "$work/by-deb" > "$work/by-deb.log" 2>&1 || { cat "$work/by-deb.log"; exit 1; }
  cmake --build "$work/by-deb" > "$work/by-deb.log" 2>&1 || { cat "$work/by-deb.log"; exit 1; }
  g++ -o "$work/by-deb-pkg-config" "$example/text_chart.cpp" $(pkg-config --cflags --libs histogram)
' sh "$root" "$work" "$example" || fail "the installed development package is not found"
same_charts "find_package from the installed package" "$work/by-deb/text_chart"
same_charts "pkg-config from the installed package" "$work/by-deb-pkg-config"
