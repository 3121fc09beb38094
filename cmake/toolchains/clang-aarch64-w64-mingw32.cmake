# Compile check for the real target, Windows on 64-bit Arm: clang with
# --target=aarch64-w64-mingw32 against the (processor-neutral) mingw-w64
# headers. There is no aarch64 C runtime or import library here, so nothing
# is linked: the build preset windows-arm64-check builds the launcher's
# objects (launcher_core and main) only.
#
#   cmake --preset windows-arm64-check && cmake --build --preset windows-arm64-check
#
# To build the real launcher.exe use an llvm-mingw toolchain for
# aarch64-w64-mingw32 or MSVC for ARM64 (see the README).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(LAUNCHER_ARM64_TRIPLE aarch64-w64-mingw32)
find_program(LAUNCHER_CLANG NAMES clang)
find_program(LAUNCHER_CLANGXX NAMES clang++)
if(NOT LAUNCHER_CLANG OR NOT LAUNCHER_CLANGXX)
  message(FATAL_ERROR "clang and clang++ not found on PATH; on Debian: apt-get install clang")
endif()

# The mingw-w64 headers: Debian's mingw-w64-common keeps them in
# /usr/share/mingw-w64/include; LAUNCHER_MINGW_HEADERS overrides.
if(NOT LAUNCHER_MINGW_HEADERS)
  find_path(LAUNCHER_MINGW_HEADERS NAMES windows.h _mingw.h
            PATHS /usr/share/mingw-w64/include /usr/x86_64-w64-mingw32/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT LAUNCHER_MINGW_HEADERS)
  message(FATAL_ERROR
    "mingw-w64 headers (windows.h) not found; on Debian: apt-get install mingw-w64, "
    "or set LAUNCHER_MINGW_HEADERS to their include directory")
endif()

set(CMAKE_C_COMPILER ${LAUNCHER_CLANG})
set(CMAKE_CXX_COMPILER ${LAUNCHER_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${LAUNCHER_ARM64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${LAUNCHER_ARM64_TRIPLE})

# Only the mingw-w64 headers and clang's own: without -nostdinc clang would
# also search the host's /usr/include.
execute_process(COMMAND ${LAUNCHER_CLANG} -print-resource-dir
                OUTPUT_VARIABLE LAUNCHER_CLANG_RESOURCE_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(LAUNCHER_ARM64_FLAGS
    "-nostdinc -isystem ${LAUNCHER_CLANG_RESOURCE_DIR}/include -isystem ${LAUNCHER_MINGW_HEADERS}")

# The launcher itself uses the C headers only; the C++ library headers of the
# x86-64 mingw-w64 GCC are added when present (they are processor-neutral
# enough to compile for aarch64), so a <cstring> would not break the check.
find_program(LAUNCHER_MINGW_GXX NAMES x86_64-w64-mingw32-g++)
if(LAUNCHER_MINGW_GXX)
  execute_process(COMMAND ${LAUNCHER_MINGW_GXX} -print-file-name=include
                  OUTPUT_VARIABLE LAUNCHER_MINGW_GCC_INCLUDE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${LAUNCHER_MINGW_GCC_INCLUDE}/c++")
    set(LAUNCHER_ARM64_CXX_FLAGS
        "-isystem ${LAUNCHER_MINGW_GCC_INCLUDE}/c++ -isystem ${LAUNCHER_MINGW_GCC_INCLUDE}/c++/x86_64-w64-mingw32")
  endif()
endif()

set(CMAKE_C_FLAGS_INIT "${LAUNCHER_ARM64_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LAUNCHER_ARM64_CXX_FLAGS} ${LAUNCHER_ARM64_FLAGS}")

# C99 printf family, as in the x86-64 build.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# No linker for the target: CMake's compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH ${LAUNCHER_MINGW_HEADERS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
