# Cross-compiling 64-bit Windows programs with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically, so no DLL is needed beside them; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PBCMEND_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model provides std::thread and std::mutex, which GoogleTest uses; its
# build needs the C compiler too.
find_program(CMAKE_C_COMPILER NAMES ${PBCMEND_MINGW_PREFIX}-gcc-posix ${PBCMEND_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PBCMEND_MINGW_PREFIX}-g++-posix ${PBCMEND_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PBCMEND_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PBCMEND_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests, and the test discovery, run the programs through Wine.
find_program(PBCMEND_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PBCMEND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PBCMEND_WINE})
endif()
