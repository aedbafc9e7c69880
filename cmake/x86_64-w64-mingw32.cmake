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
# wine64 itself: the wine launcher looks for a 32-bit wine too and says so on every run.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
