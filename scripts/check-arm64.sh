#!/usr/bin/env bash
# Compile check for the real target, Windows on 64-bit Arm: every source of the
# launcher is compiled with clang for aarch64-w64-mingw32 against the mingw-w64
# headers, warnings as errors. Nothing is linked (there is no aarch64 C runtime
# here); see the README for building the real launcher.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v clang >/dev/null 2>&1 || missing+=("clang")
command -v clang++ >/dev/null 2>&1 || missing+=("clang (clang++)")
command -v cmake >/dev/null 2>&1 || missing+=("cmake")
command -v ninja >/dev/null 2>&1 || missing+=("ninja-build")
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-arm64: cannot run the ARM64 compile check; missing: ${missing[*]} (Debian: apt-get install clang mingw-w64 cmake ninja-build)" >&2
  exit 1
fi

cmake --preset windows-arm64-check
cmake --build --preset windows-arm64-check

# The objects must really be for 64-bit Arm.
objects=$(find build/windows-arm64-check/CMakeFiles -name '*.obj' | sort)
[ -n "$objects" ] || { echo "check-arm64: no objects were built" >&2; exit 1; }
if command -v llvm-readobj >/dev/null 2>&1; then
  for object in $objects; do
    if ! llvm-readobj --file-headers "$object" | grep -q 'Arch: aarch64'; then
      echo "check-arm64: $object is not an aarch64 object" >&2
      exit 1
    fi
  done
fi
echo "check-arm64: $(echo "$objects" | wc -l) launcher sources compile for aarch64-w64-mingw32"
