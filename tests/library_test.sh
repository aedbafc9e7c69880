#!/usr/bin/env bash
# The library as a caller meets it, from fresh builds of the checkout:
# - installed with `cmake --install --prefix`: its files, only the public headers, each of which
#   compiles alone warning-free as C++17 and C++20, the version macros, and no global name in
#   libhistogram.a but the public functions; a caller that asks its standard output for
#   exceptions and writes the chart to a full disk catches the failure;
# - the example program examples/library/text_chart.cpp built through find_package (which takes
#   1.0, refuses 2.0, 0.9 and any component) and through pkg-config; each writes the expected
#   charts byte for byte;
# - the development part installed after building the library alone;
# - the static library, built with -fno-pie, linked into a caller's shared object;
# - the shared library: its SONAME, only the public functions exported, and the example run
#   against it, found either way;
# - the example built with FetchContent from the checkout, which must not look for GoogleTest,
#   define tests, build anything but the library, pass its warning flags on or install anything;
# - a parent project of C++14 that takes the checkout in with add_subdirectory, has a target of
#   its own named histogram, and installs and exports a library of its own that links the
#   library: it installs the library's files and no tool, gets no packaging of ours, and a
#   program finds the parent's package and runs;
# - both Debian packages: their fields, lintian (no error or warning, and no hardening tag among
#   its pedantic notes), and tried without installing them on this machine: the tool unpacked
#   and run, its manual page read, and the development package seen through a private mount of
#   /usr, where the caller finds it with no hints, pkg-config gives just -lhistogram, and the
#   library lies where the pkg-config file and the CMake package say.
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
# A CMake project in $work/NAME whose CMakeLists.txt is standard input, configured with the
# words that follow; true when it configures.
configures() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  cat > "$work/$name/CMakeLists.txt"
  cmake -S "$work/$name" -B "$work/$name/build" "$@" > "$work/$name.log" 2>&1
}
# The defined names of a library file, demangled, without those of the standard library's
# templates that it instantiates (and the compiler's references for its exception handling).
# A vtable, a type's name or information, a guard or a function's static counts as the name it
# belongs to.
own_names() {
  nm --defined-only "$@" | awk 'NF == 3 && $2 ~ /[A-TV-Z]/ { print $3 }' |
    sed -E 's/^_Z(GV|T[VIS])/_Z/; s/^_ZZ/_Z/' |
    grep -Ev '^_ZNK?(St|9__gnu_cxx)|^_ZSt|^DW\.ref\.' |
    c++filt | sed 's/(.*//' | sort -u | tr '\n' ' '
}
public_functions="find_minmax histogram::write_histogram_svg histogram::write_histogram_text make_histogram show_histogram_svg show_histogram_text svg_begin svg_end svg_rect svg_text "

echo "-- installed with cmake --install --prefix"
quiet cmake -S "$src" -B "$work/build" -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/build" -j "$jobs"
prefix=$work/prefix
quiet cmake --install "$work/build" --prefix "$prefix"
for file in lib/libhistogram.a lib/pkgconfig/histogram.pc lib/cmake/histogram/histogramConfig.cmake \
    lib/cmake/histogram/histogramConfigVersion.cmake lib/cmake/histogram/histogramTargets.cmake; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
public_headers="./include/histogram/export.h ./include/histogram/histogram.h ./include/histogram/svg.h ./include/histogram/text.h ./include/histogram/version.h "
headers=$(cd "$prefix" && find . -name '*.h' | sort | tr '\n' ' ')
[[ $headers == "$public_headers" ]] || fail "the headers installed are $headers"
echo "ok: the files, and only the public headers"

for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null || continue
  for standard in 17 20; do
    for header in histogram svg text version export; do
      echo "#include <histogram/$header.h>" |
        "$cxx" -std=c++$standard -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror \
          -fsyntax-only -I "$prefix/include" -x c++ - ||
        fail "<histogram/$header.h> alone with $cxx -std=c++$standard"
    done
  done
done
echo "ok: each header alone, warning-free as C++17 and C++20"

version=$(sed -n 's/^project(histogram VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
cat > "$work/version.cpp" <<'EOF'
#include <histogram/version.h>
#include <cstdio>
#if HISTOGRAM_VERSION_MAJOR < 1
#error "the version macros are missing"
#endif
int main() {
  std::printf("%d.%d.%d\n", HISTOGRAM_VERSION_MAJOR, HISTOGRAM_VERSION_MINOR, HISTOGRAM_VERSION_PATCH);
}
EOF
g++ -o "$work/version" -I "$prefix/include" "$work/version.cpp"
[[ $("$work/version") == "$version.0" ]] || fail "<histogram/version.h> says $("$work/version"), not $version.0"
echo "ok: <histogram/version.h> says $version.0"

# Global names the library defines, beyond those in namespace histogram: exactly the public
# functions.
others=$(own_names "$prefix/lib/libhistogram.a" | tr ' ' '\n' | grep -v '^histogram::' | tr '\n' ' ')
[[ $others == "find_minmax make_histogram show_histogram_svg show_histogram_text svg_begin svg_end svg_rect svg_text " ]] ||
  fail "global names of the library: $others"
echo "ok: no global name but the public functions"

# The chart to a full disk, through a standard output that asks for exceptions: the caller
# catches the failure, where a flush left to a destructor would end the program.
cat > "$work/full.cpp" <<'EOF'
#include <histogram/svg.h>
#include <histogram/text.h>
#include <cstring>
#include <iostream>
int main(int, char** argv) {
  std::cout.exceptions(std::ios::badbit);
  try {
    if (std::strcmp(argv[1], "svg") == 0) {
      show_histogram_svg(std::vector<size_t>(100000, 1));
    } else {
      show_histogram_text(std::vector<size_t>(100000, 1), 100000);
    }
  } catch (const std::ios_base::failure&) {
    return 3;
  }
  return 0;
}
EOF
g++ -o "$work/full" -I "$prefix/include" "$work/full.cpp" "$prefix/lib/libhistogram.a"
for chart in svg text; do
  status=0
  "$work/full" "$chart" > /dev/full 2> "$work/full.log" || status=$?
  [[ $status == 3 ]] || { cat "$work/full.log"; fail "the $chart chart to a full disk: status $status"; }
done
echo "ok: a full disk under a stream that asks for exceptions reaches the caller"

quiet cmake -S "$example" -B "$work/by-package" -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/by-package"
same_charts "find_package" "$work/by-package/text_chart"

for wanted in "2.0" "0.9" "1.0 COMPONENTS nonsense"; do
  name=wants-${wanted// /-}
  if configures "$name" -DCMAKE_PREFIX_PATH="$prefix" <<EOF; then
cmake_minimum_required(VERSION 3.20)
project(wants LANGUAGES CXX)
find_package(histogram $wanted CONFIG REQUIRED)
EOF
    fail "find_package(histogram $wanted) succeeded"
  fi
  grep -q -E "version: 1.0|nonsense" "$work/$name.log" || { cat "$work/$name.log"; fail "no reason given"; }
done
echo "ok: find_package(histogram) refuses 2.0, 0.9 and a component"

flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs histogram)
# shellcheck disable=SC2086  # the flags are words
g++ -o "$work/by-pkg-config" "$example/text_chart.cpp" $flags
same_charts "pkg-config (--prefix $prefix)" "$work/by-pkg-config"

echo "-- the development part alone, after building the library alone"
quiet cmake -S "$src" -B "$work/alone" -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/alone" --target histogram_library -j "$jobs"
[[ ! -e $work/alone/histogram ]] || fail "building the library built the tool"
quiet cmake --install "$work/alone" --component development --prefix "$work/alone-prefix"
diff <(cd "$work/alone-prefix" && find . -type f | sort) \
  <(cd "$prefix" && find . -type f -not -path './bin/*' -not -path './share/man/*' \
    -not -path './share/doc/histogram/*' | sort) || fail "the development part differs"
echo "ok: the library's files, and nothing else"

echo "-- the static library, built with -fno-pie, in a caller's shared object"
quiet cmake -S "$src" -B "$work/no-pie" -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fno-pie
quiet cmake --build "$work/no-pie" --target histogram_library -j "$jobs"
cat > "$work/caller.cpp" <<'EOF'
#include <histogram/histogram.h>
#include <histogram/text.h>
void chart() {
  const std::vector<size_t> bins = make_histogram({1, 2, 3, 4}, 2);
  show_histogram_text(bins, bins.size());
}
EOF
echo 'void chart(); int main() { chart(); }' > "$work/caller_main.cpp"
g++ -fPIC -shared -o "$work/libcaller.so" -I "$work/no-pie/include" "$work/caller.cpp" \
  "$work/no-pie/libhistogram.a" || fail "the static library does not link into a shared object"
g++ -o "$work/caller" "$work/caller_main.cpp" -L "$work" -lcaller
[[ $(LD_LIBRARY_PATH=$work "$work/caller") == "  2|**"$'\n'"  2|**" ]] || fail "the shared object's chart"
echo "ok: linked into a shared object, and run"

echo "-- the shared library"
quiet cmake -S "$src" -B "$work/shared" -DBUILD_SHARED_LIBS=ON -DHISTOGRAM_TESTS=OFF \
  -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/shared" -j "$jobs"
shared_prefix=$work/shared-prefix
quiet cmake --install "$work/shared" --component development --prefix "$shared_prefix"
so=$shared_prefix/lib/libhistogram.so.1.0.0
[[ -f $so && $(readlink "$shared_prefix/lib/libhistogram.so.1") == libhistogram.so.1.0.0 &&
   $(readlink "$shared_prefix/lib/libhistogram.so") == libhistogram.so.1 ]] ||
  fail "the shared library and its links: $(ls -l "$shared_prefix/lib")"
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libhistogram.so.1 ]] || fail "SONAME $soname"
exported=$(own_names -D "$so")
[[ $exported == "$public_functions" ]] || fail "the shared library exports $exported"
echo "ok: libhistogram.so.1.0.0, SONAME $soname, exporting only the public functions"
quiet cmake -S "$example" -B "$work/by-shared-package" -DCMAKE_PREFIX_PATH="$shared_prefix"
quiet cmake --build "$work/by-shared-package"
ldd "$work/by-shared-package/text_chart" | grep -q "libhistogram.so.1 => $shared_prefix/lib/" ||
  fail "the example does not use the shared library: $(ldd "$work/by-shared-package/text_chart")"
same_charts "find_package, shared" "$work/by-shared-package/text_chart"
flags=$(PKG_CONFIG_PATH=$shared_prefix/lib/pkgconfig pkg-config --cflags --libs histogram)
# shellcheck disable=SC2086  # the flags are words
g++ -o "$work/by-shared-pkg-config" "$example/text_chart.cpp" $flags
same_charts "pkg-config, shared" env LD_LIBRARY_PATH="$shared_prefix/lib" "$work/by-shared-pkg-config"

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
built=$(cd "$fetched" && find . -type f \( -name '*.a' -o -name '*.so*' -o -perm -u+x \) \
  -not -path '*/CMakeFiles/*' | sort | tr '\n' ' ')
[[ $built == "./_deps/histogram-build/libhistogram.a ./text_chart " ]] ||
  fail "the caller's build built $built"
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
echo "ok: the library alone, no GoogleTest, no tests, no flags and nothing installed for the caller"

echo "-- a parent project that installs, with add_subdirectory"
parent=$work/parent
mkdir -p "$parent"
cat > "$parent/charts.cpp" <<'EOF'
#include <histogram/histogram.h>
#include <histogram/text.h>
void chart(std::vector<double> numbers, size_t bins) {
  const std::vector<size_t> counts = make_histogram(numbers, bins);
  show_histogram_text(counts, counts.size());
}
EOF
cat > "$parent/histogram.cpp" <<'EOF'
int main() { return 0; }
EOF
cat > "$parent/parentConfig.cmake" <<'EOF'
include(CMakeFindDependencyMacro)
find_dependency(histogram 1.0 CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/parentTargets.cmake")
EOF
if ! configures parent -DHISTOGRAM_SOURCE="$src" -DCMAKE_BUILD_TYPE=Release <<'EOF'; then
cmake_minimum_required(VERSION 3.20)
project(parent LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 14)
set(HISTOGRAM_INSTALL ON CACHE BOOL "")
add_subdirectory(${HISTOGRAM_SOURCE} histogram-build)
add_library(charts charts.cpp)
target_link_libraries(charts PUBLIC histogram::histogram)
add_executable(histogram histogram.cpp)  # a target of the parent's own, named as our tool
install(TARGETS charts EXPORT parent_targets ARCHIVE DESTINATION lib)
install(EXPORT parent_targets NAMESPACE parent:: FILE parentTargets.cmake DESTINATION lib/cmake/parent)
install(FILES parentConfig.cmake DESTINATION lib/cmake/parent)
EOF
  cat "$work/parent.log"
  fail "the parent project does not configure"
fi
quiet cmake --build "$parent/build" -j "$jobs" || fail "the parent project does not build"
[[ -z $(find "$parent/build" -name 'CPack*Config.cmake') ]] || fail "the parent got our packaging"
quiet cmake --install "$parent/build" --prefix "$work/parent-prefix"
installed=$(cd "$work/parent-prefix" && find . -type f | sort | tr '\n' ' ')
ours=$(cd "$work/alone-prefix" && find . -type f | sort | tr '\n' ' ')
for file in $installed; do
  case $file in
    ./lib/libcharts.a | ./lib/cmake/parent/*) ;;
    *) [[ " $ours " == *" $file "* ]] || fail "the parent installs $file" ;;
  esac
done
[[ -f $work/parent-prefix/lib/libhistogram.a && -f $work/parent-prefix/include/histogram/svg.h ]] ||
  fail "the parent installs no library of ours: $installed"
echo "ok: a target of its own named histogram, the library's files installed and no tool"
if ! configures consumer -DCMAKE_PREFIX_PATH="$work/parent-prefix" <<'EOF'; then
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
find_package(parent CONFIG REQUIRED)
file(WRITE ${CMAKE_BINARY_DIR}/main.cpp "#include <vector>\nvoid chart(std::vector<double>, std::size_t);\nint main() { chart({1, 2, 3, 4}, 2); }\n")
add_executable(consumer ${CMAKE_BINARY_DIR}/main.cpp)
target_link_libraries(consumer PRIVATE parent::charts)
EOF
  cat "$work/consumer.log"
  fail "the parent's package is not found"
fi
quiet cmake --build "$work/consumer/build"
[[ $("$work/consumer/build/consumer") == "  2|**"$'\n'"  2|**" ]] || fail "the parent's chart"
echo "ok: the parent's installed package, and the library with it, found and run"

echo "-- the Debian packages"
quiet cmake -S "$src" -B "$work/deb" -DCMAKE_INSTALL_PREFIX=/usr -DHISTOGRAM_TESTS=OFF \
  -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/deb" -j "$jobs"
(cd "$work/deb" && quiet cpack -G DEB)
tool_deb=$(ls "$work"/deb/histogram_*.deb)
dev_deb=$(ls "$work"/deb/libhistogram-dev_*.deb)
[[ $(dpkg-deb --field "$tool_deb" Section) == utils ]] || fail "the tool's section"
[[ $(dpkg-deb --field "$dev_deb" Section) == libdevel ]] || fail "the library's section"
for deb in "$tool_deb" "$dev_deb"; do
  dpkg-deb --field "$deb" Package Version Section Homepage Description | head -n 5
  # Every error and warning fails, and so does any note that the binaries are not hardened.
  lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
    { grep -v 'running with root privileges' "$work/lintian.log"; fail "lintian: $(basename "$deb")"; }
  lintian -I --pedantic "$deb" > "$work/lintian.log" 2>&1 || true
  if grep 'hardening-' "$work/lintian.log"; then fail "lintian: not hardened: $(basename "$deb")"; fi
done
echo "ok: lintian passes both, and finds them hardened"

root=$work/root
dpkg-deb -x "$tool_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
"$root/usr/bin/histogram" < "$src/examples/data.txt" 2>/dev/null | cmp - "$src/examples/chart.svg" ||
  fail "the packaged tool does not draw the example"
page=$(man -l "$root/usr/share/man/man1/histogram.1.gz" 2>/dev/null | tr -s ' ')  # justified
[[ $page == *"histogram - count numbers into equal-width bins"* ]] || fail "the manual page"
echo "ok: the packaged tool draws the example, and its manual page reads"
grep -q '^prefix=/usr$' "$root/usr/lib/x86_64-linux-gnu/pkgconfig/histogram.pc" &&
  grep -q '^URL: ' "$root/usr/lib/x86_64-linux-gnu/pkgconfig/histogram.pc" ||
  fail "the packaged pkg-config file: $(cat "$root"/usr/lib/*/pkgconfig/histogram.pc)"

# The development package as if installed: its /usr laid over this machine's in a mount
# namespace of this script's own, which nothing else sees.
if ! unshare -m true 2>/dev/null; then
  [[ -z ${CI:-} ]] || fail "unshare -m is not allowed here"
  echo "skipped: the installed development package (unshare -m needs root)"
  exit 0
fi
mkdir -p "$work/where"
cat > "$work/where/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(where LANGUAGES CXX)
find_package(histogram 1.0 CONFIG REQUIRED)
get_target_property(location histogram::histogram IMPORTED_LOCATION_RELEASE)
file(WRITE ${CMAKE_BINARY_DIR}/location "${location}")
EOF
unshare -m bash -euo pipefail -c '
  root=$1 work=$2 example=$3
  mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
  cmake -S "$example" -B "$work/by-deb" > "$work/by-deb.log" 2>&1 || { cat "$work/by-deb.log"; exit 1; }
  cmake --build "$work/by-deb" > "$work/by-deb.log" 2>&1 || { cat "$work/by-deb.log"; exit 1; }
  pkg-config --cflags --libs histogram > "$work/by-deb-flags"
  g++ -o "$work/by-deb-pkg-config" "$example/text_chart.cpp" $(cat "$work/by-deb-flags")
  cmake -S "$work/where" -B "$work/where/build" > "$work/where.log" 2>&1 || { cat "$work/where.log"; exit 1; }
  libdir=$(pkg-config --variable=libdir histogram)
  [[ $(cat "$work/where/build/location") == "$libdir/libhistogram.a" && -f $libdir/libhistogram.a ]] ||
    { echo "the library is at $(cat "$work/where/build/location"), the pkg-config file says $libdir"; exit 1; }
' sh "$root" "$work" "$example" || fail "the installed development package is not found"
same_charts "find_package from the installed package" "$work/by-deb/text_chart"
same_charts "pkg-config from the installed package" "$work/by-deb-pkg-config"
read -r deb_flags < "$work/by-deb-flags"  # without pkg-config's trailing blank
[[ $deb_flags == "-lhistogram" ]] || fail "pkg-config gives $deb_flags for the installed package"
echo "ok: pkg-config gives -lhistogram, and the library lies where it and the CMake package say"
