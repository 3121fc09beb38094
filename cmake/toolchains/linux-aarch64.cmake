# Cross-build of the POSIX launcher for Linux on 64-bit Arm (aarch64) with
# Debian's cross compiler (g++-aarch64-linux-gnu), for installations made
# here from another platform's jmods. The launcher alone: the tests run on
# the host build. A program of this build runs here through qemu user
# emulation (qemu-aarch64-static -L <arm64 root>), as
# tests/packager/run_cross_platform_tests.sh starts one.
#
#   cmake --preset linux-aarch64 && cmake --build --preset linux-aarch64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LAUNCHER_CROSS_TRIPLE aarch64-linux-gnu)
find_program(LAUNCHER_CROSS_CC NAMES ${LAUNCHER_CROSS_TRIPLE}-gcc)
find_program(LAUNCHER_CROSS_CXX NAMES ${LAUNCHER_CROSS_TRIPLE}-g++)
if(NOT LAUNCHER_CROSS_CC OR NOT LAUNCHER_CROSS_CXX)
  message(FATAL_ERROR
    "the aarch64 cross compilers (${LAUNCHER_CROSS_TRIPLE}-gcc, ${LAUNCHER_CROSS_TRIPLE}-g++) "
    "are not on PATH; on Debian: apt-get install g++-aarch64-linux-gnu")
endif()
set(CMAKE_C_COMPILER ${LAUNCHER_CROSS_CC})
set(CMAKE_CXX_COMPILER ${LAUNCHER_CROSS_CXX})

# Headers and libraries of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
