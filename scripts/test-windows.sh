#!/usr/bin/env bash
# The Windows test suite, under Wine, for one Windows architecture: the unit
# tests of the Windows build, then the host's process tests run against the
# Windows launcher, the jli.dll doubles and the stand-in java.exe.
#
#   scripts/test-windows.sh [TARGET] [HOST_BUILD_DIR [WINDOWS_BUILD_DIR [ARGS...]]]
#
# TARGET is x86_64 (the default) or ARM64:
#   x86_64  Debian's mingw-w64, run under Debian's Wine (preset windows-x64)
#   ARM64   clang-14 with the sysroot of scripts/arm64-toolchain.sh, run under
#           Debian's arm64 Wine through qemu user emulation (scripts/wine-arm64;
#           preset windows-arm64); the toolchain and the runner's root file
#           system are made on first use and reused. The installed
#           launcher.exe must be an ARM64 program that imports only
#           KERNEL32.dll and msvcrt.dll and exports main.
# HOST_BUILD_DIR (default build/ci) must hold a built tests/process/process_tests.
# WINDOWS_BUILD_DIR (default build/windows-x64 or build/windows-arm64) is
# configured with the target's preset when it has no CMake cache yet, and
# (re)built. ARGS go to the process tests (for example --gtest_filter=...).
#
# Everything runs in a fresh Wine prefix in a temporary directory, removed at
# the end, with one wine server for the run, stopped at the end however the
# run ends. A machine that lacks what the target needs fails here: nothing is
# skipped.
set -euo pipefail
arguments=("$@")
cd "$(dirname "$0")/.."
source_dir=$(pwd)
started=$SECONDS

target=x86_64
case "${1:-}" in
  x86_64 | x64 | X64 | amd64) target=x86_64; shift ;;
  ARM64 | arm64 | aarch64) target=ARM64; shift ;;
esac
case "$target" in
  x86_64) preset=windows-x64 ;;
  ARM64) preset=windows-arm64 ;;
esac
# Wine's loader cannot start a process whose heap the kernel happened to
# place over the page where Windows keeps its shared data (0x7ffe0000): it
# ends the process with status 1 before the program runs. That is one start
# in a few thousand, and a run of the suite makes thousands. Without
# address-space randomization the heap lies right behind the loader, far
# below that page; the setting holds for every process of the run.
if [ "$target" = x86_64 ] && personality=$(cat /proc/self/personality 2>/dev/null) &&
  [ $((0x$personality & 0x0040000)) = 0 ]; then
  command -v setarch >/dev/null 2>&1 ||
    { echo "test-windows: $target: setarch is missing (Debian: apt-get install util-linux)" >&2; exit 1; }
  exec setarch "$(uname -m)" -R "$source_dir/scripts/test-windows.sh" "${arguments[@]}"
fi
host_dir=${1:-build/ci}
windows_dir=${2:-build/$preset}
process_test_args=("${@:3}")

say() {
  echo "test-windows: $target: $*"
}
fail() {
  echo "test-windows: $target: $*" >&2
  exit 1
}

# ----- What the suite needs ---------------------------------------------------

missing=()
command -v cmake >/dev/null 2>&1 || missing+=("cmake")
command -v ninja >/dev/null 2>&1 || missing+=("ninja-build")
if [ "$target" = x86_64 ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
    command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || missing+=("mingw-w64 (x86_64-w64-mingw32-g++)")
  wine_program=
  for candidate in wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
      wine_program=$(command -v "$candidate")
      break
    fi
  done
  [ -n "$wine_program" ] || missing+=("wine, wine64 (wine)")
  command -v wineserver >/dev/null 2>&1 || missing+=("wine (wineserver)")
  wineserver=(wineserver)
  install_hint="apt-get install mingw-w64 wine wine64 cmake ninja-build"
else
  # The runner and the toolchain check their own tools when they are made.
  wine_program="$source_dir/scripts/wine-arm64"
  wineserver=("$wine_program" --wineserver)
  readobj=/usr/lib/llvm-14/bin/llvm-readobj
  [ -x "$readobj" ] || missing+=("llvm-14 ($readobj)")
  install_hint="scripts/ensure-packages.sh native arm64"
fi
if [ ${#missing[@]} -gt 0 ]; then
  fail "cannot run the Windows suite; missing: ${missing[*]} (Debian: $install_hint)"
fi

case "$host_dir" in /*) ;; *) host_dir="$source_dir/$host_dir" ;; esac
case "$windows_dir" in /*) ;; *) windows_dir="$source_dir/$windows_dir" ;; esac
process_tests="$host_dir/tests/process/process_tests"
[ -x "$process_tests" ] ||
  fail "no host process tests at $process_tests (build the host preset first: cmake --preset ci && cmake --build --preset ci)"

# ----- A fresh Wine prefix ------------------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
# Quiet but for the loader's errors about the address space: the one
# message of a process that Wine could not start is among them (without it
# such a process ends with status 1 and no word), and no other of them comes
# in a run that goes well.
export WINEDEBUG=-all,err+virtual
wine_start_failure='wine: failed to map the shared user data'
server_started=0
setup_job=
wineboot_job=
shard_pids=()
# Background jobs run in sessions of their own (setsid), so that a job and
# every program it started can be stopped together.
cleanup() {
  # Whatever still runs Windows programs stops first: a Wine program started
  # after the server is gone would start a new one.
  local job
  for job in "$setup_job" "$wineboot_job" "${shard_pids[@]}"; do
    [ -n "$job" ] && kill -- "-$job" "$job" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ "$server_started" = 1 ]; then
    "${wineserver[@]}" -k >/dev/null 2>&1 || true
    "${wineserver[@]}" -w >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$target" = ARM64 ]; then
  # The runner's root file system (minutes under emulation, once) is made
  # while the toolchain is.
  setsid "$wine_program" --setup >"$work/runner-setup.log" 2>&1 &
  setup_job=$!
  scripts/arm64-toolchain.sh
  wait "$setup_job" || { setup_job=; cat "$work/runner-setup.log" >&2; fail "the arm64 Wine runner could not be made"; }
  setup_job=
  cat "$work/runner-setup.log"
  say "toolchain and runner ready after $((SECONDS - started)) s"
fi

# The Windows form of a host path, as Wine maps it (drive Z: is the root).
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

say "making a Wine prefix in $WINEPREFIX"
# One persistent server for every Windows process of the run: starting a
# server per process would cost seconds each.
mkdir -p "$WINEPREFIX"
server_started=1
"${wineserver[@]}" -p
# No Mono or Gecko installers: console programs need neither.
WINEDLLOVERRIDES="mscoree,mshtml=" setsid "$wine_program" wineboot -i >"$work/wineboot.log" 2>&1 &
wineboot_job=$!

# ----- The Windows build (while the prefix is made) -----------------------------

# The preset's own directory is configured each time, so that it has the
# preset's settings (the test hooks among them) whenever it was made.
if [ "$windows_dir" = "$source_dir/build/$preset" ]; then
  cmake --preset "$preset" >/dev/null
elif [ ! -f "$windows_dir/CMakeCache.txt" ]; then
  fail "$windows_dir is not configured (use: cmake --preset $preset)"
fi
cmake --build "$windows_dir"

if [ "$target" = ARM64 ]; then
  # What the installation gets: a 64-bit Arm console program that needs
  # nothing but Windows itself and exports main.
  cmake --install "$windows_dir" --prefix "$windows_dir/install" >/dev/null
  installed="$windows_dir/install/bin/launcher.exe"
  [ -f "$installed" ] || fail "the install has no $installed"
  "$readobj" --file-headers "$installed" | grep -q 'Machine: IMAGE_FILE_MACHINE_ARM64 (0xAA64)' ||
    fail "$installed is not an ARM64 (0xAA64) program"
  imports=$("$readobj" --coff-imports "$installed" | sed -n 's/^ *Name: \(.*\.dll\)$/\1/Ip' | LC_ALL=C sort -u | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll msvcrt.dll " ] ||
    fail "$installed must import KERNEL32.dll and msvcrt.dll only; it imports: $imports"
  "$readobj" --coff-exports "$installed" | grep -qx ' *Name: main' ||
    fail "$installed does not export main"
  say "$installed: ARM64 (0xAA64), imports $imports, exports main"
fi

if ! wait "$wineboot_job"; then
  wineboot_job=
  cat "$work/wineboot.log" >&2
  fail "wineboot could not make the Wine prefix"
fi
wineboot_job=

# The launcher's environment must be the test's own: Wine would otherwise put
# its registry's LOCALAPPDATA over the one given, and its registry PATH behind
# WINEPATH. Without the two values, LOCALAPPDATA comes from the Unix
# environment as it is (unset stays unset), and PATH is exactly WINEPATH (unset
# when WINEPATH is unset).
"$wine_program" reg delete 'HKCU\Volatile Environment' /v LOCALAPPDATA /f >/dev/null ||
  fail "cannot remove LOCALAPPDATA from the Wine prefix's registry"
"$wine_program" reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v PATH /f >/dev/null ||
  fail "cannot remove PATH from the Wine prefix's registry"

mkdir -p "$work/local-app-data"
export LOCALAPPDATA
LOCALAPPDATA=$(windows_path "$work/local-app-data")

jobs=$(nproc 2>/dev/null || echo 4)
[ "$jobs" -le 8 ] || jobs=8

# ----- Unit tests ---------------------------------------------------------------

# Both stages run whatever the first one gives; the script fails at the end.
say "unit tests of the Windows build, under Wine"
unit_failed=0
ctest --test-dir "$windows_dir" --output-on-failure -j "$jobs" 2>&1 | tee "$work/unit.log" ||
  unit_failed=1

# ----- Process tests ------------------------------------------------------------

launcher="$windows_dir/launcher.exe"
jli="$windows_dir/tests/jli_double/jli.dll"
jli_without_entry="$windows_dir/tests/jli_double/jli_without_entry.dll"
jli_with_dependency="$windows_dir/tests/jli_double/jli_with_dependency.dll"
jli_dependency="$windows_dir/tests/jli_double/jli_dependency.dll"
fake_java="$windows_dir/tests/fake_java/fake_java.exe"
for program in "$launcher" "$jli" "$jli_without_entry" "$jli_with_dependency" "$jli_dependency" \
  "$fake_java"; do
  [ -f "$program" ] || fail "the Windows build has no $program"
done

say "process tests against the Windows launcher, under Wine ($jobs shards)"
for ((shard = 0; shard < jobs; shard++)); do
  LAUNCHER_TARGET=windows \
  LAUNCHER_RUNNER="$wine_program" \
  LAUNCHER_UNDER_TEST="$launcher" \
  JLI_DOUBLE_LIBRARY="$jli" \
  JLI_WITHOUT_ENTRY_LIBRARY="$jli_without_entry" \
  JLI_WITH_DEPENDENCY_LIBRARY="$jli_with_dependency" \
  JLI_DEPENDENCY_LIBRARY="$jli_dependency" \
  FAKE_JAVA_PROGRAM="$fake_java" \
  GTEST_TOTAL_SHARDS="$jobs" \
  GTEST_SHARD_INDEX="$shard" \
    setsid "$process_tests" --gtest_brief=1 "${process_test_args[@]}" >"$work/process-shard$shard.log" 2>&1 &
  shard_pids+=($!)
done
failed_shards=()
for ((shard = 0; shard < jobs; shard++)); do
  if ! wait "${shard_pids[$shard]}"; then
    failed_shards+=("$shard")
  fi
done
shard_pids=()
for ((shard = 0; shard < jobs; shard++)); do
  grep -E '^\[  (PASSED|FAILED|SKIPPED) *\] [0-9]+ tests?' "$work/process-shard$shard.log" |
    sed "s/^/test-windows: $target: shard $shard: /" || true
done
# Processes that Wine could not start (the launcher or a test program never
# ran): counted apart, so that a failure of the stage is read for what it is.
wine_start_failures=$(cat "$work/unit.log" "$work"/process-shard*.log | grep -c "$wine_start_failure" || true)
if [ "$wine_start_failures" -gt 0 ]; then
  echo "test-windows: $target: Wine failed to start $wine_start_failures Windows process(es) of the run (\"$wine_start_failure\"): the program never ran" >&2
fi
# A test that fails once fails the stage: nothing runs again.
for shard in "${failed_shards[@]}"; do
  echo "----- process tests, shard $shard of $jobs" >&2
  cat "$work/process-shard$shard.log" >&2
done
if [ ${#failed_shards[@]} -gt 0 ]; then
  echo "test-windows: $target: process tests failed under Wine (shards: ${failed_shards[*]})" >&2
  echo "test-windows: rerun some with: scripts/test-windows.sh $target HOST_DIR WINDOWS_DIR --gtest_filter=..." >&2
fi
[ "$unit_failed" = 0 ] || echo "test-windows: $target: unit tests failed under Wine (see above)" >&2
[ "$unit_failed" = 0 ] && [ ${#failed_shards[@]} -eq 0 ] || exit 1

say "all Windows tests passed ($((SECONDS - started)) s)"
