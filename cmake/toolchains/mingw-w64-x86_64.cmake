# Cross-build for 64-bit Windows on x86-64 with Debian's mingw-w64 (GCC).
# The test suite runs this build under Wine, as it runs the build of the real
# target, 64-bit Arm (mingw-w64-aarch64.cmake), under arm64 Wine.
#
#   cmake --preset windows-x64
#
# The compilers are found on PATH. The "-posix" (thread model) variants come
# first: GoogleTest needs std::mutex, which the win32 variants of GCC 12 lack;
# winpthread is linked statically below. The launcher uses no threads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(LAUNCHER_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(LAUNCHER_MINGW_CC NAMES ${LAUNCHER_MINGW_TRIPLE}-gcc-posix ${LAUNCHER_MINGW_TRIPLE}-gcc)
find_program(LAUNCHER_MINGW_CXX NAMES ${LAUNCHER_MINGW_TRIPLE}-g++-posix ${LAUNCHER_MINGW_TRIPLE}-g++)
find_program(LAUNCHER_MINGW_RC NAMES ${LAUNCHER_MINGW_TRIPLE}-windres)
if(NOT LAUNCHER_MINGW_CC OR NOT LAUNCHER_MINGW_CXX)
  message(FATAL_ERROR
    "mingw-w64 cross compilers (${LAUNCHER_MINGW_TRIPLE}-gcc, ${LAUNCHER_MINGW_TRIPLE}-g++) "
    "not found on PATH; on Debian: apt-get install mingw-w64")
endif()
set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_CC})
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_CXX})
if(LAUNCHER_MINGW_RC)
  set(CMAKE_RC_COMPILER ${LAUNCHER_MINGW_RC})
endif()

# Headers and libraries of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# C99 printf family ("%llu", vsnprintf returning the full length) instead of
# the old msvcrt forms; the launcher's length rules depend on it.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# The GCC runtime and winpthread linked in, so launcher.exe, jli.dll and the
# test programs run under Wine (and on Windows) without extra DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (GoogleTest discovery, CTest) run through Wine. Under Wine
# the variable WINEPREFIX chooses the prefix; scripts/test-windows.sh makes
# a fresh one.
find_program(LAUNCHER_WINE NAMES wine64 wine)
if(LAUNCHER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LAUNCHER_WINE})
endif()
