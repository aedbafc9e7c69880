# 64-bit Windows with mingw-w64's posix-threads compilers (GoogleTest needs std::thread), its
# programs run under wine. The programs link their C++ runtime statically, so that they run
# without the compiler's DLLs beside them.
#   cmake -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake -DHISTOGRAM_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# wine64 itself (the wine launcher looks for a 32-bit wine too and says so on every run), with
# the address space laid out without randomisation (setarch -R). Debian's wine has no preloader
# to reserve Windows' addresses before its loader's heap is placed, and the kernel puts that heap
# anywhere in the gigabyte after the loader: about one start in 8000 it covers 0x7ffe0000, the
# page of shared data that wine maps for every Windows program, and wine exits with status 1
# before the program starts.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  if(EXISTS /usr/bin/setarch)
    set(CMAKE_CROSSCOMPILING_EMULATOR setarch x86_64 -R /usr/lib/wine/wine64)
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
  endif()
endif()
