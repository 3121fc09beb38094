#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each from its seed corpus in
# tests/fuzz/corpus/<target>.
#
#   scripts/fuzz.sh                   every target for 300 seconds
#   scripts/fuzz.sh --time 3600       every target for an hour
#   scripts/fuzz.sh --runs 40000      every target for a fixed number of
#                                     executions (the short run of scripts/test.sh)
#   scripts/fuzz.sh --time 600 arguments_file probe_output
#                                     only the named targets
#
# Timed runs grow a working corpus in build/fuzz/work/<target>, kept between
# runs; a fixed-count run starts from the seeds alone, so it does the same
# work every time. The seed corpus is never written. An input that crashes a
# target or breaks one of its properties is saved as build/fuzz/findings/
# <target>/crash-*; reproduce it with build/fuzz/tests/fuzz/<target>_fuzz FILE,
# fix the code with a unit test that shows the fault, and add the input to the
# seeds. Each target's log is build/fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=300)
fixed_count=0
while [ $# -gt 0 ]; do
  case "$1" in
    --time) limit=(-max_total_time="$2"); fixed_count=0; shift 2 ;;
    --runs) limit=(-runs="$2"); fixed_count=1; shift 2 ;;
    -*) echo "fuzz: unknown option: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(tool_name launcher_options arguments_file probe_output training_variables release_version
    cache_inputs)
fi

scripts/ensure-packages.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel 8

out=build/fuzz
mkdir -p "$out/logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for target in "${targets[@]}"; do
  program="$out/tests/fuzz/${target}_fuzz"
  seeds="tests/fuzz/corpus/$target"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: no such target: $target" >&2
    exit 2
  fi
  if [ $fixed_count = 1 ]; then
    work="$scratch/$target"
  else
    work="$out/work/$target"
  fi
  mkdir -p "$work" "$out/findings/$target"
  log="$out/logs/$target.log"
  # New inputs go to the first directory only; the seeds are read.
  if TMPDIR="$scratch" "$program" "${limit[@]}" -print_final_stats=1 \
      -artifact_prefix="$out/findings/$target/" "$work" "$seeds" >"$log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    echo "fuzz: $target: ${executions:-?} executions in ${seconds:-?} s, corpus of" \
         "$(find "$work" -type f | wc -l) new and $(find "$seeds" -type f | wc -l) seed inputs, no findings"
  else
    echo "fuzz: $target: FINDING, see $log and $out/findings/$target/" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit $failed
