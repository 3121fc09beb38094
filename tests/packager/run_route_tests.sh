#!/usr/bin/env bash
# Tests of the packaging tool's routes to a runtime, on this machine's JDK 17 and JDK 25:
# which files it takes as the launcher, the platform of the launcher against the image's
# runtime, --jmods with a JDK's own jmods, and --runtime with the installed JDKs as the runtime
# images to copy, their tools really started. Every refusal leaves nothing behind.
#
# usage: run_route_tests.sh <launcher> <source-dir> <work-dir>
#
# The JDKs are found at run time (tests/lib/find_jdks.sh); the JDK 17 must have its jmods
# (Debian: openjdk-17-jdk-headless). Everything is written below <work-dir>, cleared first.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir>" launcher source_dir work -- "$@"
source_dir=$(realpath "$source_dir")
# shellcheck source=SCRIPTDIR/route_fixtures.sh
source "$here/route_fixtures.sh"

require_launcher
require_jdk 17 "the route tests" bin/java bin/javac bin/jar bin/jlink lib/libjli.so
jdk17=$jdk
require_jdk 25 "the route tests" bin/java bin/javac bin/jar bin/jlink lib/libjli.so
jdk25=$jdk
echo "JDK 17: $jdk17"
echo "JDK 25: $jdk25"

clear_work_dir "$work" .packager-route-tests-work || finish
work=$(realpath "$work")
mkdir -p "$work/out"
if ! build_route_fixtures "$jdk17" "$work"; then
    finish
fi
modules=$work/demo/modules

# A Windows ARM64 program and a Windows DLL that hold the launcher's text: what a file needs
# to pass for the Windows launcher without being run here.
pe_fixture "$work/arm64-launcher.exe" aa64 0022 "$launcher_text"
pe_fixture "$work/x64-launcher.exe" 8664 0022 "$launcher_text"
pe_fixture "$work/launcher-library.dll" 8664 2022 "$launcher_text"
printf 'not a program\n%s\n' "$launcher_text" >"$work/launcher.txt"
cp "$launcher" "$work/launcher.exe"
host=$(host_platform)

# expect_refused AREA ROW...: each row is "message part|JDK that runs the packager|launcher|
# arguments behind --output, --launcher and the modules, split at ';'"; each packaging fails
# with status 1, says the message and leaves nothing behind.
expect_refused() {
    local area=$1 row message runner file fields
    shift
    for row in "$@"; do
        IFS='|' read -r message runner file fields <<<"$row"
        IFS=';' read -r -a extra <<<"$fields"
        begin "$area: refused: ${message:0:110}"
        package "$runner" --output "$work/out/inst" --launcher "$file" --module-path "$modules" "${extra[@]}"
        expect_status 1
        expect_stderr_has "$message"
        expect_nothing_written
        end
    done
}

# ---- which files are the launcher ----------------------------------------------------------

# The rows of expect_refused.
launcher_refusals=(
    "the launcher /bin/ls is a program for $host but not the launcher of these installations: it does not start com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher|$jdk25|/bin/ls|--tool;hello"
    "the launcher $work/launcher.txt is not a program (neither an ELF, a PE nor a Mach-O executable)|$jdk25|$work/launcher.txt|--tool;hello"
    "the launcher $work/launcher-library.dll is a library for Windows x86-64 (PE), not a program|$jdk25|$work/launcher-library.dll|--tool;hello"
    "the launcher $work/launcher.exe is a launcher for $host, but its name ends in .exe|$jdk25|$work/launcher.exe|--tool;hello"
    "the launcher $work/launcher.exe is a launcher for $host, but its name ends in .exe|$jdk25|$work/launcher.exe|--layout;self-contained;--tool;hello"
    "the launcher $work/nowhere is not a file|$jdk25|$work/nowhere|--tool;hello"
)
expect_refused launcher "${launcher_refusals[@]}"

begin "launcher: a Windows launcher in the separate layout: the copies are bin/<tool>.exe, whatever the file's name"
cp "$work/x64-launcher.exe" "$work/windows-launcher"
package "$jdk25" --output "$work/out/win" --launcher "$work/windows-launcher" --module-path "$modules" \
    --tool hello --tool echo-args
expect_status 0
[[ $(ls "$work/out/win/bin" | tr '\n' ' ') == "echo-args.exe hello.exe " ]] ||
    problem "bin holds: $(ls "$work/out/win/bin" | tr '\n' ' ')"
cmp -s "$work/windows-launcher" "$work/out/win/bin/hello.exe" || problem "bin/hello.exe is not a copy of the launcher"
end
rm -rf "${work:?}/out" && mkdir "$work/out"

# ---- the platforms agree -------------------------------------------------------------------

# A self-contained image of a runtime and a small runtime image with java.base alone.
"$jdk17/bin/jlink" --add-modules java.base --output "$work/base-runtime" --no-header-files --no-man-pages \
    >"$work/jlink.log" 2>&1 || fail_now "a java.base runtime image with the JDK 17's jlink" "$(cat "$work/jlink.log")"

# The rows of expect_refused.
platform_refusals=(
    "the launcher $work/arm64-launcher.exe is for Windows ARM64, but the image's runtime is for $host (the runtime that runs launcher-package ($jdk25)): give the launcher built for $host, or --jmods or --runtime for Windows ARM64|$jdk25|$work/arm64-launcher.exe|--layout;self-contained;--tool;hello"
    "the launcher $work/x64-launcher.exe is for Windows x86-64, but the image's runtime is for $host (the jmods of $jdk17/jmods)|$jdk17|$work/x64-launcher.exe|--layout;self-contained;--jmods;$jdk17/jmods;--tool;hello"
    "the launcher $work/arm64-launcher.exe is for Windows ARM64, but the image's runtime is for $host (the runtime $jdk25)|$jdk25|$work/arm64-launcher.exe|--layout;self-contained;--runtime;$jdk25;--tool;hello"
)
expect_refused platform "${platform_refusals[@]}"

# ---- --jmods -------------------------------------------------------------------------------

jm=$work/out/jmods
begin "jmods: the JDK 17's own jmods link an image of this platform, with its default CDS archive, whose tools start"
if [[ ! -f $jdk17/jmods/java.base.jmod ]]; then
    problem "the JDK 17 $jdk17 has no jmods/java.base.jmod (Debian: openjdk-17-jdk-headless)"
else
    package "$jdk17" --output "$jm" --layout self-contained --jmods "$jdk17/jmods" --launcher "$launcher" \
        --module-path "$modules" --module-path "$work/fixture/modules" --tool hello --tool platform \
        --add-runtime-modules jdk.zipfs
    expect_status 0
    expect_stdout_has "made the self-contained installation $jm for $host with the tools hello (mode off), platform (mode off)"
    [[ -f $jm/lib/server/classes.jsa ]] || problem "the image has no lib/server/classes.jsa"
    grep -q '^MODULES=.*jdk\.zipfs' "$jm/release" || problem "the image lacks jdk.zipfs: $(grep MODULES "$jm/release")"
    launch PATH=/nonexistent -- "$jm/bin/platform" 5 one two
    expect_status 5
    expect_stdout_is "os.arch=$(host_arch)" "java.home=$jm" "java.version=$(release_value "$jdk17" JAVA_VERSION)" "args=one|two"
    launch JAVA_HOME=/nonexistent -- "$jm/bin/hello" Jmods
    expect_status 0
    expect_stdout_is "Hello, Jmods!"
fi
end

mkdir -p "$work/empty-dir" "$work/copied-jmods"
cp "$jdk17/jmods/java.base.jmod" "$work/copied-jmods/"
echo "not a jmod" >"$work/copied-jmods/broken.jmod"
# The rows of expect_refused.
jmods_refusals=(
    "the jmods of $jdk17/jmods are of Java 17.0.|$jdk25|$launcher|--layout;self-contained;--jmods;$jdk17/jmods;--tool;hello"
    "jlink links only the jmods of its own feature version; run launcher-package with a JDK 17|$jdk25|$launcher|--layout;self-contained;--jmods;$jdk17/jmods;--tool;hello"
    "the jmods directory $work/nowhere is not a directory|$jdk17|$launcher|--layout;self-contained;--jmods;$work/nowhere;--tool;hello"
    "the jmods directory $work/empty-dir has no java.base.jmod|$jdk17|$launcher|--layout;self-contained;--jmods;$work/empty-dir;--tool;hello"
    "$work/copied-jmods/broken.jmod is not a jmod file|$jdk17|$launcher|--layout;self-contained;--jmods;$work/copied-jmods;--tool;hello"
    "--jmods and --runtime name two runtimes for the image; give one of them|$jdk17|$launcher|--layout;self-contained;--jmods;$jdk17/jmods;--runtime;$jdk17;--tool;hello"
    "--add-runtime-modules and --jmods are for the self-contained layout|$jdk17|$launcher|--jmods;$jdk17/jmods;--tool;hello"
    # No jmods are read as modules any more: the modules resolve against them, a missing one is named.
    "the runtime has no module no.such.module (--add-runtime-modules)|$jdk17|$launcher|--layout;self-contained;--jmods;$jdk17/jmods;--tool;hello;--add-runtime-modules;no.such.module"
)
expect_refused jmods "${jmods_refusals[@]}"

# ---- --runtime -----------------------------------------------------------------------------

# runtime_copy_differences RUNTIME INSTALLATION: what diff finds between the two trees, links
# compared as links, but for the links of the runtime that the copy holds as what they name:
# a link out of the runtime is a copy of the file or directory it names (a problem when not),
# a link that names nothing is left out. The copy then differs only by the installation's own
# entries.
runtime_copy_differences() {
    local rt=$1 inst=$2 line name
    diff -rq --no-dereference "$rt" "$inst" 2>&1 | sed "s|$inst|INST|g; s|$rt|RUNTIME|g" | LC_ALL=C sort |
        while IFS= read -r line; do
            if [[ $line =~ ^File\ RUNTIME/(.*)\ is\ a\ symbolic\ link\ while\ file\ INST/(.*)\ is\ a\ (regular\ file|directory)$ &&
                ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]]; then
                name=${BASH_REMATCH[1]}
                diff -rq "$rt/$name" "$inst/$name" >/dev/null 2>&1 || echo "INST/$name is not a copy of what RUNTIME/$name names"
            elif [[ $line =~ ^Only\ in\ RUNTIME/?(.*):\ (.*)$ ]] &&
                name=${BASH_REMATCH[1]:+${BASH_REMATCH[1]}/}${BASH_REMATCH[2]} && [[ -L $rt/$name && ! -e $rt/$name ]]; then
                :
            else
                echo "$line"
            fi
        done
    # Every link the copy holds names something inside it.
    find "$inst" -type l | while IFS= read -r line; do
        [[ $(realpath -m "$line") == "$inst"/* ]] || echo "the link ${line#"$inst"/} leads out of the copy"
    done
}

for feature in 25 17; do
    rt=${jdk_home[$feature]}
    inst=$work/out/runtime-$feature
    begin "runtime: the JDK $feature copied, links out of it as what they name, the application in app/, its tools started on the copy"
    package "$jdk25" --output "$inst" --layout self-contained --runtime "$rt" --launcher "$launcher" \
        --module-path "$modules" --module-path "$work/fixture/modules" --java-option -Dshown=yes \
        --tool hello --tool platform --tool compile-java
    expect_status 0
    expect_stdout_has "made the self-contained installation $inst for $host with the tools hello (mode off), platform (mode off), compile-java (mode off)"
    runtime_copy_differences "$rt" "$inst" >"$work/differences"
    printf '%s\n' "Only in INST/bin: compile-java" "Only in INST/bin: hello" "Only in INST/bin: platform" \
        "Only in INST/conf: com.corvane.tools.launcher" "Only in INST: app" >"$work/expected"
    cmp -s "$work/differences" "$work/expected" ||
        problem "the copy differs from the runtime: $(diff "$work/expected" "$work/differences" | tr '\n' ' ')"
    (cd "$inst/app/modules" && sha256sum --quiet --check ../modules.hash) >/dev/null 2>&1 ||
        problem "app/modules.hash does not check out with sha256sum in app/modules"
    expect_file_is "$inst/conf/com.corvane.tools.launcher/platform.args" -Dshown=yes
    # No JAVA_HOME and no java on PATH: the tools find the runtime they are installed in.
    launch PATH=/nonexistent -- "$inst/bin/platform" 0 a "b c"
    expect_status 0
    expect_stdout_is "os.arch=$(host_arch)" "java.home=$inst" "java.version=$(release_value "$rt" JAVA_VERSION)" "args=a|b c"
    launch JAVA_HOME="$work/nowhere" -- "$inst/bin/hello" Runtime
    expect_status 0
    expect_stdout_is "Hello, Runtime!"
    end
done

begin "runtime: the first launch in mode auto trains the user's own cache, which later launches use"
inst=$work/out/runtime-17
launch -- "$inst/bin/hello" -L-aot=auto First
expect_status 0
expect_stdout_is "Hello, First!"
# The training follows the launch, in a process of its own, and speaks in its out.
[[ ! -s $work/stderr ]] || problem "the first launch printed: $(cat "$work/stderr")"
grep -qF "training run" "$work/home/.cache/com.corvane.tools.launcher"/*/out 2>/dev/null ||
    problem "the training after the first launch announced nothing in its out"
ls "$work/home/.cache/com.corvane.tools.launcher"/*/cds >/dev/null 2>&1 ||
    problem "no class-data archive in the user's cache after the first launch"
launch -- "$inst/bin/hello" -L-aot=auto Later
expect_status 0
expect_stdout_is "Hello, Later!"
[[ ! -s $work/stderr ]] || problem "the later launch printed: $(cat "$work/stderr")"
[[ ! -e $inst/lib/launcher-cache ]] || problem "the launch wrote into the installation"
end

# Runtime trees that are not what --runtime takes.
mkdir -p "$work/rt-no-libjava/lib" "$work/rt-bin-link/lib" "$work/rt-text-jli/lib"
cp "$jdk17/lib/libjli.so" "$work/rt-no-libjava/lib/"
cp -r "$work/base-runtime/." "$work/rt-bin-link/"
mv "$work/rt-bin-link/bin" "$work/rt-bin-link/real-bin"
ln -s real-bin "$work/rt-bin-link/bin"
echo "text" >"$work/rt-text-jli/lib/libjli.so"
# A link of a tool's name in the runtime's bin, to nothing: the copy must not go through it.
"$jdk17/bin/jlink" --add-modules jdk.compiler --output "$work/rt-tool-link" --no-header-files --no-man-pages \
    >"$work/jlink.log" 2>&1 || fail_now "a runtime image with jdk.compiler" "$(cat "$work/jlink.log")"
ln -s "$work/nowhere" "$work/rt-tool-link/bin/hello"
# A module compiled for a release later than the runtime's.
mkdir -p "$work/late/src/test.late"
echo 'module test.late { }' >"$work/late/src/test.late/module-info.java"
"$jdk25/bin/javac" --release 25 -d "$work/late/classes" --module-source-path "$work/late/src" --module test.late \
    >"$work/late.log" 2>&1 || fail_now "a module compiled for release 25" "$(cat "$work/late.log")"

# The rows of expect_refused.
runtime_refusals=(
    "--runtime is for the self-contained layout (--layout self-contained --runtime DIR)|$jdk25|$launcher|--runtime;$jdk25;--tool;hello"
    "the runtime $work/nowhere is not a directory|$jdk25|$launcher|--layout;self-contained;--runtime;$work/nowhere;--tool;hello"
    "the runtime $work/empty-dir is not a Java runtime image: it has no JDK launcher library (bin/jli.dll, lib/libjli.so or lib/libjli.dylib)|$jdk25|$launcher|--layout;self-contained;--runtime;$work/empty-dir;--tool;hello"
    "the JDK launcher library $work/rt-text-jli/lib/libjli.so of the runtime is not a library of a known format|$jdk25|$launcher|--layout;self-contained;--runtime;$work/rt-text-jli;--tool;hello"
    "the runtime $work/rt-no-libjava has no lib/libjava.so, by which the launcher knows the runtime image it is installed in|$jdk25|$launcher|--layout;self-contained;--runtime;$work/rt-no-libjava;--tool;hello"
    "the runtime $work/rt-no-libjava has no release|$jdk25|$launcher|--layout;self-contained;--runtime;$work/rt-no-libjava;--tool;hello"
    "the runtime $work/rt-no-libjava has no lib/modules|$jdk25|$launcher|--layout;self-contained;--runtime;$work/rt-no-libjava;--tool;hello"
    "the runtime's bin is not a directory of its own (a link or a file)|$jdk25|$launcher|--layout;self-contained;--runtime;$work/rt-bin-link;--tool;hello"
    "the tool hello would replace the runtime's own bin/hello|$jdk25|$launcher|--layout;self-contained;--runtime;$work/rt-tool-link;--tool;hello"
    "the runtime $work/out/runtime-17 is an installation already (it holds app/); give the runtime it was made from|$jdk25|$launcher|--layout;self-contained;--runtime;$work/out/runtime-17;--tool;hello"
    "lie one inside the other|$jdk25|$launcher|--layout;self-contained;--runtime;$work/out;--tool;hello"
    "cannot read the modules of the runtime $jdk25 (lib/modules, with its lib/jrt-fs.jar) on Java 17|$jdk17|$launcher|--layout;self-contained;--runtime;$jdk25;--tool;hello"
    "run launcher-package with a JDK of the runtime's feature version or a later one|$jdk17|$launcher|--layout;self-contained;--runtime;$jdk25;--tool;hello"
    "the modules do not resolve: Module java.compiler not found, required by com.corvane.tools.demo.compiler|$jdk25|$launcher|--layout;self-contained;--runtime;$work/base-runtime;--tool;compile-java"
    "the runtime has no module jdk.zipfs (--add-runtime-modules)|$jdk25|$launcher|--layout;self-contained;--runtime;$work/base-runtime;--tool;hello;--add-runtime-modules;jdk.zipfs"
    "the module test.late ($work/late/classes/test.late) is compiled for Java 25, and the runtime $jdk17 is Java 17; compile it with --release 17|$jdk25|$launcher|--layout;self-contained;--runtime;$jdk17;--module-path;$work/late/classes/test.late;--tool;hello"
    "--training-arg is not for --runtime|$jdk25|$launcher|--layout;self-contained;--runtime;$jdk25;--tool;hello;--training-arg;x"
)
expect_refused runtime "${runtime_refusals[@]}"

begin "runtime: the module compiled for release 25 is accepted with the JDK 25 as the runtime"
package "$jdk25" --output "$work/out/late" --layout self-contained --runtime "$jdk25" --launcher "$launcher" \
    --module-path "$modules" --module-path "$work/late/classes/test.late" --tool hello
expect_status 0
[[ -d $work/out/late/app/modules/test.late ]] || problem "app/modules has no test.late"
end

finish
