#!/usr/bin/env bash
# Builds everything and runs every test: the native build (warnings as
# errors) with its unit, process and real-JDK tests (among the packaging
# tests, one with the launcher cross-built for Linux aarch64 and run under
# qemu); the same unit, process and fault tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer; a short run of each fuzz target; then the
# Windows builds with the same unit and process tests under Wine, for x86-64
# and for 64-bit Arm (the ARM64 toolchain and its runner made on first use),
# each followed by an installation made with --runtime from a Windows runtime
# image, its tool started under Wine. Every stage runs, whatever the ones
# before it gave; at the end the script says how long each stage took and
# what it gave, and exits with 1 when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh native windows arm64 cross-aarch64 fuzz real-tools maven

stage_results=()
failed_stages=0
# stage NAME COMMAND...: runs the command in a shell of its own that stops at
# its first failing command, and records the stage's result and time.
stage() {
  local name=$1 started=$SECONDS result=passed
  shift
  echo "== $name"
  set +e
  (
    set -e
    "$@"
  )
  local status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    result="FAILED (status $status)"
    failed_stages=$((failed_stages + 1))
  fi
  echo "== $name: $result"
  stage_results+=("$name: $result, $((SECONDS - started)) s")
}
native() {
  cmake --preset ci
  cmake --build --preset ci
  ctest --preset ci
}

# The unit, process and fault tests, with the launcher, the JDK launcher
# library double and the test programs all sanitized; the real-JDK tests stay
# out (a real VM under the sanitizers is no test of the launcher).
sanitized() {
  cmake --preset asan
  cmake --build --preset asan --parallel 8
  ctest --preset asan --parallel 8
}

stage "native build and tests" native
stage "sanitizer build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)" sanitized
stage "fuzz targets, short runs" scripts/fuzz.sh --runs 40000
stage "Windows x86_64 build and tests under Wine" scripts/test-windows.sh x86_64 build/ci build/windows-x64
stage "Windows installation from a Windows runtime image (--runtime), under Wine" \
  tests/packager/run_windows_runtime_tests.sh build/ci/launcher build/windows-x64 . build/windows-x64/packager-runtime-work
stage "Windows ARM64 build and tests under arm64 Wine (qemu)" scripts/test-windows.sh ARM64 build/ci build/windows-arm64
stage "Windows ARM64 installation from a Windows runtime image (--runtime), under arm64 Wine" \
  tests/packager/run_windows_runtime_tests.sh build/ci/launcher build/windows-arm64 . \
  build/windows-arm64/packager-runtime-work ARM64
stage "Maven plugin and example project, offline: Linux and Windows ARM64 installations and archives" \
  tests/maven/run_maven_tests.sh build/maven-tests

printf '== stages\n'
printf '   %s\n' "${stage_results[@]}"
if [ "$failed_stages" -ne 0 ]; then
  echo "== $failed_stages of ${#stage_results[@]} test stages failed"
  exit 1
fi
echo "== all test stages passed"
