# Run after the shared library is built (cmake -P), for its Debian package: writes the symbols
# file of libhistogram1 from the names that the library exports, so that none can be left out.
# Each is listed with its version node and the version that brought it, the first release of
# that node (HISTOGRAM_1.2: 1.2.0): a program that calls a name of 1.2 then depends on
# libhistogram1 (>= 1.2.0), and one that calls only names of 1.0 on (>= 1.0.0). The file goes to
# SYMBOLS, and with a copy of the library into the package tree ROOT (ROOT/DEBIAN/symbols and
# ROOT/lib/), where dpkg-shlibdeps finds both for the packages that link the library.
# usage: cmake -DNM=nm -DLIBRARY=libhistogram.so.1 -DSONAME=libhistogram.so.1
#              -DPACKAGE=libhistogram1 -DSYMBOLS=file -DROOT=dir -P debian_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only --with-symbol-versions ${LIBRARY}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES " ([^ @]+)@@?(HISTOGRAM_([0-9]+)\\.([0-9]+))$")
    list(APPEND entries " ${CMAKE_MATCH_1}@${CMAKE_MATCH_2} ${CMAKE_MATCH_3}.${CMAKE_MATCH_4}.0")
  elseif(line MATCHES " (HISTOGRAM_([0-9]+)\\.([0-9]+))$")  # a version node's own name
    list(APPEND entries " ${CMAKE_MATCH_1}@${CMAKE_MATCH_1} ${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  elseif(line MATCHES " [A-Za-z] ")
    message(FATAL_ERROR "${LIBRARY} exports a name outside the version nodes: ${line}")
  endif()
endforeach()
if(NOT entries)
  message(FATAL_ERROR "${LIBRARY} exports nothing under a version node")
endif()
list(SORT entries)
list(JOIN entries "\n" body)
set(text "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: libhistogram-dev\n${body}\n")
file(WRITE ${SYMBOLS} "${text}")
file(WRITE ${ROOT}/DEBIAN/symbols "${text}")
file(MAKE_DIRECTORY ${ROOT}/lib)
file(COPY_FILE ${LIBRARY} ${ROOT}/lib/${SONAME})
