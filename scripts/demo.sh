#!/usr/bin/env bash
# Builds the launcher, the launcher module, the packaging tool and the demo tools, packages
# them with the packaging tool as a separate-runtime installation (build/demo) and a
# self-contained one (build/demo-image, trained when it is packaged, so that it ships its
# start-up caches), and runs the tools: what each printed and its exit status, then the first
# and second launch in AOT mode auto with their times; then installs
# Debian's checkstyle with the packaging tool (class path, no Java code, build/demo-checkstyle)
# and runs it twice beside its own start script.
#
# usage: scripts/demo.sh
#
# Needs cmake, ninja, a C++ compiler and a JDK 17 or later (25 or later for the AOT cache):
# JAVA_HOME when it names a JDK, else the newest JDK under /usr/lib/jvm.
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

say "building the launcher module, the packaging tool and the demo modules"
demo/build.sh "$jdk" build/demo-modules

# The packaging tool, as a user runs it: java --module-path <its directory> --module com.corvane.tools.packager
package() {
    "$jdk/bin/java" --module-path build/demo-modules/packager --module com.corvane.tools.packager "$@"
}

home=$root/build/demo
image=$root/build/demo-image
rm -rf "$home" "$image"
say "packaging the separate-runtime installation $home"
package --output "$home" --launcher "$launcher" --module-path build/demo-modules/modules \
    --tool hello --tool echo-args --tool exit-with \
    --tool vm-info --java-option --enable-preview --java-option --add-opens=java.base/java.lang=com.corvane.tools.demo \
    --tool compile-java --aot-mode auto
(cd "$home" && find . -type f | sort | sed 's/^\.\//  /')
say "packaging the self-contained installation $image (a jlink image with the JDK's compiler), each tool trained once so that the image ships its start-up cache"
package --output "$image" --layout self-contained --add-runtime-modules jdk.compiler \
    --launcher "$launcher" --module-path build/demo-modules/modules \
    --tool hello --training-arg Bob --tool compile-java --training-arg -d --training-arg classes
echo "  bin: $(ls "$image/bin" | tr '\n' ' ')"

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
show 0 compile-java -L-aot=off

# ---- the start-up cache ----

# A cache directory of the demo's own, cleared on every run, so that the first launch trains.
cache_home=$root/build/demo-cache
rm -rf "$cache_home"
mkdir -p "$cache_home"

# timed EXPECTED_STATUS LABEL COMMAND...: runs the command with the demo's cache directory and
# prints its wall-clock time.
timed() {
    local expected=$1 label=$2 status=0 start end
    shift 2
    say "$label: $(printf '%q ' "${@#$root/}")"
    start=$(date +%s%N)
    env XDG_CACHE_HOME="$cache_home" LC_ALL=C.UTF-8 "$@" || status=$?
    end=$(date +%s%N)
    echo "(exit status $status, $(( (end - start) / 1000000 )) ms)"
    if [[ $status -ne $expected ]]; then
        echo "demo: expected exit status $expected" >&2
        failures=$((failures + 1))
    fi
}

# Where the launcher put its caches: <cache home>/com.corvane.tools.launcher/<16 hex digits>/aot.
show_caches() {
    local found=0 cache
    for cache in "$cache_home"/com.corvane.tools.launcher/*/aot; do
        [[ -f $cache ]] || continue
        echo "  cache: ${cache#$root/} ($(( $(stat -c %s "$cache") / 1024 )) KiB)"
        found=1
    done
    if [[ $found -eq 0 ]]; then
        echo "  no start-up cache was made: this launcher has no AOT cache support yet, or the"
        echo "  runtime ($jdk) cannot make one (the AOT cache needs a JDK 25 or later)"
    fi
}

say "the start-up cache, mode auto: compile-java has -L-aot=auto in its arguments file; the first launch trains, the second starts from the cache"
timed 0 "first launch" env JAVA_HOME="$jdk" "$home/bin/compile-java"
timed 0 "second launch" env JAVA_HOME="$jdk" "$home/bin/compile-java"
timed 0 "the small tool, mode auto on the command line, first launch" env JAVA_HOME="$jdk" "$home/bin/hello" -L-aot=auto Bob
timed 0 "the small tool, second launch" env JAVA_HOME="$jdk" "$home/bin/hello" -L-aot=auto Bob
timed 0 "the self-contained image, no JAVA_HOME: its very first launch already starts from the cache it ships" env -u JAVA_HOME "$image/bin/compile-java"
timed 0 "the self-contained image, second launch" env -u JAVA_HOME "$image/bin/compile-java"
show_caches
for cache in "$image"/lib/launcher-cache/*/*; do
    [[ -f $cache ]] || continue
    echo "  shipped in the image: ${cache#$root/} ($(( $(stat -c %s "$cache") / 1024 )) KiB)"
done

# ---- a real tool: Debian's checkstyle, installed from its jars with no Java code ----

scripts/ensure-packages.sh real-tools
# shellcheck source=../tests/packager/real_tools.sh
source "$root/tests/packager/real_tools.sh"
if cs_class_path=$(checkstyle_class_path); then
    checkstyle_home=$root/build/demo-checkstyle
    rm -rf "$checkstyle_home" build/demo-checkstyle-src
    mkdir -p build/demo-checkstyle-src
    write_checkstyle_sources build/demo-checkstyle-src
    say "packaging Debian's checkstyle: its jars on --class-path (their manifests' Class-Path followed), its main class, mode auto"
    package --output "$checkstyle_home" --launcher "$launcher" --class-path "$cs_class_path" \
        --tool checkstyle --main-class com.puppycrawl.tools.checkstyle.Main --aot-mode auto 2>&1 |
        grep -v ': note: the manifest Class-Path of .* which does not exist$' || true
    echo "  app/classpath: $(ls "$checkstyle_home/app/classpath" | wc -l) jars"
    cd build/demo-checkstyle-src
    timed 0 "checkstyle's own start script" env JAVA_HOME="$jdk" /usr/bin/checkstyle -c checks.xml Clean.java
    timed 0 "checkstyle through the launcher, first launch (trains)" env JAVA_HOME="$jdk" "$checkstyle_home/bin/checkstyle" -c checks.xml Clean.java
    timed 0 "checkstyle through the launcher, second launch (from the cache)" env JAVA_HOME="$jdk" "$checkstyle_home/bin/checkstyle" -c checks.xml Clean.java
    timed 0 "checkstyle's own start script, again" env JAVA_HOME="$jdk" /usr/bin/checkstyle -c checks.xml Clean.java
    cd "$root"
    show_caches
else
    say "Debian's checkstyle is not installed (scripts/ensure-packages.sh real-tools): its part is left out"
fi

if [[ $failures -ne 0 ]]; then
    echo
    echo "demo: $failures of the runs above did not end as expected" >&2
    exit 1
fi
echo
echo "demo: done"
