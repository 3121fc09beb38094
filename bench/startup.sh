#!/usr/bin/env bash
# Start-up time of a tool through the launcher against the same tool started
# with the JDK's own java command and the same java options. Run by hand
# after scripts/demo.sh has laid out build/demo:
#
#   bench/startup.sh [RUNS]
#
# Prints the mean wall-clock time per run of each, in milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
demo=build/demo
[ -x "$demo/bin/hello" ] || { echo "bench: run scripts/demo.sh first" >&2; exit 1; }
# The JDK the demo installation was made for.
java_home=$(scripts/find-jdk.sh)

mean_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000000 ))
}

echo "JDK: $java_home, $runs runs each"
echo "launcher:  $(JAVA_HOME=$java_home mean_ms "$demo/bin/hello" bench) ms"
echo "java:      $(mean_ms "$java_home/bin/java" --module-path "$demo/app/modules" -Xms8m \
  -m com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher hello bench) ms"
