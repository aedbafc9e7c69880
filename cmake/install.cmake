# What `cmake --install` installs, in parts, and the Debian packages of them that
# `cpack -G DEB` makes in the build folder:
# - tool: bin/histogram, its manual page, and its change log and copyright file (package
#   histogram);
# - runtime, in a shared build only: the shared library, lib/libhistogram.so.1 and the file it
#   links to, with the same change log and copyright file (package libhistogram1, as Debian
#   names a library's package after its SONAME);
# - development: lib/libhistogram.a (or, in a shared build, the link libhistogram.so), the
#   public headers under include/histogram/, the CMake package under lib/cmake/histogram/ and
#   lib/pkgconfig/histogram.pc, with the same change log and copyright file (package
#   libhistogram-dev, which in a shared build depends on libhistogram1 of its version).
#   Building the library alone is enough to install it:
#   cmake --build B --target histogram_library && cmake --install B --component development
#   (and --component runtime, in a shared build).
# Every path is relative to the prefix, so an install works wherever --prefix puts it.
#
# Inside another build, which installs and exports a library of its own that links
# histogram::histogram, only the library's parts are installed: no tool, no manual page, and no
# packages.

include(CMakePackageConfigHelpers)

set(_histogram_dev_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/libhistogram-dev)
set(_histogram_runtime_package libhistogram${PROJECT_VERSION_MAJOR})
set(_histogram_runtime_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_histogram_runtime_package})
if(_histogram_shared)
  set(_histogram_library_component runtime)
else()
  set(_histogram_library_component development)
endif()

# The manual page and the change log compressed as Debian installs them (gzip -9n: the same
# bytes on every build), where gzip is found; the manual page as it is elsewhere. Either
# part's build makes them.
find_program(HISTOGRAM_GZIP gzip)
if(HISTOGRAM_GZIP)
  foreach(doc histogram.1 changelog)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${doc}.gz
                       COMMAND ${HISTOGRAM_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/${doc}
                               > ${PROJECT_BINARY_DIR}/${doc}.gz
                       DEPENDS ${PROJECT_SOURCE_DIR}/doc/${doc} VERBATIM)
  endforeach()
  add_custom_target(histogram_compressed_docs
                    DEPENDS ${PROJECT_BINARY_DIR}/histogram.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_dependencies(histogram_library histogram_compressed_docs)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${_histogram_dev_docdir}
          COMPONENT development)
  if(_histogram_shared)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${_histogram_runtime_docdir}
            COMPONENT runtime)
  endif()
endif()
install(FILES doc/copyright DESTINATION ${_histogram_dev_docdir} COMPONENT development)
if(_histogram_shared)
  install(FILES doc/copyright DESTINATION ${_histogram_runtime_docdir} COMPONENT runtime)
endif()

if(_histogram_top_level)
  install(TARGETS histogram RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(HISTOGRAM_GZIP)
    add_dependencies(histogram histogram_compressed_docs)  # so that the tool alone can be installed
    install(FILES ${PROJECT_BINARY_DIR}/histogram.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT tool)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT tool)
  else()
    install(FILES doc/histogram.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
  # The licence, as Debian's machine-readable copyright file, beside the change log of each part.
  install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
endif()

install(TARGETS histogram_library EXPORT histogram_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_histogram_library_component}
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_histogram_library_component})
foreach(header ${_histogram_public_headers})
  install(FILES project/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/histogram
          COMPONENT development)
endforeach()
install(FILES ${_histogram_generated_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/histogram
        COMPONENT development)

set(_histogram_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/histogram)
install(EXPORT histogram_targets NAMESPACE histogram:: FILE histogramTargets.cmake
        DESTINATION ${_histogram_cmake_dir} COMPONENT development)
# The package has no components: find_package refuses any that is asked for.
configure_package_config_file(cmake/histogramConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/histogramConfig.cmake
                              INSTALL_DESTINATION ${_histogram_cmake_dir})
# find_package(histogram 1.x) takes this version; 2.0 and 0.9 do not.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/histogramConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/histogramConfig.cmake
              ${PROJECT_BINARY_DIR}/histogramConfigVersion.cmake
        DESTINATION ${_histogram_cmake_dir} COMPONENT development)

# For the system's own prefix (/usr, as the packages are built), the paths are written out, so
# that pkg-config sees the system's directories and leaves them out of the flags it gives.
# Elsewhere pkg-config finds the prefix from where the file stands (${pcfiledir}), so that the
# file holds for the prefix that --prefix gives.
set(_histogram_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_histogram_pc_prefix /usr)
else()
  file(RELATIVE_PATH _histogram_pc_to_prefix /prefix/${_histogram_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" _histogram_pc_to_prefix "${_histogram_pc_to_prefix}")
  set(_histogram_pc_prefix "\${pcfiledir}/${_histogram_pc_to_prefix}")
endif()
configure_file(cmake/histogram.pc.in ${PROJECT_BINARY_DIR}/histogram.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/histogram.pc DESTINATION ${_histogram_pc_dir}
        COMPONENT development)

# The packages are this project's own: a build that takes it in as a part makes its own.
if(NOT _histogram_top_level)
  return()
endif()

set(CPACK_PACKAGE_NAME histogram)
set(CPACK_PACKAGE_VENDOR "The histogram developers")
set(CPACK_PACKAGE_CONTACT "The histogram developers <histogram@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool development)
if(_histogram_shared)
  list(APPEND CPACK_COMPONENTS_ALL runtime)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The same modes whatever the umask of whoever builds: directories 0755, and control files
# (CONTROL_STRICT_PERMISSION) 0644, maintainer scripts 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of a description is the package's summary.
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME histogram)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "count numbers into equal-width bins and draw an SVG bar chart
histogram reads a count, that many real numbers and a bin count from standard
input, prompting on standard error, counts the numbers into bins of equal width
between the smallest and the largest, and writes the counts as an SVG bar chart
to standard output. Bad input is refused with a message that says what and
where; at a terminal the value is asked for again. The chart is the same, byte
for byte, on every machine, whether the numbers are typed or come from a file
of millions of them.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhistogram-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
if(_histogram_shared)
  set(_histogram_dev_holds "the link to the shared library of
${_histogram_runtime_package}, the headers,")
else()
  set(_histogram_dev_holds "the static library, its
headers,")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "equal-width binning and SVG and text bar charts for C++
The library of the histogram tool, for C++17 programs: make_histogram counts
numbers into bins of equal width between the smallest and the largest,
show_histogram_svg writes the counts as an SVG bar chart, and
show_histogram_text writes them as a chart of asterisks for an 80-column
terminal. This package holds ${_histogram_dev_holds} a CMake package
(find_package(histogram)) and a pkg-config file.")

# The shared library in a package of its own, named after its SONAME, as Debian's policy has
# it: with a shlibs file and a symbols file, so that the packages of programs that link it
# depend on it, and a trigger of ldconfig, so that the system finds it once installed. The development package
# depends on it, of the same version.
if(_histogram_shared)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_histogram_runtime_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # The shlibs file written here, for the library alone: CPack's would look at every shared
  # object of every package, the Python module's too, and warn of its want of a SONAME.
  file(WRITE ${PROJECT_BINARY_DIR}/debian-runtime/shlibs
       "libhistogram ${PROJECT_VERSION_MAJOR} ${_histogram_runtime_package} (>= ${PROJECT_VERSION})\n")
  file(WRITE ${PROJECT_BINARY_DIR}/debian-runtime/triggers "activate-noawait ldconfig\n")
  # The symbols file, every exported name with its version node and the version that brought
  # it, written from the library as it is built (cmake/debian_symbols.cmake); and a package tree
  # of the library, where dpkg-shlibdeps finds the file for the packages that link it (the
  # Python module's).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-runtime/shlibs
      ${PROJECT_BINARY_DIR}/debian-runtime/triggers)
  if(HISTOGRAM_HAVE_VERSION_SCRIPT AND CMAKE_NM)
    set(_histogram_package_tree ${PROJECT_BINARY_DIR}/debian-runtime/package)
    add_custom_command(TARGET histogram_library POST_BUILD VERBATIM
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:histogram_library>
              -DSONAME=$<TARGET_SONAME_FILE_NAME:histogram_library>
              -DPACKAGE=${_histogram_runtime_package}
              -DSYMBOLS=${PROJECT_BINARY_DIR}/debian-runtime/symbols
              -DROOT=${_histogram_package_tree} -P ${PROJECT_SOURCE_DIR}/cmake/debian_symbols.cmake)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_histogram_package_tree}/lib)
    list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
         ${PROJECT_BINARY_DIR}/debian-runtime/symbols)
  endif()

  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "equal-width binning and SVG and text bar charts for C++ (shared library)
The library of the histogram tool, for C++17 programs: make_histogram counts
numbers into bins of equal width between the smallest and the largest,
show_histogram_svg writes the counts as an SVG bar chart, and
show_histogram_text writes them as a chart of asterisks for an 80-column
terminal. This package holds the shared library, for the programs that use it;
libhistogram-dev has what building them needs.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
      "${_histogram_runtime_package} (= ${PROJECT_VERSION})")
endif()

# The Python module's package, where the module is built: python3-histogram, for the one
# version of Python that it is built for, and the NumPy of the ABI that it was built against, as
# dh_numpy3 writes them: the ABI's package, and a NumPy no older than the oldest that has the C
# API it was built with. In a static build its code carries the library's; in a shared one it
# depends on libhistogram1, as dpkg-shlibdeps finds. Its maintainer scripts are those that
# dh_python3 writes: the postinst compiles its Python files to bytecode, and the prerm removes
# what that and any import made, so that a purge leaves nothing behind.
if(TARGET histogram_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-histogram
          COMPONENT python)
  if(HISTOGRAM_GZIP)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-histogram COMPONENT python)
    add_dependencies(histogram_python histogram_compressed_docs)
  endif()
  math(EXPR _histogram_next_minor "${Python_VERSION_MINOR} + 1")
  set(_histogram_python_depends
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${_histogram_next_minor})")
  # Debian's NumPy says which ABI it has (Provides: python3-numpy-abiN) and the oldest version
  # with its C API (api-min-version), as dh_numpy3 reads them.
  if(EXISTS /usr/share/numpy3/versions)
    file(STRINGS /usr/share/numpy3/versions _histogram_numpy_abi REGEX "^abi [0-9]+$")
    string(REPLACE "abi " "python3-numpy-abi" _histogram_numpy_abi "${_histogram_numpy_abi}")
    file(STRINGS /usr/share/numpy3/versions _histogram_numpy_api REGEX "^api-min-version ")
    string(REPLACE "api-min-version " "" _histogram_numpy_api "${_histogram_numpy_api}")
    string(APPEND _histogram_python_depends
           ", python3-numpy (>= ${_histogram_numpy_api}), ${_histogram_numpy_abi}")
  else()
    string(APPEND _histogram_python_depends ", python3-numpy")
  endif()
  foreach(script postinst prerm)
    configure_file(cmake/python3-histogram.${script}
                   ${PROJECT_BINARY_DIR}/debian-python/${script} @ONLY)
  endforeach()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-python/postinst
      ${PROJECT_BINARY_DIR}/debian-python/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-histogram)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${_histogram_python_depends}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "exact equal-width histograms of numpy arrays, and SVG bar charts
The histogram library's binning and charts for Python 3: histogram.bin_counts
counts a numpy array into bins of equal width between its smallest and largest
number, reading a float64 array in place, with the same bins as the histogram
tool, NaNs and infinities counted; histogram.svg and histogram.chart draw the
tool's SVG chart of them, byte for byte, and histogram.dask does the same for
a Dask array on a cluster.")
endif()

set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/remake_debs.cmake)
include(CPack)
