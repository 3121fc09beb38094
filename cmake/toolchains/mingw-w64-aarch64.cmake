# Cross-build for Windows on 64-bit Arm (aarch64-w64-mingw32) with Debian's
# clang-14 and lld-14, against the sysroot that scripts/arm64-toolchain.sh
# builds from Debian's source packages (mingw-w64 with msvcrt, compiler-rt
# builtins, static libunwind, libc++abi and libc++).
#
#   scripts/arm64-toolchain.sh && cmake --preset windows-arm64
#
# The toolchain is found in LAUNCHER_ARM64_TOOLCHAIN (environment), else in
# build/arm64-toolchain of the checkout. Test programs run through
# scripts/wine-arm64 (arm64 Wine under qemu user emulation).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(LAUNCHER_ARM64_TRIPLE aarch64-w64-mingw32)
get_filename_component(LAUNCHER_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(DEFINED ENV{LAUNCHER_ARM64_TOOLCHAIN} AND NOT "$ENV{LAUNCHER_ARM64_TOOLCHAIN}" STREQUAL "")
  get_filename_component(LAUNCHER_ARM64_TOOLCHAIN "$ENV{LAUNCHER_ARM64_TOOLCHAIN}" ABSOLUTE
                         BASE_DIR "${LAUNCHER_SOURCE_DIR}")
else()
  set(LAUNCHER_ARM64_TOOLCHAIN "${LAUNCHER_SOURCE_DIR}/build/arm64-toolchain")
endif()
if(NOT EXISTS "${LAUNCHER_ARM64_TOOLCHAIN}/.complete")
  message(FATAL_ERROR
    "no ARM64 toolchain in ${LAUNCHER_ARM64_TOOLCHAIN}; make it with scripts/arm64-toolchain.sh")
endif()

set(LAUNCHER_LLVM_BIN /usr/lib/llvm-14/bin)
set(CMAKE_C_COMPILER "${LAUNCHER_ARM64_TOOLCHAIN}/bin/${LAUNCHER_ARM64_TRIPLE}-clang")
set(CMAKE_CXX_COMPILER "${LAUNCHER_ARM64_TOOLCHAIN}/bin/${LAUNCHER_ARM64_TRIPLE}-clang++")
set(CMAKE_RC_COMPILER "${LAUNCHER_LLVM_BIN}/llvm-windres")
set(CMAKE_AR "${LAUNCHER_LLVM_BIN}/llvm-ar")
set(CMAKE_RANLIB "${LAUNCHER_LLVM_BIN}/llvm-ranlib")

# Headers and libraries of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH "${LAUNCHER_ARM64_TOOLCHAIN}/${LAUNCHER_ARM64_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# C99 printf family, as in the x86-64 build.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")

# lld, compiler-rt and libunwind in place of GNU ld and libgcc; libc++ and
# everything else linked in, so every program imports only KERNEL32.dll and
# msvcrt.dll. Link flags only: in the compiler wrappers they would be unused
# arguments of every compile, an error with warnings as errors.
set(LAUNCHER_ARM64_LINK_FLAGS "-fuse-ld=lld -rtlib=compiler-rt --unwindlib=libunwind -stdlib=libc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LAUNCHER_ARM64_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${LAUNCHER_ARM64_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${LAUNCHER_ARM64_LINK_FLAGS}")

# Test programs (GoogleTest discovery, CTest) run under arm64 Wine; the
# variable WINEPREFIX chooses the prefix, as for the x86-64 build.
set(CMAKE_CROSSCOMPILING_EMULATOR "${LAUNCHER_SOURCE_DIR}/scripts/wine-arm64")
