#!/usr/bin/env bash
# Start-up time of the demo tools through the launcher with and without the server-VM AOT
# cache, on the newest JDK found (it needs the AOT cache options: feature 25 or later).
# Run by hand after a build:
#
#   bench/aot-cache.sh [LAUNCHER [RUNS]]
#
# LAUNCHER defaults to build/ci/launcher, RUNS to 40. Lays out a separate-runtime
# installation of the demo in a temporary directory, trains its cache once in mode create,
# then times each tool in mode off (no cache) and mode auto (the cache) with hyperfine and
# prints the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=$(realpath "${1:-build/ci/launcher}")
runs=${2:-40}
[ -x "$launcher" ] || { echo "bench: no launcher at $launcher (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null ||
  { echo "bench: hyperfine is missing (Debian: apt-get install hyperfine)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "bench: python3 is missing" >&2; exit 1; }
java_home=$(scripts/find-jdk.sh)

work=$(mktemp -d "${TMPDIR:-/tmp}/aot-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
demo/build.sh "$java_home" "$work/demo" >/dev/null
inst=$work/inst
tools=(hello vm-info)
"$java_home/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
  --output "$inst" --launcher "$launcher" --module-path "$work/demo/modules" \
  --tool hello --tool vm-info >/dev/null

export JAVA_HOME=$java_home XDG_CACHE_HOME=$work/cache
for tool in "${tools[@]}"; do
  if ! "$inst/bin/$tool" -L-aot=create >/dev/null 2>"$work/train.err"; then
    cat "$work/train.err" >&2
    echo "bench: the training of $tool failed; does $java_home have the AOT cache options?" >&2
    exit 1
  fi
done

echo "JDK: $java_home ($(sed -n 's/^JAVA_VERSION="\([^"]*\)".*/\1/p' "$java_home/release")), $runs runs each"
for tool in "${tools[@]}"; do
  hyperfine --style none --warmup 3 --runs "$runs" --export-json "$work/$tool.json" \
    -n "$tool, no cache" "$inst/bin/$tool -L-aot=off" \
    -n "$tool, AOT cache" "$inst/bin/$tool -L-aot=auto" >/dev/null
  python3 - "$work/$tool.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
medians = [r["median"] * 1000 for r in results]
for r, m in zip(results, medians):
    print(f"  {r['command']:<22} median {m:7.1f} ms  (min {r['min'] * 1000:6.1f}, max {r['max'] * 1000:6.1f})")
print(f"  {'':<22} with the cache: {medians[1] / medians[0]:.2f} of the time without")
EOF
done
