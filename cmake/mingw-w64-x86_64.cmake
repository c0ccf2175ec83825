# SPDX-License-Identifier: MIT
# Cross-building the Windows program with Debian's mingw-w64 (64-bit, posix threads, so that
# std::thread works in the tests). Use: cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTREVAN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTREVAN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTREVAN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTREVAN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREVAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime and winpthreads linked in, only system DLLs imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Programs built here run under wine (ctest, gtest_discover_tests).
find_program(OSTREVAN_WINE NAMES wine wine64)
if(OSTREVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREVAN_WINE})
endif()
