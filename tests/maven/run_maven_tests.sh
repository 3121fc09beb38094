#!/usr/bin/env bash
# The Maven plugin and the example project, offline against Debian's Maven repository: the
# plugin is installed with scripts/install-maven-plugin.sh into a fresh local repository, the
# example (examples/maven, copied) is built with its own `mvn package`, and what it leaves is
# checked and run: the Linux installation's tools from the unpacked tar file, first and later
# launch, as `java -cp` runs them; the Windows ARM64 installation's zip file, its layout and
# its ARM64 executables, and a tool of it under arm64 Wine with the Windows ARM64 build's
# test double of the JDK launcher library. Variants of the example's POM show the packaging
# tool's refusals as build failures with its message and its warnings as Maven warnings.
#
# usage: run_maven_tests.sh [<work-dir>]     (default build/maven-tests of the checkout)
#
# Needs the CMake builds the plugin carries (scripts/install-maven-plugin.sh makes what is
# missing; preset windows-arm64 needs the ARM64 toolchain), Maven and its plugins from Debian
# (scripts/ensure-packages.sh maven) and the arm64 Wine runner (scripts/wine-arm64).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=${1:-$source_dir/build/maven-tests}
# shellcheck source=SCRIPTDIR/../lib/test_report.sh
source "$here/../lib/test_report.sh"
# shellcheck source=SCRIPTDIR/../lib/find_jdks.sh
source "$here/../lib/find_jdks.sh"

for program in mvn unzip tar od; do
    if ! command -v "$program" >/dev/null 2>&1; then
        fail_now "the tools of the Maven tests" "missing: $program (Debian: scripts/ensure-packages.sh maven)"
        finish
    fi
done
find_jdks bin/java bin/javac bin/jar bin/jlink lib/libjli.so
jdk=
for feature in 25 17; do
    if [[ -n ${jdk_home[$feature]:-} ]]; then
        jdk=${jdk_home[$feature]}
        break
    fi
done
if [[ -z $jdk ]]; then
    fail_now "a JDK 17 or 25 for Maven and the example's tools" "none:${jdk_note[17]:-}${jdk_note[25]:-}"
    finish
fi
echo "JDK: $jdk"
export JAVA_HOME=$jdk

clear_work_dir "$work" .maven-tests-work || finish
work=$(realpath "$work")
repository=$work/repository
mvn_offline=(-B -o -Daether.offline.protocols=file -s "$source_dir/maven-plugin/debian-settings.xml"
             -Dmaven.repo.local="$repository")
plugin_version=$(grep -m 1 '<version>' "$source_dir/maven-plugin/pom.xml" | sed 's:.*<version>\(.*\)</version>.*:\1:')

begin "install-maven-plugin.sh installs the plugin and the launcher module offline into a fresh local repository"
(cd "$work" && "$source_dir/scripts/install-maven-plugin.sh" "${mvn_offline[@]}") >"$work/install.log" 2>&1
status=$?
[[ $status -eq 0 ]] || problem "install-maven-plugin.sh ended with $status: $(tail -n 30 "$work/install.log")"
for artifact in launcher-maven-plugin/$plugin_version/launcher-maven-plugin-$plugin_version.jar \
        launcher/$plugin_version/launcher-$plugin_version.jar; do
    [[ -f $repository/com/corvane/tools/$artifact ]] || problem "no $artifact in the local repository"
done
end
[[ $status -eq 0 ]] || finish

# The example names the plugin's version, the project's one version, as a user's POM does.
begin "the example project uses the plugin of this checkout's version"
grep -A 2 '<artifactId>launcher-maven-plugin</artifactId>' "$source_dir/examples/maven/pom.xml" |
    grep -qF "<version>$plugin_version</version>" ||
    problem "examples/maven/pom.xml does not name launcher-maven-plugin $plugin_version"
end

# build_example DIR: copies the example to DIR and runs its mvn package there (the POM may be
# changed before with edit_pom); sets status, leaves the output in DIR/build.log.
copy_example() {
    rm -rf "$1"
    mkdir -p "$1"
    cp -R "$source_dir/examples/maven/pom.xml" "$source_dir/examples/maven/src" "$1/"
}
build_example() {
    (cd "$1" && mvn "${mvn_offline[@]}" package) >"$1/build.log" 2>&1
    status=$?
}

example=$work/example
copy_example "$example"
begin "the example's mvn package makes the Linux and Windows ARM64 installations and archives, offline"
build_example "$example"
[[ $status -eq 0 ]] || problem "mvn package ended with $status: $(grep -E 'ERROR|FAIL' "$example/build.log" | head -n 20)"
for file in launcher/linux-x64/bin/json-stats launcher/windows-arm64/bin/json-stats.exe \
        json-stats-1.0-linux-x64.tar.gz json-stats-1.0-windows-arm64.zip; do
    [[ -f $example/target/$file ]] || problem "no target/$file"
done
grep -q '^\[WARNING\]' "$example/build.log" && problem "the build warns: $(grep '^\[WARNING\]' "$example/build.log" | head -n 5)"
end
[[ $status -eq 0 ]] || finish

# ---- Linux ------------------------------------------------------------------------------

begin "the tar file holds the installation under one top directory json-stats-1.0/, the launcher copies executable"
tar -tzf "$example/target/json-stats-1.0-linux-x64.tar.gz" >"$work/tar.list" || problem "tar cannot list the archive"
others=$(grep -v '^json-stats-1.0/' "$work/tar.list")
[[ -z $others ]] || problem "entries outside json-stats-1.0/: $others"
unpacked=$work/unpacked
mkdir -p "$unpacked"
tar -xzf "$example/target/json-stats-1.0-linux-x64.tar.gz" -C "$unpacked" || problem "tar cannot unpack the archive"
diff -r "$example/target/launcher/linux-x64" "$unpacked/json-stats-1.0" >"$work/tar.diff" 2>&1 ||
    problem "the unpacked archive differs from target/launcher/linux-x64: $(head -n 5 "$work/tar.diff")"
for tool in json-stats json-depth; do
    [[ $(stat -c %A "$unpacked/json-stats-1.0/bin/$tool") == -rwxr-xr-x ]] ||
        problem "bin/$tool unpacked as $(stat -c %A "$unpacked/json-stats-1.0/bin/$tool")"
done
[[ $(stat -c %A "$unpacked/json-stats-1.0/conf/com.corvane.tools.launcher/json-stats.args") == -rw-r--r-- ]] ||
    problem "the arguments file is not rw-r--r--"
# Maven's runtime class path: the project's jar and gson, nothing else.
(cd "$unpacked/json-stats-1.0/app/classpath" && ls) >"$work/classpath.list"
printf '%s\n' gson-2.10.jar json-stats-1.0.jar | cmp -s - "$work/classpath.list" ||
    problem "app/classpath holds: $(tr '\n' ' ' <"$work/classpath.list")"
end

inst=$unpacked/json-stats-1.0
gson=$repository/com/google/code/gson/gson/2.10/gson-2.10.jar
java_cp=("$jdk/bin/java" -cp "$example/target/json-stats-1.0.jar:$gson")
out=$work/stdout
err=$work/stderr
run_tool() {
    run_clean "$out" "$err" HOME="$work/home" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin -- "$@"
}
# same_as_java_cp TOOL JAVA-OPTIONS-AND-MAIN-ARGS... -- ARG...: the tool prints and ends as
# java -cp with the tool's options and fixed arguments.
same_as_java_cp() {
    local tool=$1 fixed=()
    shift
    while [[ $1 != -- ]]; do
        fixed+=("$1")
        shift
    done
    shift
    local main=com.corvane.examples.jsonstats.JsonStats
    local before=() after=()
    for option in "${fixed[@]}"; do
        if [[ $option == -D* ]]; then before+=("$option"); else after+=("$option"); fi
    done
    run_tool -- "${java_cp[@]}" "${before[@]}" "$main" "${after[@]}" "$@"
    mv "$out" "$work/java.out"
    mv "$err" "$work/java.err"
    local java_status=$status
    run_tool JAVA_HOME="$jdk" -- "$inst/bin/$tool" "$@"
    [[ $status -eq $java_status ]] || problem "$tool $*: exit status $status, java -cp $java_status: $(head -c 300 "$err")"
    cmp -s "$out" "$work/java.out" || problem "$tool $*: standard output differs: $(diff "$work/java.out" "$out" | head -5 | tr '\n' '|')"
    cmp -s "$err" "$work/java.err" || problem "$tool $*: standard error differs: $(diff "$work/java.err" "$err" | head -5 | tr '\n' '|')"
}
documents=('{"a": [1, 2, "x", null, true], "b": {"c": {}}}' '[[[]]]')

begin "the unpacked Linux tools run as java -cp: the first launch, then later ones with the published cache"
same_as_java_cp json-stats -Djson-stats.label=counts -- "${documents[@]}"
[[ $(head -n 1 "$out") == "counts: 3 objects, 1 arrays, 1 strings, 2 numbers, 1 booleans, 1 nulls" ]] ||
    problem "json-stats printed: $(head -n 1 "$out")"
# The first launch was the tool's own run; its archive is assembled after it, by a helper
# that removes the attempt marker when it is done.
for _ in $(seq 600); do
    [[ -n $(find "$work/cache" -name attempted 2>/dev/null) ]] || break
    sleep 0.1
done
[[ -n $(find "$work/cache" -type f -name jsa 2>/dev/null) ]] || problem "no start-up cache was published under $work/cache"
same_as_java_cp json-stats -Djson-stats.label=counts -- "${documents[@]}"
same_as_java_cp json-stats -Djson-stats.label=counts -- '{"unclosed": ' '[]'
[[ $status -eq 2 ]] || problem "a document that is no JSON ended with $status"
same_as_java_cp json-depth --depth -- "${documents[@]}"
printf '%s\n' "depth 3" "depth 3" | cmp -s - "$out" || problem "json-depth printed: $(tr '\n' ' ' <"$out")"
end

# ---- Windows ARM64 ---------------------------------------------------------------------------

windows=$example/target/launcher/windows-arm64
begin "the zip file holds the Windows installation under json-stats-1.0/: bin/<tool>.exe, app/classpath/, conf/"
unzip -Z1 "$example/target/json-stats-1.0-windows-arm64.zip" >"$work/zip.list" || problem "unzip cannot list the archive"
(cd "$windows" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | sed 's|^|json-stats-1.0/|' |
    { echo json-stats-1.0/; cat; } | LC_ALL=C sort) >"$work/expected.list"
LC_ALL=C sort "$work/zip.list" | cmp -s - "$work/expected.list" ||
    problem "the zip's entries differ from target/launcher/windows-arm64: $(LC_ALL=C sort "$work/zip.list" | diff "$work/expected.list" - | head -n 5 | tr '\n' '|')"
for file in bin/json-stats.exe bin/json-depth.exe app/classpath/json-stats-1.0.jar app/classpath/gson-2.10.jar \
        app/classpath.list conf/com.corvane.tools.launcher/json-stats.args conf/com.corvane.tools.launcher/json-depth.args; do
    [[ -f $windows/$file ]] || problem "no $file"
done
[[ -e $windows/bin/json-stats ]] && problem "a Linux launcher copy in the Windows installation"
unzip -p "$example/target/json-stats-1.0-windows-arm64.zip" json-stats-1.0/bin/json-stats.exe |
    cmp -s - "$windows/bin/json-stats.exe" || problem "the zip's bin/json-stats.exe is not the installation's"
end

# pe_machine FILE: the machine field of a PE file's header, as four hex digits.
pe_machine() {
    local offset
    offset=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
    [[ $(od -An -c -j "$offset" -N 4 "$1" | tr -d ' ') == 'PE\0\0' ]] || { echo "not-pe"; return; }
    od -An -tx2 -j $((offset + 4)) -N 2 "$1" | tr -d ' '
}
begin "the Windows tools are ARM64 programs (PE machine 0xAA64), copies of the windows-arm64 build's launcher"
for tool in json-stats json-depth; do
    machine=$(pe_machine "$windows/bin/$tool.exe")
    [[ $machine == aa64 ]] || problem "bin/$tool.exe has the machine $machine"
done
cmp -s "$windows/bin/json-stats.exe" "$source_dir/build/windows-arm64/launcher.exe" ||
    problem "bin/json-stats.exe is not build/windows-arm64/launcher.exe"
end

# Under arm64 Wine, with a Windows runtime of the build's launcher library double as the
# target's JAVA_HOME: the launcher hands the main class, its class path and options and the
# user's arguments to jli.dll.
jli=$source_dir/build/windows-arm64/tests/jli_double/jli.dll
if [[ ! -f $jli ]]; then
    (cd "$source_dir" && cmake --build --preset windows-arm64 --target jli) >"$work/jli-build.log" 2>&1 ||
        { fail_now "the windows-arm64 build's launcher library double" "$(tail -n 20 "$work/jli-build.log")"; finish; }
fi
winrt=$work/windows-runtime
mkdir -p "$winrt/bin" "$winrt/lib"
cp "$jli" "$winrt/bin/jli.dll"
cp "$jli" "$winrt/bin/java.dll"
# The launcher knows a runtime's modules image by its size alone.
echo "a modules image" >"$winrt/lib/modules"
printf 'JAVA_VERSION="17.0.1"\nOS_ARCH="aarch64"\nOS_NAME="Windows"\n' >"$winrt/release"
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}
wine_program=$source_dir/scripts/wine-arm64
export WINEPREFIX=$work/prefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"$wine_program" --wineserver -p
trap '"$wine_program" --wineserver -k >/dev/null 2>&1; "$wine_program" --wineserver -w >/dev/null 2>&1' EXIT
WINEDLLOVERRIDES="mscoree,mshtml=" "$wine_program" wineboot -i >"$work/wineboot.log" 2>&1 ||
    { fail_now "a Wine prefix made with wineboot" "$(tail -n 20 "$work/wineboot.log")"; finish; }
wine_launch() {
    rm -f "$work/record"
    run_clean "$out" "$err" HOME="$work/home" PATH=/usr/sbin:/usr/bin:/sbin:/bin WINEPREFIX="$WINEPREFIX" \
        WINEDEBUG=-all ${LAUNCHER_ARM64_ROOTFS:+LAUNCHER_ARM64_ROOTFS="$LAUNCHER_ARM64_ROOTFS"} \
        JLI_DOUBLE_RECORD="$(windows_path "$work/record")" JAVA_HOME="$(windows_path "$winrt")" -- "$@"
}
# The vector handed to JLI_Launch; the user's arguments follow it as the library's own
# (argv.1 and on), after the launcher options the launcher took (-L-aot=off).
vector() {
    sed -n 's/^jargv\.[0-9]*=//p' "$work/record" | sed 's/\\x5c/\\/g'
}
# user_arguments ARG...: the recorded call's argv.1 and on are these.
user_arguments() {
    local i=1 arg
    for arg in "$@"; do
        [[ $(sed -n "s/^argv\.$i=//p" "$work/record") == "$arg" ]] ||
            problem "argv.$i is $(sed -n "s/^argv\.$i=//p" "$work/record"), not $arg"
        i=$((i + 1))
    done
    grep -q "^argv\.$i=" "$work/record" && problem "more user arguments than $*: $(sed -n "s/^argv\.$i=//p" "$work/record")"
}

begin "windows-arm64: under arm64 Wine the tool hands its options, class path, main class and arguments to jli.dll"
wine_launch JLI_DOUBLE_EXIT=4 -- "$wine_program" "$windows/bin/json-stats.exe" -L-aot=off '[1]' "a b"
[[ $status -eq 4 ]] || problem "the tool ended with $status, not the launcher library's 4: $(head -c 300 "$err")"
[[ -s $work/record ]] || problem "the launcher library double recorded no call"
home=$(windows_path "$windows")
[[ $(sed -n 's/^library=//p' "$work/record" | sed 's/\\x5c/\\/g') == "$(windows_path "$winrt")\\bin\\jli.dll" ]] ||
    problem "the library loaded is $(sed -n 's/^library=//p' "$work/record")"
vector >"$work/vector"
grep -qxF -- -Djson-stats.label=counts "$work/vector" || problem "the vector lacks the tool's java option"
# The installed jars in Maven's order, each by its installed path, joined by ';' (the
# launcher joins the home and app\classpath\ with the backslash).
class_path="$home\\app\\classpath\\json-stats-1.0.jar;$home\\app\\classpath\\gson-2.10.jar"
grep -A1 -xF -- -cp "$work/vector" | tail -n 1 | grep -qxF -- "$class_path" ||
    problem "the vector lacks -cp $class_path: $(tr '\n' ' ' <"$work/vector")"
[[ $(tail -n 1 "$work/vector") == com.corvane.examples.jsonstats.JsonStats ]] ||
    problem "the vector ends in: $(tail -n 3 "$work/vector" | tr '\n' ' ')"
user_arguments '[1]' "a b"
end

begin "windows-arm64: under arm64 Wine json-depth passes its fixed argument before the user's"
wine_launch -- "$wine_program" "$windows/bin/json-depth.exe" '[1]'
[[ $status -eq 0 ]] || problem "the tool ended with $status: $(head -c 300 "$err")"
vector >"$work/vector"
printf '%s\n' com.corvane.examples.jsonstats.JsonStats --depth >"$work/expected"
tail -n 2 "$work/vector" | cmp -s - "$work/expected" || problem "the vector ends in: $(tail -n 3 "$work/vector" | tr '\n' ' ')"
user_arguments '[1]'
end

# ---- a Tool service provider of the project's own module -------------------------------------

begin "a tool without <mainClass> is a Tool of the project's module, installed with its dependencies as modules, for this machine"
tool_project=$work/tool-module
mkdir -p "$tool_project"
cp -R "$here/tool-module/pom.xml" "$here/tool-module/src" "$tool_project/"
(cd "$tool_project" && mvn "${mvn_offline[@]}" -Dlauncher.version="$plugin_version" package) >"$tool_project/build.log" 2>&1
status=$?
[[ $status -eq 0 ]] || problem "mvn package ended with $status: $(grep -E 'ERROR' "$tool_project/build.log" | head -n 5)"
# No <platforms>: the building machine's.
tool_inst=$tool_project/target/launcher/linux-x64
[[ -f $tool_project/target/shout-2.0-linux-x64.tar.gz ]] || problem "no target/shout-2.0-linux-x64.tar.gz"
(cd "$tool_inst/app/modules" 2>/dev/null && ls) >"$work/modules.list"
printf '%s\n' com.corvane.tools.launcher.jar commons-lang3-3.12.0.jar shout-2.0.jar | cmp -s - "$work/modules.list" ||
    problem "app/modules holds: $(tr '\n' ' ' <"$work/modules.list")"
run_tool JAVA_HOME="$jdk" -- "$tool_inst/bin/shout" a "b c"
[[ $status -eq 0 && $(cat "$out") == "A B C!" ]] || problem "shout ended with $status, printed $(cat "$out") $(head -c 300 "$err")"
run_tool JAVA_HOME="$jdk" -- "$tool_inst/bin/shout"
[[ $status -eq 3 ]] || problem "shout without words ended with $status, not its own 3"
end

# ---- the packaging tool's refusals and warnings in a Maven build -----------------------------

variant=$work/variant
# edit_pom SED-SCRIPT: the example, copied to $variant, with its POM changed.
edit_pom() {
    copy_example "$variant"
    sed -i "$1" "$variant/pom.xml"
}
# Variants in one table: what the POM gets, then a line the build log must hold (a
# regular expression), then its expected status (0 or 1).
variants=(
    "a main class that no jar holds is refused with the packaging tool's message, and nothing is made"
    's|<mainClass>com.corvane.examples.jsonstats.JsonStats</mainClass>|<mainClass>com.corvane.examples.Missing</mainClass>|'
    '^\[ERROR\] .*com\.corvane\.examples\.Missing'
    1

    "a java option the arguments file rules refuse is refused with the packaging tool's message"
    's|<javaOption>-Djson-stats.label=counts</javaOption>|<javaOption>-XX:+UnlockDiagnosticVMOptions</javaOption>|'
    '^\[ERROR\] .*launcher-package: .*-XX:\+UnlockDiagnosticVMOptions'
    1

    "gson as a provided dependency is no part of the class path: java -cp could not look up the main method, and the packaging tool's refusal fails the build"
    's|<version>2.10</version>|&<scope>provided</scope>|'
    '^\[ERROR\] .*json-stats: java cannot look up the main method of com.corvane.examples.jsonstats.JsonStats: .*com/google/gson'
    1

    "an unknown platform is refused with the four names"
    's|<platform>windows-arm64</platform>|<platform>windows-x86</platform>|'
    '^\[ERROR\] .*unknown <platform> windows-x86; expected one of linux-x64, linux-aarch64, windows-x64, windows-arm64'
    1

    "an unknown layout is refused with the packaging tool's message"
    's|<platforms>|<layout>inside-out</layout>&|'
    '^\[ERROR\] .*launcher-package: unknown layout: inside-out; expected separate or self-contained'
    1
)
for ((i = 0; i < ${#variants[@]}; i += 4)); do
    begin "${variants[i]}"
    edit_pom "${variants[i + 1]}"
    build_example "$variant"
    [[ $status -eq ${variants[i + 3]} ]] || problem "mvn package ended with $status: $(grep -E 'ERROR' "$variant/build.log" | head -n 5)"
    grep -qE -- "${variants[i + 2]}" "$variant/build.log" ||
        problem "the build log has no line like ${variants[i + 2]}: $(grep -E 'ERROR|WARN' "$variant/build.log" | head -n 8)"
    if [[ ${variants[i + 3]} -ne 0 && -n $(ls -A "$variant/target/launcher" 2>/dev/null) ]]; then
        problem "a refused build left target/launcher/$(ls "$variant/target/launcher")"
    fi
    end
done

# A class that no jar provides, referred to by code the main class reaches but runs only
# with an argument: java -cp starts the tool, so the packaging tool warns, the build goes
# on, and the warning is one of Maven's.
begin "a class that no jar provides, in code the main class reaches, is a Maven [WARNING] and the build goes on; the tool runs as java -cp runs it"
edit_pom '0,/<mainClass>com.corvane.examples.jsonstats.JsonStats<\/mainClass>/s//<mainClass>com.corvane.examples.jsonstats.Lazy<\/mainClass>/; s|</dependencies>|<dependency><groupId>org.codehaus.plexus</groupId><artifactId>plexus-utils</artifactId><version>3.4.2</version><scope>provided</scope></dependency>&|'
cat >"$variant/src/main/java/com/corvane/examples/jsonstats/Lazy.java" <<'JAVA'
package com.corvane.examples.jsonstats;

/** Capitalises its argument with a library that only the compiler sees. */
public final class Lazy {
    public static void main(String[] args) {
        if (args.length > 0) {
            System.out.println(org.codehaus.plexus.util.StringUtils.capitalise(args[0]));
        }
    }
}
JAVA
build_example "$variant"
[[ $status -eq 0 ]] || problem "mvn package ended with $status: $(grep -E 'ERROR' "$variant/build.log" | head -n 5)"
grep -qE '^\[WARNING\] .*refers to 1 class that no jar provides, in code that the main class com\.corvane\.examples\.jsonstats\.Lazy reaches: org\.codehaus\.plexus\.util\.StringUtils' \
    "$variant/build.log" || problem "the build log has no such [WARNING]: $(grep -E 'WARN|ERROR' "$variant/build.log" | head -n 8)"
grep -q 'plexus-utils' "$variant/target/launcher/linux-x64/app/classpath.list" &&
    problem "the provided plexus-utils is on the installed class path"
run_tool JAVA_HOME="$jdk" -- "$variant/target/launcher/linux-x64/bin/json-stats"
[[ $status -eq 0 && ! -s $out ]] || problem "json-stats without an argument ended with $status, printed $(head -c 300 "$out") $(head -c 300 "$err")"
run_tool JAVA_HOME="$jdk" -- "$variant/target/launcher/linux-x64/bin/json-stats" word
[[ $status -eq 1 ]] && grep -q 'NoClassDefFoundError: org/codehaus/plexus/util/StringUtils' "$err" ||
    problem "json-stats with an argument ended with $status, not as java -cp ends: $(head -c 300 "$err")"
end

# A second build over the first one's target/ replaces its installations.
begin "a second mvn package without clean replaces the installations and archives"
build_example "$example"
[[ $status -eq 0 ]] || problem "the second mvn package ended with $status: $(grep -E 'ERROR' "$example/build.log" | head -n 5)"
end

begin "a refused build over a good one leaves none of the good one's installations and archives"
stale=$work/stale
copy_example "$stale"
build_example "$stale"
[[ $status -eq 0 ]] || problem "the first mvn package ended with $status"
sed -i 's|<mainClass>com.corvane.examples.jsonstats.JsonStats</mainClass>|<mainClass>com.corvane.examples.Missing</mainClass>|' \
    "$stale/pom.xml"
build_example "$stale"
[[ $status -eq 1 ]] || problem "the refused mvn package ended with $status"
for file in launcher/linux-x64 launcher/windows-arm64 json-stats-1.0-linux-x64.tar.gz json-stats-1.0-windows-arm64.zip; do
    [[ -e $stale/target/$file ]] && problem "target/$file of the earlier build is still there"
done
end

# Names longer than a tar header's name field: one that fits its prefix and name fields split
# at a slash, and one that needs an extended header.
begin "tool names of 90 and 150 characters: the tar file keeps the whole names, and the tools run from it"
split_name=$(printf 'split%.0s' $(seq 18))
long_name=$(printf 'long-%.0s' $(seq 30))
edit_pom "s|<platform>windows-arm64</platform>||; s|<name>json-stats</name>|<name>$split_name</name>|; s|<name>json-depth</name>|<name>$long_name</name>|"
build_example "$variant"
[[ $status -eq 0 ]] || problem "mvn package ended with $status: $(grep -E 'ERROR' "$variant/build.log" | head -n 5)"
rm -rf "$work/unpacked-long"
mkdir -p "$work/unpacked-long"
tar -xzf "$variant/target/json-stats-1.0-linux-x64.tar.gz" -C "$work/unpacked-long" || problem "tar cannot unpack the archive"
diff -r "$variant/target/launcher/linux-x64" "$work/unpacked-long/json-stats-1.0" >"$work/tar.diff" 2>&1 ||
    problem "the unpacked archive differs: $(head -n 5 "$work/tar.diff")"
[[ $(stat -c %A "$work/unpacked-long/json-stats-1.0/bin/$long_name" 2>/dev/null) == -rwxr-xr-x ]] ||
    problem "bin/$long_name unpacked as $(stat -c %A "$work/unpacked-long/json-stats-1.0/bin/$long_name" 2>&1)"
run_tool JAVA_HOME="$jdk" -- "$work/unpacked-long/json-stats-1.0/bin/$long_name" '[[1]]'
[[ $status -eq 0 && $(cat "$out") == "depth 2" ]] || problem "the long-named tool ended with $status, printed $(cat "$out") $(head -c 300 "$err")"
run_tool JAVA_HOME="$jdk" -- "$work/unpacked-long/json-stats-1.0/bin/$split_name" '[]'
[[ $status -eq 0 && $(cat "$out") == "counts: 0 objects, 1 arrays, 0 strings, 0 numbers, 0 booleans, 0 nulls" ]] ||
    problem "the split-named tool ended with $status, printed $(cat "$out") $(head -c 300 "$err")"
end

# A self-contained image for this machine: the tar file of a jlink image, and its tool run
# from the unpacked archive with no JAVA_HOME and no java on PATH.
begin "<layout>self-contained</layout>: the tar file of the image runs its tool with no other java"
edit_pom 's|<platform>windows-arm64</platform>||; s|<platforms>|<layout>self-contained</layout>&|'
build_example "$variant"
[[ $status -eq 0 ]] || problem "mvn package ended with $status: $(grep -E 'ERROR' "$variant/build.log" | head -n 5)"
[[ -f $variant/target/launcher/linux-x64/lib/modules ]] || problem "target/launcher/linux-x64 is no runtime image"
mkdir -p "$work/unpacked-image"
tar -xzf "$variant/target/json-stats-1.0-linux-x64.tar.gz" -C "$work/unpacked-image" || problem "tar cannot unpack the archive"
diff -r "$variant/target/launcher/linux-x64" "$work/unpacked-image/json-stats-1.0" >"$work/tar.diff" 2>&1 ||
    problem "the unpacked image differs: $(head -n 5 "$work/tar.diff")"
run_tool -- "$work/unpacked-image/json-stats-1.0/bin/json-depth" '[[1]]'
[[ $status -eq 0 && $(cat "$out") == "depth 2" ]] || problem "json-depth ended with $status, printed $(cat "$out") $(head -c 300 "$err")"
end

finish
