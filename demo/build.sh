#!/usr/bin/env bash
# Builds the demo application with a given JDK, everything compiled for release 17:
#
#   <out-dir>/packager/   the launcher module and the packaging tool (java/build.sh)
#   <out-dir>/modules/    the demo's modules as modular jars: the launcher module, the small
#                         tools (com.corvane.tools.demo) and the compiler tool
#                         (com.corvane.tools.demo.compiler)
#
# The demo modules are built against the launcher module's jar, as a user's tools would be.
#
# usage: demo/build.sh <jdk-home> <out-dir>
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <jdk-home> <out-dir>" >&2
    exit 2
fi
jdk=$1
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
modules=(com.corvane.tools.demo com.corvane.tools.demo.compiler)

"$here/../java/build.sh" "$jdk" "$out/packager"

# Only the directories this script fills are cleared, never the out-dir itself.
rm -rf "$out/classes" "$out/modules"
mkdir -p "$out/classes" "$out/modules"

"$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 \
    --module-path "$out/packager/com.corvane.tools.launcher.jar" \
    --module-source-path "$here/src" -d "$out/classes" \
    --module "$(IFS=,; echo "${modules[*]}")"

cp "$out/packager/com.corvane.tools.launcher.jar" "$out/modules/"
for module in "${modules[@]}"; do
    "$jdk/bin/jar" --create --file "$out/modules/$module.jar" -C "$out/classes/$module" .
done
rm -rf "$out/classes"
