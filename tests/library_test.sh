#!/usr/bin/env bash
# The library as a caller meets it, from fresh builds of the checkout:
# - installed with `cmake --install --prefix`: its files, only the public headers, each of which
#   compiles alone warning-free as C++17 and C++20, the version macros, only the library's own
#   objects in libhistogram.a (none of the tool's: the reader, the decimal conversion, the
#   platform) and no global name but the public functions; a caller that asks its standard
#   output for exceptions and writes the chart to a full disk catches the failure; a thread
#   cancelled while it writes a chart to a pipe that nobody reads is cancelled, and the process
#   goes on;
# - the static library in a caller's shared object, compiled with -fvisibility=hidden: the
#   object exports nothing of the library's, so that two of them in one program each keep
#   their own, and the library holds nothing of GNU unique binding, so that two such plugins
#   unload on dlclose;
# - the example program examples/library/text_chart.cpp built through find_package (which takes
#   1.0 and exactly its own version, refuses 2.0, 0.9 and any component, saying why) and through
#   pkg-config; each writes the expected charts byte for byte;
# - the development part installed after building the library alone;
# - the static library, built with -fno-pie, linked into a caller's shared object;
# - the shared library, in a release and a debug build: its SONAME, exactly the public functions
#   exported, each under the version node of its interface (HISTOGRAM_1.0, 1.1 or 1.2),
#   relocations bound at start (BIND_NOW),
#   and the example run against it, found either way;
# - the shared library built for Windows, where mingw-w64 is installed: the DLL exports exactly
#   the public functions;
# - the example built with FetchContent from the checkout, which must not look for GoogleTest,
#   define tests, build or compile anything but the library (no object of the tool's), pass its
#   warning flags on or install anything;
# - a parent project of C++14 that takes the checkout in with add_subdirectory, has a target of
#   its own named histogram, and installs and exports a library of its own that links the
#   library: it compiles that library as C++17, installs the library's files and no tool, gets
#   no packaging of ours, and a program finds the parent's package and runs; and a parent that
#   builds shared libraries but does not install ours, whose installed program runs;
# - the Debian packages, from a static and from a shared build, each built twice, from copies of
#   the checkout at paths of different lengths, under umask 022 and 002, with one
#   SOURCE_DATE_EPOCH: the same bytes, every mode 0755 or 0644, and no word of cpack's that warns;
#   their fields, lintian (no error
#   or warning, and no hardening tag among its pedantic notes), the tool built with the stack
#   protector; the shared library in a package of its own, libhistogram1, with its shlibs and
#   symbols files (every exported name, which dpkg-shlibdeps reads into libhistogram1 (>= 1.2.0)
#   for a program that calls a name of 1.2, (>= 1.1.0) for one of 1.1, and (>= 1.0.0) for one of
#   1.0) and its trigger of
#   ldconfig and no maintainer scripts, on which the development package depends; the Python
#   module's package, python3-histogram, with its dependencies as dh_numpy3 writes them, its
#   module exporting its entry point alone (and in a shared build linking libhistogram.so.1,
#   which it depends on), and its maintainer scripts, which compile and clean its bytecode, as
#   an install, an import and a purge in a throwaway root show; and, tried without installing
#   them on this machine: the tool unpacked and
#   run, its manual page read, the Python module imported from the unpacked package and drawing
#   the example, and the development package seen through a private mount of /usr, where the
#   caller finds it with no hints, pkg-config gives just -lhistogram, and the library lies where
#   the pkg-config file and the CMake package say.
# Every check that fails says which, and the line of the command that failed.
#
#   tests/library_test.sh [checkout]    (default: the checkout that holds this script)
set -Eeuo pipefail
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$src/tests/text_chart.expected
example=$src/examples/library
jobs=$(nproc)
# The Python of the checks and of the Debian package: Debian's own.
python=${PYTHON:-/usr/bin/python3}
quiet() { "$@" > "$work/last.log" 2>&1 || { cat "$work/last.log"; return 1; }; }
fail() { echo "FAILED: $*" >&2; exit 1; }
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
# belongs to, and an instance of a template as the template's name.
own_names() {
  nm --defined-only "$@" | awk 'NF == 3 && $2 ~ /[A-TV-Z]/ { print $3 }' |
    sed -E 's/^_Z(GV|T[VIS])/_Z/; s/^_ZZ/_Z/' |
    grep -Ev '^_ZNK?(St|9__gnu_cxx)|^_ZSt|^DW\.ref\.' |
    c++filt | sed -E 's/\(.*//; s/<.*//; s/^.* //' | sort -u | tr '\n' ' '
}
public_functions="find_minmax histogram::bin_bounds histogram::count_bins histogram::find_range histogram::sum_bins histogram::weight_sums::add histogram::weight_sums::bin_count histogram::weight_sums::maximum histogram::weight_sums::minimum histogram::weight_sums::operator= histogram::weight_sums::sums histogram::weight_sums::weight_sums histogram::weight_sums::~weight_sums histogram::write_histogram_svg histogram::write_histogram_text make_histogram show_histogram_svg show_histogram_text svg_begin svg_end svg_rect svg_text "

echo "-- installed with cmake --install --prefix"
quiet cmake -S "$src" -B "$work/build" -DHISTOGRAM_PYTHON=OFF -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF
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
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the project's version $version has not three parts"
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
[[ $("$work/version") == "$version" ]] || fail "<histogram/version.h> says $("$work/version"), not $version"
echo "ok: <histogram/version.h> says $version"

# Global names the library defines, beyond those in namespace histogram: exactly the public
# functions.
others=$(own_names "$prefix/lib/libhistogram.a" | tr ' ' '\n' | grep -v '^histogram::' | tr '\n' ' ')
[[ $others == "find_minmax make_histogram show_histogram_svg show_histogram_text svg_begin svg_end svg_rect svg_text " ]] ||
  fail "global names of the library: $others"
echo "ok: no global name but the public functions"

# The library holds the binning, the weighted sums and the charts, and nothing of the tool: not
# the reader, the decimal conversion, standard input and output, the terminal or the tool's
# memory.
members=$(ar t "$prefix/lib/libhistogram.a" | sort | tr '\n' ' ')
[[ $members == "binning.cpp.o c_locale.cpp.o histogram.cpp.o rounding.cpp.o stream_output.cpp.o sums.cpp.o svg.cpp.o text.cpp.o " ]] ||
  fail "the library's objects are $members"
tool_names='token_reader|standard_input|strtod_c|decimal_by_product|input_is_terminal|error_is_terminal|characters_typed_ahead|write_output_unchanged|characters_waiting|can_seek|large_block'
if nm "$prefix/lib/libhistogram.a" | c++filt | grep -E "$tool_names"; then
  fail "the library holds the tool's names above"
fi
echo "ok: only the library's own objects, $(stat -c %s "$prefix/lib/libhistogram.a") bytes, and none of the tool's names"

# The static library in a caller's plugin, built with hidden visibility as plugins are: the
# plugin exports its own entry point and nothing of the library, which stays the plugin's own.
cat > "$work/plugin.cpp" <<'EOF'
#include <histogram/histogram.h>
#include <histogram/svg.h>
#include <sstream>
extern "C" __attribute__((visibility("default"))) size_t plugin_chart_size() {
  std::ostringstream out;
  histogram::write_histogram_svg(out, make_histogram({1, 2, 3, 4}, 2));
  return out.str().size();
}
EOF
g++ -fPIC -fvisibility=hidden -shared -o "$work/libplugin.so" -I "$prefix/include" \
  "$work/plugin.cpp" "$prefix/lib/libhistogram.a"
plugin_exports=$(nm -D --defined-only "$work/libplugin.so" | awk '{ print $3 }' | c++filt |
  grep -E 'histogram|svg_|find_minmax|show_|plugin' | tr '\n' ' ')
[[ $plugin_exports == "plugin_chart_size " ]] || fail "the plugin exports $plugin_exports"
echo "ok: a plugin that links the static library exports nothing of it"

# Nor anything of GNU unique binding, which would make the dynamic linker keep the plugin mapped
# for ever: a host loads two such plugins, calls both, closes them, and finds neither mapped.
unique=$(nm -C "$prefix/lib/libhistogram.a" | grep ' u ' || true)
[[ -z $unique ]] || fail "the library holds names of GNU unique binding: $unique"
sed 's/plugin_chart_size/other_chart_size/' "$work/plugin.cpp" > "$work/other.cpp"
g++ -fPIC -fvisibility=hidden -shared -o "$work/libother.so" -I "$prefix/include" \
  "$work/other.cpp" "$prefix/lib/libhistogram.a"
cat > "$work/host.cpp" <<'EOF'
#include <dlfcn.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
int main(int, char** argv) {
  void* first = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  void* second = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (first == nullptr || second == nullptr) return 2;
  using size_of = size_t (*)();
  const size_t a = reinterpret_cast<size_of>(dlsym(first, "plugin_chart_size"))();
  const size_t b = reinterpret_cast<size_of>(dlsym(second, "other_chart_size"))();
  if (a != b || a == 0) return 3;
  dlclose(first);
  dlclose(second);
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  for (const char* name : {"libplugin.so", "libother.so"}) {
    if (text.find(name) != std::string::npos) {
      std::printf("%s is still mapped\n", name);
      return 1;
    }
  }
}
EOF
g++ -o "$work/host" "$work/host.cpp" -ldl
"$work/host" "$work/libplugin.so" "$work/libother.so" ||
  fail "the plugins do not unload: status $?"
echo "ok: no name of GNU unique binding, and two plugins that link the library unload on dlclose"

# A thread cancelled while it writes a chart, its write waiting on a pipe that nobody reads:
# the thread unwinds and the process goes on, as with the stream's own write.
cat > "$work/cancel.cpp" <<'EOF'
#include <histogram/svg.h>
#include <histogram/text.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>
// Unbuffered, onto a file descriptor: every write is a write(2), which waits on a full pipe.
class descriptor_buffer : public std::streambuf {
 public:
  explicit descriptor_buffer(int fd) : fd_(fd) {}
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const ssize_t w = write(fd_, s, static_cast<size_t>(n));
    return w < 0 ? 0 : w;
  }
  int_type overflow(int_type c) override {
    const char ch = traits_type::to_char_type(c);
    return write(fd_, &ch, 1) == 1 ? c : traits_type::eof();
  }
 private:
  int fd_;
};
int pipe_ends[2];
const char* chart;
void* writer(void*) {
  descriptor_buffer buffer(pipe_ends[1]);
  std::ostream out(&buffer);
  const std::vector<size_t> bins(20000, 1);
  if (std::strcmp(chart, "svg") == 0) {
    histogram::write_histogram_svg(out, bins);
  } else {
    histogram::write_histogram_text(out, bins, bins.size());
  }
  return nullptr;
}
int main(int, char** argv) {
  chart = argv[1];
  pthread_t thread;
  if (pipe(pipe_ends) != 0 || pthread_create(&thread, nullptr, writer, nullptr) != 0) return 2;
  // Once the pipe is full (64 KiB, less what the last write did not fit) the writer waits in
  // write(2), a point where it can be cancelled.
  for (int waiting = 0; waiting < 60000;) {
    if (ioctl(pipe_ends[0], FIONREAD, &waiting) != 0) return 2;
    usleep(1000);
  }
  void* result = nullptr;
  if (pthread_cancel(thread) != 0 || pthread_join(thread, &result) != 0) return 2;
  std::puts(result == PTHREAD_CANCELED ? "cancelled" : "not cancelled");
  return 0;
}
EOF
g++ -pthread -o "$work/cancel" -I "$prefix/include" "$work/cancel.cpp" "$prefix/lib/libhistogram.a"
for chart in svg text; do
  status=0
  outcome=$(timeout 60 "$work/cancel" "$chart" 2>&1) || status=$?
  [[ $status == 0 && $outcome == cancelled ]] ||
    fail "a thread cancelled while it writes the $chart chart: status $status, $outcome"
done
echo "ok: a thread cancelled while it writes either chart is cancelled, and the process goes on"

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

# Each request refused, with the reason that CMake's log must show.
refusals=(
  "2.0|version: $version"
  "0.9|version: $version"
  "1.0 COMPONENTS nonsense|the histogram package has no components, so none named 'nonsense'"
)
for refusal in "${refusals[@]}"; do
  wanted=${refusal%%|*} reason=${refusal#*|}
  name=wants-${wanted// /-}
  if configures "$name" -DCMAKE_PREFIX_PATH="$prefix" <<EOF; then
cmake_minimum_required(VERSION 3.20)
project(wants LANGUAGES CXX)
find_package(histogram $wanted CONFIG REQUIRED)
EOF
    fail "find_package(histogram $wanted) succeeded"
  fi
  tr -s ' \n' ' ' < "$work/$name.log" | grep -q -F "$reason" ||
    { cat "$work/$name.log"; fail "find_package(histogram $wanted) does not say: $reason"; }
done
configures wants-exact -DCMAKE_PREFIX_PATH="$prefix" <<EOF || { cat "$work/wants-exact.log"; fail "find_package(histogram $version EXACT)"; }
cmake_minimum_required(VERSION 3.20)
project(wants LANGUAGES CXX)
find_package(histogram $version EXACT CONFIG REQUIRED)
EOF
echo "ok: find_package(histogram) takes exactly $version, refuses 2.0, 0.9 and a component, and says why"

flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs histogram)
# shellcheck disable=SC2086  # the flags are words
g++ -o "$work/by-pkg-config" "$example/text_chart.cpp" $flags
same_charts "pkg-config (--prefix $prefix)" "$work/by-pkg-config"

echo "-- the development part alone, after building the library alone"
quiet cmake -S "$src" -B "$work/alone" -DHISTOGRAM_PYTHON=OFF -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/alone" --target histogram_library -j "$jobs"
[[ ! -e $work/alone/histogram ]] || fail "building the library built the tool"
quiet cmake --install "$work/alone" --component development --prefix "$work/alone-prefix"
diff <(cd "$work/alone-prefix" && find . -type f | sort) \
  <(cd "$prefix" && find . -type f -not -path './bin/*' -not -path './share/man/*' \
    -not -path './share/doc/histogram/*' | sort) || fail "the development part differs"
echo "ok: the library's files, and nothing else"

echo "-- the static library, built with -fno-pie, in a caller's shared object"
quiet cmake -S "$src" -B "$work/no-pie" -DHISTOGRAM_PYTHON=OFF -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF \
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
# Every name the shared library exports, as "name@node": exactly the public functions, each under
# the version node of the interface that brought it, and the nodes themselves.
exports_of() {
  local names versioned others
  names=$(nm -D --defined-only --with-symbol-versions "$1" | awk '{ print $3 }')
  versioned=$(grep -E '@@HISTOGRAM_1\.[0-2]$' <<< "$names" || true)
  others=$(grep -v -E '@@HISTOGRAM_1\.[0-2]$' <<< "$names" | tr '\n' ' ' || true)
  [[ -n $versioned ]] || fail "$1 exports no name under a version node HISTOGRAM_1.x"
  [[ $others == "HISTOGRAM_1.0 HISTOGRAM_1.1 HISTOGRAM_1.2 " ]] ||
    fail "$1 exports names outside the version nodes: $(c++filt <<< "$others")"
  while IFS=@ read -r name _ node; do
    echo "$(c++filt <<< "$name" | sed 's/(.*//')@$node"
  done <<< "$versioned" | sort -u | tr '\n' ' '
}
versioned_functions="find_minmax@HISTOGRAM_1.0 histogram::bin_bounds@HISTOGRAM_1.1 histogram::count_bins@HISTOGRAM_1.1 histogram::find_range@HISTOGRAM_1.1 histogram::sum_bins@HISTOGRAM_1.2 histogram::weight_sums::add@HISTOGRAM_1.2 histogram::weight_sums::bin_count@HISTOGRAM_1.2 histogram::weight_sums::maximum@HISTOGRAM_1.2 histogram::weight_sums::minimum@HISTOGRAM_1.2 histogram::weight_sums::operator=@HISTOGRAM_1.2 histogram::weight_sums::sums@HISTOGRAM_1.2 histogram::weight_sums::weight_sums@HISTOGRAM_1.2 histogram::weight_sums::~weight_sums@HISTOGRAM_1.2 histogram::write_histogram_svg@HISTOGRAM_1.0 histogram::write_histogram_text@HISTOGRAM_1.0 make_histogram@HISTOGRAM_1.0 show_histogram_svg@HISTOGRAM_1.0 show_histogram_text@HISTOGRAM_1.0 svg_begin@HISTOGRAM_1.0 svg_end@HISTOGRAM_1.0 svg_rect@HISTOGRAM_1.0 svg_text@HISTOGRAM_1.0 "
quiet cmake -S "$src" -B "$work/shared" -DBUILD_SHARED_LIBS=ON -DHISTOGRAM_PYTHON=OFF -DHISTOGRAM_TESTS=OFF \
  -DHISTOGRAM_BENCH=OFF
quiet cmake --build "$work/shared" -j "$jobs"
shared_prefix=$work/shared-prefix
for component in runtime development; do
  quiet cmake --install "$work/shared" --component "$component" --prefix "$shared_prefix"
done
so=$shared_prefix/lib/libhistogram.so.$version
[[ -f $so && $(readlink "$shared_prefix/lib/libhistogram.so.1") == libhistogram.so.$version &&
   $(readlink "$shared_prefix/lib/libhistogram.so") == libhistogram.so.1 ]] ||
  fail "the shared library and its links: $(ls -l "$shared_prefix/lib")"
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libhistogram.so.1 ]] || fail "SONAME $soname"
exported=$(exports_of "$so")
[[ $exported == "$versioned_functions" ]] || fail "the shared library exports $exported"
readelf -d "$so" | grep -q 'FLAGS.*BIND_NOW' || fail "the shared library's relocations are not bound at start"
nm -D "$so" | grep -q ' U __stack_chk_fail' || fail "the shared library has no stack protector"
echo "ok: libhistogram.so.$version, SONAME $soname, exporting only the public functions, under HISTOGRAM_1.0, 1.1 and 1.2, hardened"
quiet cmake -S "$src" -B "$work/shared-debug" -DBUILD_SHARED_LIBS=ON -DHISTOGRAM_PYTHON=OFF -DHISTOGRAM_TESTS=OFF \
  -DHISTOGRAM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
quiet cmake --build "$work/shared-debug" --target histogram_library -j "$jobs"
exported=$(exports_of "$work/shared-debug/libhistogram.so.$version")
[[ $exported == "$versioned_functions" ]] || fail "the debug build's shared library exports $exported"
echo "ok: the same exports from a debug build"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  quiet cmake -S "$src" -B "$work/dll" --toolchain "$src/cmake/x86_64-w64-mingw32.cmake" \
    -DBUILD_SHARED_LIBS=ON -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF
  quiet cmake --build "$work/dll" --target histogram_library -j "$jobs"
  exported=$(x86_64-w64-mingw32-objdump -p "$work/dll/libhistogram.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ { print $NF }' |
    c++filt | sed 's/(.*//' | sort -u | tr '\n' ' ')
  [[ $exported == "$public_functions" ]] || fail "the Windows DLL exports $exported"
  echo "ok: the Windows DLL exports only the public functions"
else
  [[ -z ${CI:-} ]] || fail "mingw-w64 is missing"
  echo "skipped: the Windows DLL (no x86_64-w64-mingw32-g++-posix)"
fi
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
# And compiled the library's sources alone, none of the tool's, and the caller's program.
objects=$(cd "$fetched" && find . -name '*.o' | sed 's|.*/||' | sort | tr '\n' ' ')
[[ $objects == "binning.cpp.o c_locale.cpp.o histogram.cpp.o rounding.cpp.o stream_output.cpp.o sums.cpp.o svg.cpp.o text.cpp.o text_chart.cpp.o " ]] ||
  fail "the caller's build compiled $objects"
tests=$(cd "$fetched" && ctest -N | grep 'Total Tests')
[[ $tests == "Total Tests: 0" ]] || fail "the caller's ctest lists our tests: $tests"
"$python" - "$fetched/compile_commands.json" <<'EOF' || fail "the project's flags reached the caller"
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
static_assert(__cplusplus >= 201703L, "histogram::histogram asks for C++17");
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
echo "ok: a target of its own named histogram, its library compiled as C++17, the library's files installed and no tool"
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

echo "-- a parent that builds shared libraries and installs its program, but not our library"
mkdir -p "$work/shared-parent"
cat > "$work/shared-parent/main.cpp" <<'EOF'
#include <histogram/histogram.h>
#include <histogram/text.h>
int main() { show_histogram_text(make_histogram({1, 2, 3, 4}, 2), 2); }
EOF
configures shared-parent -DHISTOGRAM_SOURCE="$src" -DBUILD_SHARED_LIBS=ON <<'EOF' ||
cmake_minimum_required(VERSION 3.20)
project(shared_parent LANGUAGES CXX)
add_subdirectory(${HISTOGRAM_SOURCE} histogram-build)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE histogram::histogram)
install(TARGETS app RUNTIME DESTINATION bin)
EOF
  { cat "$work/shared-parent.log"; fail "the shared parent does not configure"; }
grep -q "histogram: the library is static, as this build does not install it" "$work/shared-parent.log" ||
  fail "the shared parent is not told that the library is static"
quiet cmake --build "$work/shared-parent/build" -j "$jobs"
quiet cmake --install "$work/shared-parent/build" --prefix "$work/shared-parent-prefix"
rm -rf "$work/shared-parent/build"
[[ $("$work/shared-parent-prefix/bin/app") == "  2|**"$'\n'"  2|**" ]] ||
  fail "the shared parent's installed program does not run"
echo "ok: its installed program runs, with the library built in"

echo "-- the Debian packages"
# lintian, with its pedantic and informational tags too, says nothing of any package: no tag
# but one, which lintian gives a binary that calls no fortified function because it calls none
# with a size the compiler knows; for that the build's own compile commands show instead that
# every file of the project is compiled with -D_FORTIFY_SOURCE=2 and the stack protector (which
# the binaries show too).
# The Python module of a package exports its entry point and nothing else; in a shared build
# it needs libhistogram.so.1, in a static one it does not.
module_exports() {
  local tree=$work/module-$2 module names
  rm -rf "$tree"
  dpkg-deb -x "$1" "$tree"
  module=$(find "$tree" -name '_core*.so')
  names=$(nm -D --defined-only "$module" | awk '{ print $3 }' | tr '\n' ' ')
  [[ $names == "PyInit__core " ]] || fail "the $2 build's Python module exports $names"
  if [[ $2 == shared ]]; then
    readelf -d "$module" | grep -q 'NEEDED.*\[libhistogram.so.1\]' ||
      fail "the shared build's Python module does not link libhistogram.so.1"
  elif readelf -d "$module" | grep -q libhistogram; then
    fail "the static build's Python module links libhistogram"
  fi
}
lint() {
  local deb
  for deb in "$@"; do
    dpkg-deb --field "$deb" Package Version Section Depends Description | head -n 5
    lintian -I --pedantic "$deb" > "$work/lintian.log" 2>&1 || true
    if grep -v -e 'running with root privileges' -e 'hardening-no-fortify-functions' "$work/lintian.log"; then
      fail "lintian: $(basename "$deb")"
    fi
  done
}
fortified() {
  "$python" - "$1/compile_commands.json" <<'EOF' || fail "$1 compiles a file unhardened"
import json, sys
entries = [e for e in json.load(open(sys.argv[1])) if "/project/" in e["file"]]
assert entries, "no compile commands"
for e in entries:
    for flag in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong"):
        assert flag in e["command"].split(), (e["file"], flag)
EOF
}
# The packages of a commit are the same bytes however they are built: from two copies of the
# checkout at paths of different lengths, one under the usual umask (022) and the other under
# Debian's default with user-private groups (002), with the same SOURCE_DATE_EPOCH, for a
# static build (its packages in $work/deb) and for a shared one ($work/shared-deb). Every .deb
# is compared byte for byte, and its modes are 0755 for a directory and 0644 or 0755 for a file.
epoch=$(git -C "$src" log -1 --format=%ct 2> /dev/null || echo 1700000000)
short_copy=$work/c
long_copy=$work/a-copy-of-the-checkout-at-a-path-of-another-length
for copy in "$short_copy" "$long_copy"; do
  mkdir -p "$copy"
  (cd "$src" && git ls-files -z | xargs -0 cp --parents -t "$copy")
done
packages_of() {  # kind (static or shared), copy, umask, build folder
  local shared=OFF
  [[ $1 == shared ]] && shared=ON
  (umask "$3"
   export SOURCE_DATE_EPOCH=$epoch
   quiet cmake -S "$2" -B "$4" -DCMAKE_INSTALL_PREFIX=/usr -DPython_EXECUTABLE="$python" \
     -DBUILD_SHARED_LIBS=$shared -DHISTOGRAM_TESTS=OFF -DHISTOGRAM_BENCH=OFF \
     -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
   quiet cmake --build "$4" -j "$jobs"
   cd "$4" && cpack -G DEB > "$4/cpack.log" 2>&1 || { cat "$4/cpack.log"; exit 1; })
  ! grep -i -E "warning|error" "$4/cpack.log" || fail "cpack says the above for the $1 build"
}
modes_of() {  # the mode and name of every member, data and control
  dpkg-deb -c "$1" | awk '{ print $1, $6 }'
  dpkg-deb --ctrl-tarfile "$1" | tar -tvf - | awk '{ print $1, $6 }'
}
same_packages() {  # folder, other folder
  for deb in "$1"/*.deb; do
    other=$2/$(basename "$deb")
    [[ -f $other ]] || fail "the other build has no $(basename "$deb")"
    cmp -s "$deb" "$other" ||
      fail "$(basename "$deb") differs between $1 (umask 022) and $2 (umask 002, another path): $(diff <(modes_of "$deb") <(modes_of "$other") || true) $(cmp "$deb" "$other" || true)"
    if modes_of "$deb" | grep -v -E '^(drwxr-xr-x [^ ]*/|-rw-r--r-- |-rwxr-xr-x |lrwxrwxrwx )'; then
      fail "$(basename "$deb") holds the modes above"
    fi
  done
  [[ $(ls "$1"/*.deb | wc -l) == $(ls "$2"/*.deb | wc -l) ]] || fail "the builds made other packages"
}
packages_of static "$short_copy" 022 "$work/deb"
packages_of static "$long_copy" 002 "$work/deb-002"
same_packages "$work/deb" "$work/deb-002"
echo "ok: the static build's packages, the same bytes from another path and under umask 002"
fortified "$work/deb"
# The Python module's package too, where the module is built, as it is in CI.
python_deb=$work/deb/python3-histogram_${version}_amd64.deb
[[ -f $python_deb || -z ${CI:-} ]] || fail "no python3-histogram package"
[[ $(cd "$work/deb" && ls ./*.deb | grep -v python3-histogram | tr '\n' ' ') == "./histogram_${version}_amd64.deb ./libhistogram-dev_${version}_amd64.deb " ]] ||
  fail "the packages of a static build: $(cd "$work/deb" && ls ./*.deb)"
tool_deb=$work/deb/histogram_${version}_amd64.deb
dev_deb=$work/deb/libhistogram-dev_${version}_amd64.deb
[[ $(dpkg-deb --field "$tool_deb" Section) == utils ]] || fail "the tool's section"
[[ $(dpkg-deb --field "$dev_deb" Section) == libdevel ]] || fail "the library's section"
lint "$tool_deb" "$dev_deb"
if [[ -f $python_deb ]]; then
  lint "$python_deb"
  depends=$(dpkg-deb --field "$python_deb" Depends)
  python_version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  next=$("$python" -c 'import sys; print("%d.%d" % (sys.version_info[0], sys.version_info[1] + 1))')
  # As dh_numpy3 writes them: the ABI's package, and the oldest NumPy with the same C API.
  numpy_min=$(sed -n 's/^api-min-version //p' /usr/share/numpy3/versions)
  numpy_abi=$(sed -n 's/^abi //p' /usr/share/numpy3/versions)
  [[ $depends == "python3 (>= $python_version~), python3 (<< $next), python3-numpy (>= $numpy_min), python3-numpy-abi$numpy_abi, libc6 "* ]] ||
    fail "python3-histogram depends on $depends"
  [[ $(dpkg-deb --field "$python_deb" Suggests) == "python3-dask, python3-distributed" ]] ||
    fail "python3-histogram suggests $(dpkg-deb --field "$python_deb" Suggests)"
  [[ $depends != *libhistogram* ]] || fail "python3-histogram depends on the shared library"
  module_exports "$python_deb" static
  # The maintainer scripts that dh_python3 writes: bytecode compiled, and removed again.
  dpkg-deb --ctrl-tarfile "$python_deb" > "$work/python-control.tar"
  [[ $(tar -tf "$work/python-control.tar" | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ') == "control md5sums postinst prerm " ]] ||
    fail "python3-histogram's control files: $(tar -tf "$work/python-control.tar")"
  grep -q '^	py3compile -p python3-histogram$' <(tar -xOf "$work/python-control.tar" ./postinst) ||
    fail "python3-histogram's postinst: $(tar -xOf "$work/python-control.tar" ./postinst)"
  grep -q '^	py3clean -p python3-histogram$' <(tar -xOf "$work/python-control.tar" ./prerm) ||
    fail "python3-histogram's prerm: $(tar -xOf "$work/python-control.tar" ./prerm)"
fi
echo "ok: lintian says nothing of any, their fields are right, and the compile commands are hardened"

echo "-- the Debian packages of a shared build"
packages_of shared "$short_copy" 022 "$work/shared-deb"
packages_of shared "$long_copy" 002 "$work/shared-deb-002"
same_packages "$work/shared-deb" "$work/shared-deb-002"
echo "ok: the shared build's packages, the same bytes from another path and under umask 002"
fortified "$work/shared-deb"
runtime_deb=$work/shared-deb/libhistogram1_${version}_amd64.deb
shared_dev_deb=$work/shared-deb/libhistogram-dev_${version}_amd64.deb
[[ -f $runtime_deb && -f $shared_dev_deb && -f $work/shared-deb/histogram_${version}_amd64.deb ]] ||
  fail "the packages of a shared build: $(cd "$work/shared-deb" && ls ./*.deb)"
lint "$runtime_deb" "$shared_dev_deb" "$work/shared-deb/histogram_${version}_amd64.deb"
libdir=usr/lib/x86_64-linux-gnu
[[ $(dpkg-deb -c "$runtime_deb" | awk '$6 ~ /\.so/ { print $6 }' | sort | tr '\n' ' ') == "./$libdir/libhistogram.so.1 ./$libdir/libhistogram.so.$version " ]] ||
  fail "the runtime package holds $(dpkg-deb -c "$runtime_deb")"
[[ $(dpkg-deb --field "$runtime_deb" Section) == libs ]] || fail "the runtime package's section"
dpkg-deb --ctrl-tarfile "$runtime_deb" > "$work/control.tar"
[[ $(tar -tf "$work/control.tar" | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ') == "control md5sums shlibs symbols triggers " ]] ||
  fail "the runtime package's control files: $(tar -tf "$work/control.tar")"
[[ $(tar -xOf "$work/control.tar" ./shlibs) == "libhistogram 1 libhistogram1 (>= $version)" ]] ||
  fail "the shlibs file: $(tar -xOf "$work/control.tar" ./shlibs)"
# The symbols file names every name the packaged library exports, with its version node and
# the version that brought it, and no other.
shared_tree=$work/shared-tree
dpkg-deb -x "$runtime_deb" "$shared_tree"
symbols_expected="libhistogram.so.1 libhistogram1 #MINVER#"$'\n'"* Build-Depends-Package: libhistogram-dev"
while read -r _ _ name; do
  node=${name##*@}
  symbols_expected+=$'\n'" ${name%%@*}@$node ${node#HISTOGRAM_}.0"
done < <(nm -D --defined-only --with-symbol-versions "$shared_tree/$libdir/libhistogram.so.1" |
  sed -E 's/@@/@/; s/^([0-9a-f]+ A )(HISTOGRAM_[0-9.]+)$/\1\2@\2/' | LC_ALL=C sort -k3)
[[ $(tar -xOf "$work/control.tar" ./symbols) == "$symbols_expected" ]] ||
  fail "the symbols file: $(diff <(tar -xOf "$work/control.tar" ./symbols) <(echo "$symbols_expected") || true)"
# dpkg-shlibdeps reads it so: a program that calls a function of 1.2 depends on
# libhistogram1 (>= 1.2.0), one that calls those of 1.1 at most on (>= 1.1.0), and one that calls
# only those of 1.0 on (>= 1.0.0).
shlibs_work=$work/shlibdeps
mkdir -p "$shlibs_work/package/DEBIAN" "$shlibs_work/package/lib" "$shlibs_work/debian"
touch "$shlibs_work/debian/control"
tar -xOf "$work/control.tar" ./symbols > "$shlibs_work/package/DEBIAN/symbols"
cp -a "$shared_tree/$libdir"/libhistogram.so* "$shlibs_work/package/lib/"
printf '#include <histogram/histogram.h>\nint main() { return static_cast<int>(make_histogram({1.0}, 1).size()); }\n' \
  > "$shlibs_work/calls_1_0.cpp"
printf '#include <histogram/histogram.h>\nint main() { const double a[] = {1, 2}; return static_cast<int>(histogram::find_range(a, 2).maximum); }\n' \
  > "$shlibs_work/calls_1_1.cpp"
printf '#include <histogram/histogram.h>\nint main() { const double a[] = {1, 2}; return static_cast<int>(histogram::sum_bins(a, a, 2, 1)[0]); }\n' \
  > "$shlibs_work/calls_1_2.cpp"
for interface in 1_0 1_1 1_2; do
  g++ -o "$shlibs_work/calls_$interface" "$shlibs_work/calls_$interface.cpp" -I "$shared_prefix/include" \
    -L "$shlibs_work/package/lib" -l:libhistogram.so.1
  depends=$(cd "$shlibs_work" && dpkg-shlibdeps -O -l"$shlibs_work/package/lib" "calls_$interface" 2>/dev/null)
  [[ $depends == *"libhistogram1 (>= ${interface/_/.}.0)"* ]] ||
    fail "a program that calls the functions of ${interface/_/.} gets $depends"
done
[[ $(tar -xOf "$work/control.tar" ./triggers) == "activate-noawait ldconfig" ]] ||
  fail "the triggers file: $(tar -xOf "$work/control.tar" ./triggers)"
[[ $(dpkg-deb --field "$shared_dev_deb" Depends) == "libhistogram1 (= $version)" ]] ||
  fail "the development package depends on $(dpkg-deb --field "$shared_dev_deb" Depends)"
[[ $(dpkg-deb -c "$shared_dev_deb" | awk '$6 ~ /\.(so|a)/ { print $6, $7, $8 }') == "./$libdir/libhistogram.so -> libhistogram.so.1" ]] ||
  fail "the development package holds $(dpkg-deb -c "$shared_dev_deb")"
dpkg-deb --field "$shared_dev_deb" Description | grep -q 'the link to the shared library' ||
  fail "the development package's description: $(dpkg-deb --field "$shared_dev_deb" Description)"
echo "ok: libhistogram1 with its shlibs file, its symbols file of every name, read by dpkg-shlibdeps, and its trigger, and libhistogram-dev depending on it"
if [[ -f $work/shared-deb/python3-histogram_${version}_amd64.deb ]]; then
  shared_python_deb=$work/shared-deb/python3-histogram_${version}_amd64.deb
  # It depends on the release of the newest version node among the library's names it calls.
  module_so=$(ls "$work"/shared-deb/python/histogram/_core*.so)
  newest=$(nm -D --undefined-only --with-symbol-versions "$module_so" |
    grep -o 'HISTOGRAM_1\.[0-9]*' | sort -V | tail -n 1)
  [[ -n $newest ]] || fail "the shared build's module calls nothing of libhistogram.so.1"
  [[ $(dpkg-deb --field "$shared_python_deb" Depends) == *"libhistogram1 (>= ${newest#HISTOGRAM_}.0)"* ]] ||
    fail "the shared build's python3-histogram, which calls names of $newest, depends on $(dpkg-deb --field "$shared_python_deb" Depends)"
  lint "$shared_python_deb"
  module_exports "$shared_python_deb" shared
  # In the build tree the module finds the library by a path from its own place, with no empty
  # element, which would mean the current folder.
  runpath=$(readelf -d "$work"/shared-deb/python/histogram/_core*.so | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ $runpath == '$ORIGIN/../..' ]] || fail "the module's RUNPATH in the build tree is '$runpath'"
  echo "ok: the shared build's python3-histogram links libhistogram.so.1 and depends on libhistogram1 (>= ${newest#HISTOGRAM_}.0)"
fi

root=$work/root
dpkg-deb -x "$tool_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
"$root/usr/bin/histogram" < "$src/examples/data.txt" 2>/dev/null | cmp - "$src/examples/chart.svg" ||
  fail "the packaged tool does not draw the example"
nm -D "$root/usr/bin/histogram" | grep -q ' U __stack_chk_fail' || fail "the packaged tool has no stack protector"
page=$(man -l "$root/usr/share/man/man1/histogram.1.gz" 2>/dev/null | tr -s ' ')  # justified
[[ $page == *"histogram - count numbers into equal-width bins"* ]] || fail "the manual page"
echo "ok: the packaged tool draws the example, and its manual page reads"
if [[ -f $python_deb ]]; then
  dpkg-deb -x "$python_deb" "$root"
  PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 "$python" - \
    "$root" "$src/examples/data.txt" "$src/examples/chart.svg" <<'EOF' || fail "the packaged module"
import sys
import histogram
root, data, chart = sys.argv[1:]
assert histogram.__file__.startswith(root + "/usr/lib/python3/dist-packages/histogram/"), histogram.__file__
words = open(data).read().split()
count, numbers, bins = int(words[0]), [float(w) for w in words[1:-1]], int(words[-1])
assert len(numbers) == count
assert histogram.chart(numbers, bins).svg() == open(chart).read()
EOF
  echo "ok: the packaged Python module imports from where the package puts it, and draws the example"
  # Installed, imported as root and purged in a throwaway root: this machine's system seen
  # through an overlay whose writes go to memory, in a mount namespace of this script's own.
  if unshare -m true 2>/dev/null; then
    mkdir -p "$work/throwaway/root" "$work/throwaway/memory"
    unshare -m bash -euo pipefail -c '
      base=$1 deb=$2 python=$3
      mount -t tmpfs tmpfs "$base/memory"
      mkdir "$base/memory/upper" "$base/memory/work"
      mount -t overlay overlay -o "lowerdir=/,upperdir=$base/memory/upper,workdir=$base/memory/work" "$base/root"
      for d in proc dev sys; do mount --rbind "/$d" "$base/root/$d"; done
      cp "$deb" "$base/root/python3-histogram.deb"
      chroot "$base/root" dpkg -i /python3-histogram.deb > "$base/dpkg.log" 2>&1
      package=$base/root/usr/lib/python3/dist-packages/histogram
      [[ -d $package/__pycache__ ]] || { echo "the postinst compiled nothing"; exit 1; }
      chroot "$base/root" "$python" -c "import histogram, histogram.dask"
      chroot "$base/root" dpkg --purge python3-histogram >> "$base/dpkg.log" 2>&1
      if grep -i "warning" "$base/dpkg.log"; then exit 1; fi
      [[ ! -e $package ]] || { echo "the purge leaves $(find "$package")"; exit 1; }
    ' sh "$work/throwaway" "$python_deb" "$python" || fail "python3-histogram installed, imported and purged"
    echo "ok: python3-histogram installed, imported and purged in a throwaway root leaves nothing"
  else
    [[ -z ${CI:-} ]] || fail "unshare -m is not allowed here"
    echo "skipped: python3-histogram installed and purged (unshare -m needs root)"
  fi
fi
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

# The shared build's two library packages as if installed, likewise: the example finds the
# library with no hints and runs against the packaged libhistogram.so.1.
shared_root=$work/shared-root
dpkg-deb -x "$runtime_deb" "$shared_root"
dpkg-deb -x "$shared_dev_deb" "$shared_root"
unshare -m bash -euo pipefail -c '
  root=$1 work=$2 example=$3 expected=$4
  mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
  cmake -S "$example" -B "$work/by-shared-deb" > "$work/by-shared-deb.log" 2>&1 &&
    cmake --build "$work/by-shared-deb" >> "$work/by-shared-deb.log" 2>&1 ||
    { cat "$work/by-shared-deb.log"; exit 1; }
  # (/lib is /usr/lib on a merged /usr)
  ldd "$work/by-shared-deb/text_chart" | grep -q -E "libhistogram.so.1 => (/usr)?/lib/x86_64-linux-gnu/libhistogram.so.1" ||
    { ldd "$work/by-shared-deb/text_chart"; exit 1; }
  "$work/by-shared-deb/text_chart" | cmp - "$expected"
' sh "$shared_root" "$work" "$example" "$expected" ||
  fail "the installed shared library packages are not found, or their example differs"
echo "ok: the example built against the installed shared library packages draws the expected charts"
