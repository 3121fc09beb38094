#!/usr/bin/env bash
# A Windows installation made with --runtime from a Windows runtime image, its tool started
# under Wine: the image is laid out for the test as a Windows JDK's (bin/jli.dll, bin/java.dll,
# release, lib/modules), with the Windows build's test double of the JDK launcher library
# playing the JDK's, and the Windows build's launcher.exe as the launcher. The launcher finds
# the image it is installed in by bin\java.dll and hands the tool to that jli.dll with the
# application's modules; a Windows launcher with a Linux runtime is refused.
#
# usage: run_windows_runtime_tests.sh <host-launcher> <windows-build-dir> <source-dir> <work-dir> [x86_64|ARM64]
#
# <windows-build-dir> holds a built launcher.exe and tests/jli_double/jli.dll of the target
# (default x86_64: preset windows-x64, run under Wine; ARM64: preset windows-arm64, run under
# scripts/wine-arm64; scripts/test-windows.sh builds them). Runs in a fresh Wine prefix under
# <work-dir>, with one wine server, stopped at the end.
set -uo pipefail

if [[ $# -ne 4 && $# -ne 5 ]]; then
    echo "usage: $0 <host-launcher> <windows-build-dir> <source-dir> <work-dir> [x86_64|ARM64]" >&2
    exit 2
fi
host_launcher=$1
windows_dir=$(realpath "$2")
source_dir=$(realpath "$3")
work=$4
target=${5:-x86_64}

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
# shellcheck source=SCRIPTDIR/route_fixtures.sh
source "$here/route_fixtures.sh"

windows_launcher=$windows_dir/launcher.exe
jli=$windows_dir/tests/jli_double/jli.dll
for file in "$host_launcher" "$windows_launcher" "$jli"; do
    if [[ ! -f $file ]]; then
        fail_now "the Windows build's $file" "build it: cmake --preset windows-x64 && cmake --build --preset windows-x64"
        finish
    fi
done
case $target in
    x86_64)
        platform_name="Windows x86-64"
        release_arch=x86_64
        wine_program=
        for candidate in wine64 wine; do
            if command -v "$candidate" >/dev/null 2>&1; then
                wine_program=$(command -v "$candidate")
                break
            fi
        done
        if [[ -z $wine_program ]] || ! command -v wineserver >/dev/null 2>&1; then
            fail_now "Wine" "missing: wine, wine64 (Debian: scripts/ensure-packages.sh windows)"
            finish
        fi
        wineserver=(wineserver)
        ;;
    ARM64)
        platform_name="Windows ARM64"
        release_arch=aarch64
        # Makes its root file system on first use.
        wine_program=$source_dir/scripts/wine-arm64
        wineserver=("$wine_program" --wineserver)
        ;;
    *)
        echo "$0: unknown target $target; expected x86_64 or ARM64" >&2
        exit 2
        ;;
esac
find_jdks bin/java bin/javac bin/jar lib/libjli.so lib/modules lib/jrt-fs.jar
if [[ -z ${jdk_home[17]:-} ]]; then
    fail_now "a JDK 17 for the packaging tool and the Windows image's lib/modules" "none:${jdk_note[17]:-}"
    finish
fi
jdk17=${jdk_home[17]}
echo "JDK 17: $jdk17"

clear_work_dir "$work" .packager-windows-tests-work || finish
work=$(realpath "$work")
mkdir -p "$work/out"
if ! build_route_fixtures "$jdk17" "$work"; then
    finish
fi
modules=$work/demo/modules

# The Windows form of a host path, as Wine maps it (drive Z: is the root).
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# A Windows runtime image: the JDK launcher library and the image's marker entry, its release
# file, and the modules image with the jar that reads it (the same on every platform).
winrt=$work/windows-runtime
mkdir -p "$winrt/bin" "$winrt/lib" "$winrt/conf/security"
cp "$jli" "$winrt/bin/jli.dll"
cp "$jli" "$winrt/bin/java.dll"
cp "$jdk17/lib/modules" "$jdk17/lib/jrt-fs.jar" "$winrt/lib/"
printf 'JAVA_VERSION="%s"\nOS_ARCH="%s"\nOS_NAME="Windows"\n' "$(release_value "$jdk17" JAVA_VERSION)" \
    "$release_arch" >"$winrt/release"
echo "security.provider.1=SUN" >"$winrt/conf/security/java.security"

begin "windows $target: refused: the Windows launcher with the runtime that runs the packaging tool (Linux), with nothing written"
package "$jdk17" --output "$work/out/inst" --layout self-contained --launcher "$windows_launcher" \
    --module-path "$modules" --tool hello
expect_status 1
expect_stderr_has "the launcher $windows_launcher is for $platform_name, but the image's runtime is for $(host_platform)"
expect_nothing_written
end

begin "windows $target: refused: the Windows launcher with --runtime of a Linux JDK, and the Linux launcher with the Windows runtime"
package "$jdk17" --output "$work/out/inst" --layout self-contained --launcher "$windows_launcher" \
    --runtime "$jdk17" --module-path "$modules" --tool hello
expect_status 1
expect_stderr_has "is for $platform_name, but the image's runtime is for $(host_platform) (the runtime $jdk17)"
expect_nothing_written
package "$jdk17" --output "$work/out/inst" --layout self-contained --launcher "$host_launcher" \
    --runtime "$winrt" --module-path "$modules" --tool hello
expect_status 1
expect_stderr_has "is for $(host_platform), but the image's runtime is for $platform_name (the runtime $winrt)"
expect_nothing_written
end

inst=$work/out/windows
begin "windows $target: --runtime of the Windows runtime image: its files as they are, the tools as bin/<tool>.exe"
package "$jdk17" --output "$inst" --layout self-contained --runtime "$winrt" --launcher "$windows_launcher" \
    --module-path "$modules" --module-path "$work/fixture/modules" --java-option -Dfrom=arguments-file \
    --tool hello --tool platform
expect_status 0
expect_stdout_has "made the self-contained installation $inst for $platform_name with the tools hello (mode off), platform (mode off)"
diff -rq "$winrt" "$inst" 2>&1 | sed "s|$inst|INST|g" | LC_ALL=C sort >"$work/differences"
printf '%s\n' "Only in INST/bin: hello.exe" "Only in INST/bin: platform.exe" \
    "Only in INST/conf: com.corvane.tools.launcher" "Only in INST: app" >"$work/expected"
cmp -s "$work/differences" "$work/expected" ||
    problem "the copy differs from the runtime: $(diff "$work/expected" "$work/differences" | tr '\n' ' ')"
cmp -s "$windows_launcher" "$inst/bin/hello.exe" || problem "bin/hello.exe is not a copy of launcher.exe"
[[ -f $inst/app/modules.hash && -f $inst/app/modules/com.corvane.tools.launcher.jar ]] ||
    problem "no app/modules with its hash"
end

# ---- under Wine ------------------------------------------------------------------------------

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"${wineserver[@]}" -p
trap '"${wineserver[@]}" -k >/dev/null 2>&1; "${wineserver[@]}" -w >/dev/null 2>&1' EXIT
WINEDLLOVERRIDES="mscoree,mshtml=" "$wine_program" wineboot -i >"$work/wineboot.log" 2>&1 ||
    { fail_now "a Wine prefix made with wineboot" "$(tail -n 20 "$work/wineboot.log")"; finish; }

# wine_launch [NAME=VALUE...] -- PROGRAM ARG...: runs a Windows program under Wine in a clean
# environment, its launcher library double recording the call in $work/record.
wine_launch() {
    rm -f "$work/record"
    run_clean "$work/stdout" "$work/stderr" HOME="$work/home" PATH=/usr/sbin:/usr/bin:/sbin:/bin WINEPREFIX="$WINEPREFIX" \
        WINEDEBUG=-all JLI_DOUBLE_RECORD="$(windows_path "$work/record")" -- "$@"
}

# recorded KEY: the value of a key of the recorded call, its escapes of backslashes undone.
recorded() {
    sed -n "s/^$1=//p" "$work/record" | sed 's/\\x5c/\\/g'
}

begin "windows $target: under Wine the tool's launcher finds the image it is installed in and hands the tool to its jli.dll"
wine_launch JAVA_HOME='C:\nowhere' -- "$wine_program" "$inst/bin/platform.exe" 0 a "b c"
expect_status 0
home=$(windows_path "$inst")
[[ $(recorded library) == "$home\\bin\\jli.dll" ]] || problem "the library loaded is $(recorded library), not $home\\bin\\jli.dll"
sed -n 's/^jargv\.[0-9]*=//p' "$work/record" | sed 's/\\x5c/\\/g' >"$work/vector"
grep -qxF -- "-Dfrom=arguments-file" "$work/vector" || problem "the vector lacks the arguments file's option"
grep -A1 -xF -- "--module-path" "$work/vector" | tail -n 1 | grep -qxF -- "$home\\app\\modules" ||
    problem "the vector lacks --module-path $home\\app\\modules"
# The vector's end: the main module and class and the tool name; the user's arguments follow
# as the launcher library's own.
printf '%s\n' "-m" "$launcher_text" platform >"$work/expected"
tail -n 3 "$work/vector" | cmp -s - "$work/expected" ||
    problem "the vector ends in: $(tail -n 3 "$work/vector" | tr '\n' ' ')"
[[ $(recorded argv.1)/$(recorded argv.2)/$(recorded argv.3) == "0/a/b c" ]] ||
    problem "the user's arguments are $(recorded argv.1)/$(recorded argv.2)/$(recorded argv.3)"
end

begin "windows $target: under Wine the status of JLI_Launch is the tool's status"
wine_launch JLI_DOUBLE_EXIT=3 -- "$wine_program" "$inst/bin/hello.exe" x
expect_status 3
[[ -s $work/record ]] || problem "the launcher library double recorded no call"
end

finish
