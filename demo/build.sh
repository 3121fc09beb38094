#!/usr/bin/env bash
# Builds the demo application with a given JDK: both modules compiled for release 17,
# packaged as modular jars in <out-dir>/modules, and <out-dir>/modules.hash listing the
# SHA-256 of each jar (an installation's app/modules.hash).
#
# usage: demo/build.sh <jdk-home> <out-dir>
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <jdk-home> <out-dir>" >&2
    exit 2
fi
jdk=$1
out=$2
src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/src
modules=(com.corvane.tools.launcher com.corvane.tools.demo)

for tool in javac jar; do
    if [[ ! -x $jdk/bin/$tool ]]; then
        echo "$0: $jdk is not a JDK: $jdk/bin/$tool is missing" >&2
        exit 1
    fi
done
if ! command -v sha256sum >/dev/null; then
    echo "$0: sha256sum is missing (Debian package coreutils)" >&2
    exit 1
fi

# Only the two directories this script fills are cleared, never the out-dir itself.
mkdir -p "$out"
rm -rf "$out/classes" "$out/modules" "$out/modules.hash"
mkdir -p "$out/classes" "$out/modules"

"$jdk/bin/javac" --release 17 -Xlint:all -encoding UTF-8 \
    --module-source-path "$src" -d "$out/classes" \
    --module "$(IFS=,; echo "${modules[*]}")"

"$jdk/bin/jar" --create --file "$out/modules/com.corvane.tools.launcher.jar" \
    --main-class com.corvane.tools.launcher.ToolLauncher \
    -C "$out/classes/com.corvane.tools.launcher" .
"$jdk/bin/jar" --create --file "$out/modules/com.corvane.tools.demo.jar" \
    -C "$out/classes/com.corvane.tools.demo" .

(cd "$out/modules" && sha256sum -- *.jar) > "$out/modules.hash"
