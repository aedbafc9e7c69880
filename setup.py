"""Builds the Python package histogram: python/histogram and its compiled part, histogram._core,
from python/core.cpp and the library's sources in project/, as CMake builds it: with the flags
that the bin rule needs (cmake/bin_rule_flags.txt, which CMake reads too), CMake's optimisation
of a release build (-O3, where Python's own flags say -O2), the headers that CMake generates
(the version, and the export macro of a static library, which exports nothing), and, where the
linker takes a version script, python/module.map, which exports the entry point alone."""

import os
import re
import sys

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = ["binning", "c_locale", "histogram", "rounding", "stream_output", "sums", "svg", "text"]


def read(*path):
    with open(os.path.join(HERE, *path)) as source:
        return source.read()


VERSION = re.search(r"project\(histogram VERSION ([0-9.]+)", read("CMakeLists.txt"))[1]
FLAGS = dict(line.split(" ", 1) for line in read("cmake", "bin_rule_flags.txt").splitlines()
             if line and not line.startswith("#"))


def generated_headers(folder):
    """<histogram/version.h> and <histogram/export.h>, as CMake configures them."""
    major, minor, patch = VERSION.split(".")
    values = {"PROJECT_VERSION_MAJOR": major, "PROJECT_VERSION_MINOR": minor,
              "PROJECT_VERSION_PATCH": patch, "_histogram_shared": "0"}
    os.makedirs(os.path.join(folder, "histogram"), exist_ok=True)
    for name in ("version.h", "export.h"):
        text = re.sub(r"@(\w+)@", lambda m: values[m[1]], read("cmake", name + ".in"))
        with open(os.path.join(folder, "histogram", name), "w") as header:
            header.write(text)
    for name in ("histogram.h", "svg.h", "text.h"):
        with open(os.path.join(folder, "histogram", name), "w") as header:
            header.write(read("project", name))


class build_with_headers(build_ext):
    def build_extensions(self):
        include = os.path.join(self.build_temp, "include")
        generated_headers(include)
        msvc = self.compiler.compiler_type == "msvc"
        # An ELF linker takes the version script; others (macOS, Windows) export no more than
        # the hidden visibility lets through.
        script = (sys.platform.startswith(("linux", "freebsd", "netbsd", "openbsd"))
                  and not msvc)
        for extension in self.extensions:
            extension.include_dirs[:0] = [include]
            extension.extra_compile_args += [FLAGS["msvc" if msvc else "gnu"]]
            if not msvc:
                # After Python's own flags, so that -O3 is the one that counts.
                extension.extra_compile_args += ["-O3", "-fvisibility=hidden"]
            if script:
                extension.extra_link_args += [
                    "-Wl,--version-script=" + os.path.join(HERE, "python", "module.map")]
        super().build_extensions()


setup(
    version=VERSION,
    packages=["histogram"],
    package_dir={"": "python"},
    package_data={"histogram": ["py.typed", "_core.pyi"]},
    ext_modules=[Pybind11Extension(
        "histogram._core",
        ["python/core.cpp"] + [f"project/{name}.cpp" for name in LIBRARY],
        include_dirs=[os.path.join(HERE, "project")],
        define_macros=[("HISTOGRAM_BUILDING", "1")],
        cxx_std=17)],
    cmdclass={"build_ext": build_with_headers},
    # Beside CMake's build folder, build/, never in it.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
