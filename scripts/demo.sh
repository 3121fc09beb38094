#!/usr/bin/env bash
# Builds the launcher and the demo application, lays out a demo installation under
# build/demo/ and runs a few of its tools, showing what each printed and its exit status.
#
# usage: scripts/demo.sh
#
# Needs cmake, ninja, a C++ compiler and a JDK: JAVA_HOME when it names a JDK, else the
# newest JDK under /usr/lib/jvm.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

say() {
    printf '\n== %s\n' "$*"
}

# ---- the launcher ----

scripts/ensure-packages.sh native
say "building the launcher"
cmake --preset default
cmake --build --preset default
cmake --install build/default --prefix build/default/install
launcher=$root/build/default/install/bin/launcher

# ---- a JDK ----

jdk=$(scripts/find-jdk.sh)
say "using the JDK $jdk ($(sed -n 's/^JAVA_VERSION="\([^"]*\)".*/\1/p' "$jdk/release"))"

# ---- the demo installation ----

say "building the demo modules"
demo/build.sh "$jdk" build/demo-modules

home=$root/build/demo
rm -rf "$home"
mkdir -p "$home/bin" "$home/app" "$home/conf/com.corvane.tools.launcher"
for tool in hello echo-args vm-info exit-with; do
    cp "$launcher" "$home/bin/$tool"
    : >"$home/conf/com.corvane.tools.launcher/$tool.args"
done
cp -R build/demo-modules/modules "$home/app/modules"
cp build/demo-modules/modules.hash "$home/app/modules.hash"
printf '%s\n' --enable-preview --add-opens=java.base/java.lang=com.corvane.tools.demo \
    >"$home/conf/com.corvane.tools.launcher/vm-info.args"
say "demo installation in $home:"
(cd "$home" && find . -type f | sort | sed 's/^\.\//  /')

# ---- running it ----

failures=0

# show EXPECTED_STATUS TOOL [ARGS...]
show() {
    local expected=$1 tool=$2 status=0
    shift 2
    local shown=
    [[ $# -eq 0 ]] || shown=$(printf ' %q' "$@")
    say "JAVA_HOME=$jdk build/demo/bin/$tool$shown"
    # A UTF-8 locale, so that the VM reads non-ASCII arguments as what was typed.
    env JAVA_HOME="$jdk" LC_ALL=C.UTF-8 "$home/bin/$tool" "$@" || status=$?
    echo "(exit status $status)"
    if [[ $status -ne $expected ]]; then
        echo "demo: expected exit status $expected" >&2
        failures=$((failures + 1))
    fi
}

show 0 hello Alice
show 0 echo-args "two words" "" "it's \"quoted\"" "Grüße" "日本"
show 0 echo-args -- -Lx
show 0 vm-info
show 3 exit-with 3

if [[ $failures -ne 0 ]]; then
    echo
    echo "demo: $failures of the runs above did not end as expected" >&2
    exit 1
fi
echo
echo "demo: done"
