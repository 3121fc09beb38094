#!/usr/bin/env bash
# Builds the Java parts of the launcher with a given JDK (17 or later), compiled for release
# 17: the launcher module and the packaging tool, as modular jars in <out-dir>:
#
#   <out-dir>/com.corvane.tools.launcher.jar   the launcher module every installation holds
#   <out-dir>/com.corvane.tools.packager.jar   the packaging tool
#
# Run the packaging tool with: <jdk>/bin/java --module-path <out-dir> --module com.corvane.tools.packager --help
#
# usage: java/build.sh <jdk-home> <out-dir>
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <jdk-home> <out-dir>" >&2
    exit 2
fi
jdk=$1
out=$2
src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/src

for tool in javac jar; do
    if [[ ! -x $jdk/bin/$tool ]]; then
        echo "$0: $jdk is not a JDK: $jdk/bin/$tool is missing" >&2
        exit 1
    fi
done

# Only what this script makes is cleared, never the out-dir itself.
mkdir -p "$out"
rm -rf "$out/classes" "$out/com.corvane.tools.launcher.jar" "$out/com.corvane.tools.packager.jar"

"$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 \
    --module-source-path "$src" -d "$out/classes" \
    --module com.corvane.tools.launcher,com.corvane.tools.packager

"$jdk/bin/jar" --create --file "$out/com.corvane.tools.launcher.jar" \
    --main-class com.corvane.tools.launcher.ToolLauncher \
    -C "$out/classes/com.corvane.tools.launcher" .
"$jdk/bin/jar" --create --file "$out/com.corvane.tools.packager.jar" \
    --main-class com.corvane.tools.packager.Packager \
    -C "$out/classes/com.corvane.tools.packager" .
rm -rf "$out/classes"
