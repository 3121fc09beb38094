#!/usr/bin/env bash
# Builds everything and runs every test: the native build (warnings as
# errors) with its unit, process and real-JDK tests; the Windows build with
# the same unit and process tests under Wine; the compile check for 64-bit
# Arm Windows. Stops at the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh native windows

echo "== native build and tests"
cmake --preset ci
cmake --build --preset ci
ctest --preset ci

echo "== sanitizer build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
# The unit, process and fault tests, with the launcher, the JDK launcher
# library double and the test programs all sanitized; the real-JDK tests stay
# out (a real VM under the sanitizers is no test of the launcher).
cmake --preset asan
cmake --build --preset asan --parallel 8
ctest --preset asan --parallel 8

echo "== fuzz targets, short runs"
scripts/fuzz.sh --runs 40000

echo "== Windows build and tests under Wine"
scripts/test-windows.sh build/ci build/windows-x64

echo "== Windows ARM64 compile check"
scripts/check-arm64.sh

echo "== all test stages passed"
