#!/usr/bin/env bash
# Builds the launcher, the launcher module, the packaging tool and the demo tools, packages
# them with the packaging tool as a separate-runtime installation (build/demo) and a
# self-contained one (build/demo-image, trained when it is packaged, so that it ships its
# start-up caches), and runs the tools: what each printed and its exit status, then the first
# and second launch in AOT mode auto with their times, on the JDK 25 or later (AOT cache) and
# beside it on a JDK 13 to 24 (class-data archive, the JDK 17 when there is one) where such
# JDKs are installed; then installs Debian's checkstyle with the packaging tool (class path, no
# Java code, build/demo-checkstyle) and runs it beside its own start script: its first launch,
# a wait for the archive that is assembled after it, and a launch from that archive. Lists
# every published cache with its kind (aot, cds, jsa).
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

# The runtimes the caches are shown on: the newest JDK of 25 or later (the AOT cache) and one
# of 13 to 24 (a class-data archive), each where it is installed; found at run time.
# shellcheck source=../tests/lib/find_jdks.sh
source "$root/tests/lib/find_jdks.sh"
# The helpers come from the test scripts, which run without -e.
find_jdks bin/java lib/libjli.so || true
runtimes=()
newest=0
archive_runtime=
for feature in "${!jdk_home[@]}"; do
    ((feature >= 25 && feature > newest)) && newest=$feature
    # The JDK 17 when there is one, else any from 13 to 24.
    if ((feature >= 13 && feature <= 24)) && [[ -z $archive_runtime || $feature -eq 17 ]]; then
        archive_runtime=$feature
    fi
done
((newest == 0)) || runtimes+=("${jdk_home[$newest]}")
[[ -z $archive_runtime ]] || runtimes+=("${jdk_home[$archive_runtime]}")
if [[ ${#runtimes[@]} -eq 0 ]]; then
    runtimes=("$jdk")
fi
[[ $newest -ne 0 ]] || say "no JDK 25 or later is installed: the AOT cache is not shown"
[[ -n $archive_runtime ]] || say "no JDK 13 to 24 is installed: the class-data archive of such a runtime is not shown"

# A cache directory of the demo's own, cleared on every run, so that the first launch trains.
cache_home=$root/build/demo-cache
rm -rf "$cache_home"
mkdir -p "$cache_home"
cache_root=$cache_home/com.corvane.tools.launcher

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

# One image cache directory per runtime, tool and installation: what each launch made, by name.
declare -A cache_label=()
cache_dirs() {
    [[ -d $cache_root ]] && find "$cache_root" -mindepth 1 -maxdepth 1 -type d | sort
    return 0
}
# first_launch LABEL WHAT COMMAND...: a first launch; the image cache directory it made is
# remembered as WHAT and left in new_dir.
first_launch() {
    local label=$1 what=$2 before dir
    shift 2
    before=$(cache_dirs)
    timed 0 "$label" "$@"
    new_dir=
    while read -r dir; do
        [[ -n $dir ]] || continue
        new_dir=$dir
        cache_label[$dir]=$what
    done < <(comm -13 <(echo "$before") <(cache_dirs))
}

# The kind of cache a runtime makes for a tool of the launcher's interface, by its release file.
cache_kind() {
    local feature
    feature=$(feature_version "$1")
    if ((feature >= 25)); then echo aot; elif ((feature >= 13)); then echo cds; else echo none; fi
}

# wait_for_cache DIR KIND SECONDS: waits, saying so, until a cache of KIND is published in DIR
# (a process of its own trains or assembles it after the first launch has ended), at most
# SECONDS.
wait_for_cache() {
    local dir=$1 kind=$2 limit=$3 start now
    echo "  waiting (at most $limit s) for ${dir#$root/}/$kind, which a process of its own makes now that the first launch has ended"
    start=$(date +%s%N)
    while [[ ! -f $dir/$kind ]]; do
        now=$(date +%s%N)
        if (( (now - start) / 1000000000 >= limit )); then
            echo "  not published within $limit s; the next launch runs without it"
            return 1
        fi
        sleep 0.1
    done
    now=$(date +%s%N)
    echo "  published $(( (now - start) / 1000000 )) ms after the first launch ended"
}
# wait_for_archive DIR SECONDS: a main-class tool's archive.
wait_for_archive() {
    wait_for_cache "$1" jsa "$2"
}

# later_launch LABEL KIND COMMAND...: a later launch, labelled by whether the cache is there.
later_launch() {
    local label=$1 kind=$2
    shift 2
    if [[ -n $new_dir && -f $new_dir/$kind ]]; then
        timed 0 "$label, from the cache ($kind)" "$@"
    else
        timed 0 "$label, without a cache (none was published; see the log in ${new_dir#$root/})" "$@"
    fi
}

for runtime in "${runtimes[@]}"; do
    version=$(release_version "$runtime")
    kind=$(cache_kind "$runtime")
    case $kind in
        aot) training="runs for you at once, without a cache; then a process of its own trains an AOT cache: the tool runs twice in hidden child processes while the VM records and assembles" ;;
        cds) training="runs for you at once, without a cache; then a process of its own trains a class-data archive: the tool runs once in a hidden child process that writes the archive at its exit" ;;
        *) training="makes no cache on this runtime" ;;
    esac
    say "the start-up cache on the JDK $version, mode auto: compile-java has -L-aot=auto in its arguments file"
    first_launch "compile-java on $version, first launch ($training)" "compile-java on $version" \
        env JAVA_HOME="$runtime" "$home/bin/compile-java"
    [[ $kind == none || -z $new_dir ]] || wait_for_cache "$new_dir" "$kind" 60 || true
    later_launch "compile-java on $version, second launch" "$kind" env JAVA_HOME="$runtime" "$home/bin/compile-java"
    first_launch "hello on $version, mode auto on the command line, first launch ($training)" "hello on $version" \
        env JAVA_HOME="$runtime" "$home/bin/hello" -L-aot=auto Bob
    [[ $kind == none || -z $new_dir ]] || wait_for_cache "$new_dir" "$kind" 60 || true
    later_launch "hello on $version, second launch" "$kind" env JAVA_HOME="$runtime" "$home/bin/hello" -L-aot=auto Bob
done
timed 0 "the self-contained image, no JAVA_HOME: its very first launch already starts from the cache it ships" env -u JAVA_HOME "$image/bin/compile-java"
timed 0 "the self-contained image, second launch" env -u JAVA_HOME "$image/bin/compile-java"

# Every cache published in the demo's cache directory, with its kind: aot (AOT cache, 25 and
# later), cds (dynamic class-data archive, 13 to 24), jsa (a main-class tool's archive).
show_caches() {
    local found=0 dir kind
    say "the caches published in ${cache_home#$root/}"
    while read -r dir; do
        [[ -n $dir ]] || continue
        for kind in aot cds jsa; do
            [[ -f $dir/$kind ]] || continue
            echo "  $kind: ${dir#$root/}/$kind ($(( $(stat -c %s "$dir/$kind") / 1024 )) KiB), ${cache_label[$dir]:-another launch}"
            found=1
        done
    done < <(cache_dirs)
    if [[ $found -eq 0 ]]; then
        echo "  none: no runtime here can make one (a server VM of 13 or later is needed)"
    fi
}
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
    for runtime in "${runtimes[@]}"; do
        version=$(release_version "$runtime")
        if [[ $(cache_kind "$runtime") == none ]]; then
            timed 0 "checkstyle through the launcher on $version (no cache on this runtime)" env JAVA_HOME="$runtime" "$checkstyle_home/bin/checkstyle" -c checks.xml Clean.java
            continue
        fi
        timed 0 "checkstyle's own start script on $version" env JAVA_HOME="$runtime" /usr/bin/checkstyle -c checks.xml Clean.java
        first_launch "checkstyle through the launcher on $version, first launch (the tool's only run: the VM records the classes it loads; the archive is assembled after the tool has ended)" \
            "checkstyle on $version" env JAVA_HOME="$runtime" "$checkstyle_home/bin/checkstyle" -c checks.xml Clean.java
        if [[ -n $new_dir ]] && wait_for_archive "$new_dir" 120; then
            timed 0 "checkstyle through the launcher on $version, second launch, from the archive (jsa)" env JAVA_HOME="$runtime" "$checkstyle_home/bin/checkstyle" -c checks.xml Clean.java
        else
            timed 0 "checkstyle through the launcher on $version, second launch, without an archive" env JAVA_HOME="$runtime" "$checkstyle_home/bin/checkstyle" -c checks.xml Clean.java
        fi
    done
    # What a launch says of itself when asked: runtime, arguments file, mode and cache.
    timed 0 "what checkstyle's next launch would do, asked with -L-info (no VM starts)" \
        env JAVA_HOME="${runtimes[0]}" "$checkstyle_home/bin/checkstyle" -L-info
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
