#!/usr/bin/env bash
# Tests of the packaging tool (launcher-package): every refusal leaves nothing behind and
# names what it refused; the separate-runtime and the self-contained layouts hold what they
# should and start their tools through the built launcher.
#
# usage: run_packager_tests.sh <launcher> <source-dir> <work-dir>
#
# The JDK is the one scripts/find-jdk.sh names (JAVA_HOME when it is a JDK, else the newest
# under /usr/lib/jvm). Everything is written below <work-dir>, which is cleared first.
set -uo pipefail

# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir>" launcher source_dir work -- "$@"
launcher=$(realpath "$launcher")

# A failed case shows the last run of the packaging tool or of an installed tool and what
# it printed.
on_failure() {
    print_last_run
}

if ! jdk=$("$source_dir/scripts/find-jdk.sh"); then
    echo "FAIL: a JDK for the packaging tool"
    failed=1
    finish
fi
echo "JDK: $jdk"

clear_work_dir "$work" .packager-tests-work || finish
mkdir -p "$work/out"
work=$(realpath "$work")
out=$work/stdout
err=$work/stderr

if ! "$source_dir/demo/build.sh" "$jdk" "$work/demo" >"$work/build.log" 2>&1; then
    echo "FAIL: the demo modules and the packaging tool build"
    sed 's/^/    /' "$work/build.log"
    failed=1
    finish
fi
modules=$work/demo/modules

# package ARG...: runs the packaging tool.
package() {
    run_packager "$jdk" "$work/demo/packager" "$@"
}

# launch [NAME=VALUE...] -- command...: runs an installed tool in a clean environment.
launch() {
    run_clean "$out" "$err" HOME="$work/home" PATH=/usr/bin:/bin -- "$@"
}

repeat_text() { # repeat_text CHAR COUNT
    local text
    printf -v text '%*s' "$2" ''
    printf '%s' "${text// /$1}"
}

# ---- the launcher module's own answers -----------------------------------------------------

# Fixture tools: two of one name, one that returns 256, one that throws; and, in a module of
# its own, a provider that cannot be created.
fixture=$work/fixture
mkdir -p "$fixture/src/test.tools/test/tools" "$fixture/src/test.broken/test/broken"
cat >"$fixture/src/test.tools/module-info.java" <<'JAVA'
module test.tools {
    requires com.corvane.tools.launcher;
    provides com.corvane.tools.launcher.Tool with test.tools.Twin1, test.tools.Twin2, test.tools.Big, test.tools.Thrower;
}
JAVA
for class in Twin1:twin Twin2:twin Big:big Thrower:thrower; do
    body='return 0;'
    [[ ${class%:*} != Big ]] || body='return 256;'
    [[ ${class%:*} != Thrower ]] || body='throw new java.io.IOException("disk on fire");'
    cat >"$fixture/src/test.tools/test/tools/${class%:*}.java" <<JAVA
package test.tools;
public final class ${class%:*} implements com.corvane.tools.launcher.Tool {
    public String name() { return "${class#*:}"; }
    public int run(String[] args) throws Exception { $body }
}
JAVA
done
cat >"$fixture/src/test.broken/module-info.java" <<'JAVA'
module test.broken {
    requires com.corvane.tools.launcher;
    provides com.corvane.tools.launcher.Tool with test.broken.Broken;
}
JAVA
cat >"$fixture/src/test.broken/test/broken/Broken.java" <<'JAVA'
package test.broken;
public final class Broken implements com.corvane.tools.launcher.Tool {
    public Broken() { throw new IllegalStateException("cannot start"); }
    public String name() { return "broken"; }
    public int run(String[] args) { return 0; }
}
JAVA
"$jdk/bin/javac" -d "$fixture/classes" --module-path "$modules/com.corvane.tools.launcher.jar" \
    --module-source-path "$fixture/src" --module test.tools,test.broken >"$work/fixture.log" 2>&1 ||
    { echo "FAIL: the fixture tools compile"; cat "$work/fixture.log"; failed=$((failed + 1)); }

# tool_launcher MODULE_DIR ARG...: runs ToolLauncher with the launcher module and one fixture module.
tool_launcher() {
    last_command="ToolLauncher $(printf '%q ' "$@")"
    "$jdk/bin/java" --module-path "$modules/com.corvane.tools.launcher.jar:$1" \
        -m com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher "${@:2}" \
        >"$work/stdout" 2>"$work/stderr" </dev/null
    status=$?
}

# Each row: fixture module | arguments | status | message part.
answers=(
    "test.tools||1|com.corvane.tools.launcher.ToolLauncher: no tool name given; available tools: big, thrower, twin"
    "test.tools|nosuch|1|nosuch: no such tool in this installation; available tools: big, thrower, twin"
    "test.tools|twin|1|twin: more than one tool of this name in this installation: test.tools.Twin"
    "test.tools|big|1|big: the tool returned exit status 256, outside 0 to 255"
    "test.tools|thrower|1|thrower: java.io.IOException: disk on fire"
    "test.broken|broken|1|broken: a tool of this installation cannot be created"
)
for row in "${answers[@]}"; do
    IFS='|' read -r module arg want message <<<"$row"
    begin "launcher module: ToolLauncher ${arg:-(no tool name)} with $module: status $want"
    if [[ -n $arg ]]; then
        tool_launcher "$fixture/classes/$module" "$arg"
    else
        tool_launcher "$fixture/classes/$module"
    fi
    expect_status "$want"
    expect_stderr_has "$message"
    end
done

begin "launcher module: a tool that throws gets its message, then its stack trace, and no uncaught exception"
tool_launcher "$fixture/classes/test.tools" thrower
expect_status 1
[[ $(head -n 1 "$work/stderr") == "thrower: java.io.IOException: disk on fire" ]] || problem "the message is not the first line"
expect_stderr_has "test.tools.Thrower.run(Thrower.java"
grep -q 'Exception in thread' "$work/stderr" && problem "the exception left main uncaught"
end

# ---- refusals ------------------------------------------------------------------------------

base=(--output "$work/out/inst" --launcher "$launcher" --module-path "$modules")

# A module that requires one that is not there: compiled against a stand-in that is then left out.
mkdir -p "$work/unresolved/src/needs.missing" "$work/unresolved/src/org.missing"
echo 'module org.missing {}' >"$work/unresolved/src/org.missing/module-info.java"
echo 'module needs.missing { requires org.missing; }' >"$work/unresolved/src/needs.missing/module-info.java"
"$jdk/bin/javac" -d "$work/unresolved/classes" --module-source-path "$work/unresolved/src" \
    --module needs.missing,org.missing >/dev/null 2>&1

many=()
for ((i = 0; i < 256; i++)); do
    # Options the VM accepts, so that a tool with all of them still starts.
    many+=(--java-option "--add-modules=java.base")
done
many_fields=$(IFS=';'; echo "${many[*]}")
# A property, since every module that --add-modules names must be there.
long_ok="-Dlong=$(repeat_text a $((4094 - 7)))"
long_bad="--add-modules=$(repeat_text a $((4095 - 14)))"
# 2041 two-byte characters: 4096 bytes, fewer than 4094 characters.
long_utf8="--add-modules=$(repeat_text é 2041)"

# Each row: expected status | message part | arguments behind the base ones, split at ';'.
refusals=(
    "1|invalid launcher runtime option \"--add-exports=a	b\"|--tool;hello;--java-option;--add-exports=a	b"
    "1|invalid launcher runtime option \"#comment\"|--tool;hello;--java-option;#comment"
    "1|invalid launcher runtime option \"-da:a.9b\"|--tool;hello;--java-option;-da:a.9b"
    "1|invalid launcher runtime option \"-esa:a\"|--tool;hello;--java-option;-esa:a"
    "1|a main argument without a main class: \"-Dcom.corvane.tools.launcher.main-arg=x\"|--tool;hello;--java-option;-Dcom.corvane.tools.launcher.main-arg=x"
    "1|invalid launcher runtime option \"-Dcom.corvane.tools.launcher.main-arg=-J-Xmx1g\"|--tool;hello;--java-option;-Dcom.corvane.tools.launcher.main-arg=-J-Xmx1g"
    "1|invalid launcher runtime option \"-D=value\"|--tool;hello;--java-option;-D=value"
    "1|tool hello: an empty launcher runtime option|--tool;hello;--java-option;"
    "1|tool hello: invalid launcher runtime option \"-esa:x\"|--java-option;-esa:x;--tool;hello;--tool;echo-args"
    "1|invalid AOT mode \"-L-aot=Auto\"|--tool;hello;--aot-mode;Auto"
    "1|invalid AOT mode \"-L-aot=\"|--tool;hello;--aot-mode;"
    "1|invalid AOT mode \"-L-aot=bad\"|--tool;hello;--java-option;-L-aot=bad"
    "1|more than one AOT mode: \"-L-aot=auto\"|--tool;hello;--aot-mode;off;--java-option;-L-aot=auto"
    "1|invalid AOT mode \"-L-aot=bad\"|--tool;hello;--aot-mode;off;--java-option;-L-aot=bad"
    "1|longer than 4094 bytes|--tool;hello;--java-option;$long_bad"
    "1|longer than 4094 bytes|--tool;hello;--java-option;$long_utf8"
    "1|tool hello: more than 256 launcher runtime options|--tool;hello;$many_fields;--java-option;--add-modules=one-more"
    "1|tool hello: more than 256 launcher runtime options|--tool;hello;$many_fields;--java-option;-L-aot=auto"
    "1|an empty tool name|--tool;"
    "1|the tool name \"a/b\" holds a character|--tool;a/b"
    "1|the tool name \"a\\b\" holds a character|--tool;a\\b"
    "1|the tool name \"a:b\" holds a character|--tool;a:b"
    "1|the tool name .. is not a file name|--tool;.."
    "1|the tool name hello.EXE ends in .exe|--tool;hello.EXE"
    "1|the tool hello is given twice|--tool;hello;--tool;hello"
    "1|the tools hello and Hello differ only in letter case|--tool;hello;--tool;Hello"
    "1|tool helo: no Tool provider of the modules has the name helo; their names are: compile-java, echo-args, exit-with, hello, vm-info|--tool;hello;--tool;helo"
    "1|tool java: no Tool provider of the modules has the name java|--layout;self-contained;--tool;java"
    "1|--add-runtime-modules and --jmods are for the self-contained layout|--tool;hello;--add-runtime-modules;jdk.compiler"
    "1|the runtime has no module no.such.module|--layout;self-contained;--add-runtime-modules;no.such.module;--tool;hello"
    "1|module path entry not found: $work/nowhere|--tool;hello;--module-path;$work/nowhere"
    "1|the module com.corvane.tools.demo is given twice|--tool;hello;--module-path;$modules/com.corvane.tools.demo.jar"
    "1|the modules do not resolve|--tool;hello;--module-path;$work/unresolved/classes/needs.missing"
    "1|the launcher $work/no-launcher is not a file|--tool;hello;--launcher;$work/no-launcher"
    "2|unknown option: --frobnicate|--tool;hello;--frobnicate"
    "2|--java-option needs a value|--tool;hello;--java-option"
    "2|unknown layout: flat|--layout;flat;--tool;hello"
    "2|--aot-mode given twice for the tool hello|--tool;hello;--aot-mode;auto;--aot-mode;off"
    "2|no --tool given|--aot-mode;auto"
    "2|--main-arg x is given before --main-class of the tool hello|--tool;hello;--main-arg;x"
    "2|--main-arg x is given before --main-class and the first --tool|--main-arg;x;--tool;hello"
    "2|--training-status given twice for the tool hello|--tool;hello;--training-status;1;--training-status;2"
    "2|--training-status x: expected an exit status from 0 to 255|--tool;hello;--training-status;x"
    "2|--allow-missing-classes takes no value|--tool;hello;--allow-missing-classes=yes"
)
# The shared table of arguments-file lines (tests/lib/arguments_file_lines.txt), which the
# launcher's unit tests read too: each refused line as one --java-option is refused with the
# same words; the accepted ones, all given at once, are written in their order.
accepted_lines=()
while IFS= read -r case_row; do
    [[ -z $case_row || $case_row == \#* ]] && continue
    verdict=${case_row%%|*}
    case_rest=${case_row#*|}
    case_message=${case_rest##*|}
    printf -v case_line '%b' "${case_rest%|*}"
    if [[ $verdict == accept ]]; then
        accepted_lines+=("$case_line")
    else
        refusals+=("1|$case_message \"$case_line\"|--tool;hello;--java-option;$case_line")
    fi
done <"$source_dir/tests/lib/arguments_file_lines.txt"
begin "the shared table's accepted lines are written as they were given, in their order"
accepted_options=()
for line in "${accepted_lines[@]}"; do
    accepted_options+=(--java-option "$line")
done
package "${base[@]}" --tool hello "${accepted_options[@]}"
expect_status 0
printf '%s\n' "${accepted_lines[@]}" >"$work/accepted.args"
written="$work/out/inst/conf/com.corvane.tools.launcher/hello.args"
cmp -s "$work/accepted.args" "$written" ||
    problem "hello.args differs: $(diff "$work/accepted.args" "$written" | head -5 | tr '\n' ' ')"
rm -rf "$work/out/inst"
end

for row in "${refusals[@]}"; do
    want_status=${row%%|*}
    rest=${row#*|}
    message=${rest%%|*}
    IFS=';' read -r -a extra <<<"${rest#*|}"
    # read drops a trailing empty field; the rows that end in ';' mean an empty last value.
    [[ ${rest: -1} != ';' ]] || extra+=("")
    begin "refused with status $want_status: ${message:0:100}"
    package "${base[@]}" "${extra[@]}"
    expect_status "$want_status"
    expect_stderr_has "$message"
    expect_nothing_written
    end
done

begin "refused: a module path without a tool provider"
package --output "$work/out/inst" --launcher "$launcher" --module-path "$modules/com.corvane.tools.launcher.jar" --tool hello
expect_status 1
expect_stderr_has "no module provides com.corvane.tools.launcher.Tool"
expect_nothing_written
end

# The names are asked of the providers, as the launcher asks them; one that cannot be created
# leaves them unknown, which is no ground for a refusal.
begin "tool names: a provider that cannot be created leaves the names unchecked, with a note"
package --output "$work/out/broken" --launcher "$launcher" --module-path "$modules" \
    --module-path "$fixture/classes/test.broken" --tool hello --tool nosuch
expect_status 0
expect_stderr_has "note: tool nosuch: cannot tell whether a Tool provider has this name, since a provider cannot be created: test.broken.Broken: "
expect_stderr_has "cannot start"
rm -rf "$work/out/broken"
end

begin "refused: an output directory that is not empty, which is left as it was"
mkdir -p "$work/out/full"
echo keep >"$work/out/full/file"
package --output "$work/out/full" --launcher "$launcher" --module-path "$modules" --tool hello
expect_status 1
expect_stderr_has "the output $work/out/full exists and is not empty"
[[ $(ls -A "$work/out") == full && $(cat "$work/out/full/file") == keep ]] || problem "the output's parent changed"
end
rm -rf "$work/out/full"

# ---- the separate-runtime layout -----------------------------------------------------------

begin "separate layout: --help prints the usage, with the main methods that the target java accepts"
package --help
expect_status 0
grep -q '^Usage: launcher-package' "$work/stdout" || problem "no usage text"
grep -q 'up to Java 24 a public static void' "$work/stdout" && grep -q 'from Java 25 also a' "$work/stdout" ||
    problem "the help does not say which main methods java accepts"
end

# An exploded module directory beside the jars: the demo module unpacked.
mkdir -p "$work/exploded/com.corvane.tools.demo"
(cd "$work/exploded/com.corvane.tools.demo" && "$jdk/bin/jar" --extract --file "$modules/com.corvane.tools.demo.jar")
rm -rf "$work/exploded/com.corvane.tools.demo/META-INF"

sep=$work/out/sep
begin "separate layout: bin copies, app/modules, app/modules.hash and one arguments file per tool"
package --output "$sep" --launcher "$launcher" \
    --module-path "$work/exploded/com.corvane.tools.demo" --module-path "$modules/com.corvane.tools.demo.compiler.jar" \
    --java-option --enable-preview \
    --tool hello --aot-mode auto \
    --tool vm-info --java-option=--add-opens=java.base/java.lang=com.corvane.tools.demo \
    --tool compile-java "${many[@]:0:508}" --aot-mode=create
expect_status 0
(cd "$sep" && find . -type f -o -type d | LC_ALL=C sort | grep -v '^\./app/modules/com.corvane.tools.demo/com\(/\|$\)') >"$work/listing"
cat >"$work/expected" <<LIST
.
./app
./app/modules
./app/modules.hash
./app/modules/com.corvane.tools.demo
./app/modules/com.corvane.tools.demo.compiler.jar
./app/modules/com.corvane.tools.demo/module-info.class
./app/modules/com.corvane.tools.launcher.jar
./bin
./bin/compile-java
./bin/hello
./bin/vm-info
./conf
./conf/com.corvane.tools.launcher
./conf/com.corvane.tools.launcher/compile-java.args
./conf/com.corvane.tools.launcher/hello.args
./conf/com.corvane.tools.launcher/vm-info.args
LIST
cmp -s "$work/listing" "$work/expected" || problem "the layout differs: $(diff "$work/expected" "$work/listing" | tr '\n' ' ')"
for tool in hello vm-info compile-java; do
    cmp -s "$launcher" "$sep/bin/$tool" && [[ -x $sep/bin/$tool ]] || problem "bin/$tool is not an executable copy of the launcher"
done
expect_file_is "$sep/conf/com.corvane.tools.launcher/hello.args" -L-aot=auto --enable-preview
# A Tool given no mode gets no mode line: the launcher's off.
expect_file_is "$sep/conf/com.corvane.tools.launcher/vm-info.args" --enable-preview \
    --add-opens=java.base/java.lang=com.corvane.tools.demo
grep -qx "launcher-package: made the separate-runtime installation $sep with the tools hello (mode auto), vm-info (mode off), compile-java (mode create)" "$work/stdout" ||
    problem "the summary does not name each tool's mode: $(tail -n 1 "$work/stdout")"
[[ $(head -n 1 "$sep/conf/com.corvane.tools.launcher/compile-java.args") == -L-aot=create &&
   $(wc -l <"$sep/conf/com.corvane.tools.launcher/compile-java.args") -eq 256 ]] ||
    problem "compile-java.args does not hold its mode line first and 255 options"
(cd "$sep/app/modules" && sha256sum --quiet --check ../modules.hash) >/dev/null 2>&1 ||
    problem "app/modules.hash does not check out with sha256sum in app/modules"
[[ $(wc -l <"$sep/app/modules.hash") -eq $(cd "$sep/app/modules" && find . -type f | wc -l) ]] ||
    problem "app/modules.hash does not list every file under app/modules"
mkdir "$work/umask-probe"
[[ $(stat -c %a "$sep") == $(stat -c %a "$work/umask-probe") ]] ||
    problem "the installation directory has mode $(stat -c %a "$sep"), not that of a new directory"
cut -d ' ' -f 3 "$sep/app/modules.hash" >"$work/names"
LC_ALL=C sort -c "$work/names" 2>/dev/null || problem "app/modules.hash is not in the order of the paths"
end

begin "separate layout: the tools start on the JDK through JAVA_HOME with the options of their files"
launch JAVA_HOME="$jdk" -- "$sep/bin/hello" Alice
expect_status 0
expect_stdout_is "Hello, Alice!"
launch JAVA_HOME="$jdk" -- "$sep/bin/vm-info"
expect_status 0
grep -qx 'preview=enabled' "$work/stdout" && grep -qx 'java.lang=open' "$work/stdout" ||
    problem "vm-info did not see the options of its arguments file"
end

# The options of start scripts that the launcher takes: written as given, and the VM starts with them.
script_options=(-Xms16m -Xss2m -ea -da:com.corvane.tools.demo... -ea:com.corvane.tools.demo.Hello -esa -dsa
    -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -XX:MaxRAMPercentage=50 -XX:InitialRAMPercentage=1.5)
begin "separate layout: the initial heap, assertions and the VM flags of start scripts"
script_args=()
for option in "${script_options[@]}"; do script_args+=(--java-option "$option"); done
package --output "$work/out/script" --launcher "$launcher" --module-path "$modules" --tool hello "${script_args[@]}"
expect_status 0
expect_file_is "$work/out/script/conf/com.corvane.tools.launcher/hello.args" "${script_options[@]}"
launch JAVA_HOME="$jdk" -- "$work/out/script/bin/hello" Alice
expect_status 0
expect_stdout_is "Hello, Alice!"
end
for collector in -XX:+UseParallelGC -XX:+UseG1GC -XX:+UseZGC; do
    begin "separate layout: the collector $collector starts the tool"
    package --output "$work/out/gc" --launcher "$launcher" --module-path "$modules" --tool hello --java-option "$collector"
    expect_status 0
    launch JAVA_HOME="$jdk" -- "$work/out/gc/bin/hello" Bob
    expect_status 0
    expect_stdout_is "Hello, Bob!"
    end
    rm -rf "$work/out/gc"
done

begin "separate layout: an option of 4094 bytes is accepted, and 256 options with a mode line"
package --output "$work/out/limits" --launcher "$launcher" --module-path "$modules" \
    --tool hello --java-option "$long_ok" --tool echo-args --aot-mode off "${many[@]}"
expect_status 0
[[ $(wc -L <"$work/out/limits/conf/com.corvane.tools.launcher/hello.args") -eq 4094 ]] || problem "the long line was not written whole"
[[ $(wc -l <"$work/out/limits/conf/com.corvane.tools.launcher/echo-args.args") -eq 257 ]] || problem "echo-args.args lacks lines"
launch JAVA_HOME="$jdk" -- "$work/out/limits/bin/echo-args" x
expect_status 0
end

begin "separate layout: the same modules give the same app/modules.hash, a changed module another"
package --output "$work/out/same" --launcher "$launcher" \
    --module-path "$work/exploded/com.corvane.tools.demo" --module-path "$modules/com.corvane.tools.demo.compiler.jar" \
    --tool hello
expect_status 0
cmp -s "$sep/app/modules.hash" "$work/out/same/app/modules.hash" || problem "the hash differs for the same modules"
echo changed >>"$work/exploded/com.corvane.tools.demo/module-info.class.note"
package --output "$work/out/changed" --launcher "$launcher" \
    --module-path "$work/exploded/com.corvane.tools.demo" --module-path "$modules/com.corvane.tools.demo.compiler.jar" \
    --tool hello
expect_status 0
cmp -s "$sep/app/modules.hash" "$work/out/changed/app/modules.hash" && problem "an added file did not change the hash"
grep -q '  com.corvane.tools.demo/module-info.class.note$' "$work/out/changed/app/modules.hash" || problem "the added file is not listed"
rm "$work/exploded/com.corvane.tools.demo/module-info.class.note"
end

# The copies of a Windows launcher (bin/<tool>.exe) are tested with the routes (run_route_tests.sh).
begin "separate layout: an existing empty output is used"
mkdir -p "$work/out/win"
package --output "$work/out/win" --launcher "$launcher" --module-path "$modules" --tool hello --tool echo-args
expect_status 0
[[ $(ls "$work/out/win/bin" | tr '\n' ' ') == "echo-args hello " ]] || problem "bin holds: $(ls "$work/out/win/bin" | tr '\n' ' ')"
[[ -f $work/out/win/conf/com.corvane.tools.launcher/hello.args ]] || problem "no hello.args"
end

# In mode auto its first launch runs it in a hidden training run with the same arguments
# first: that run lays its installation out in a temporary directory of its own, so that the
# user's run finds the output empty and makes it.
begin "separate layout: the packaging tool installed as a tool of its own makes an installation through the launcher, in mode auto"
package --output "$work/out/packager" --launcher "$launcher" --module-path "$work/demo/packager" --tool launcher-package \
    --aot-mode auto
expect_status 0
launch JAVA_HOME="$jdk" -- "$work/out/packager/bin/launcher-package" --output "$work/out/by-launcher" \
    --launcher "$launcher" --module-path "$modules" --tool hello
expect_status 0
[[ -x $work/out/by-launcher/bin/hello && -f $work/out/by-launcher/app/modules.hash ]] ||
    problem "the installed packaging tool made no installation"
end

# ---- the self-contained layout -------------------------------------------------------------

img=$work/out/image
begin "self-contained layout: a runtime image with the modules, the launcher copies in its bin and the arguments files"
package --output "$img" --layout self-contained --add-runtime-modules jdk.compiler --launcher "$launcher" \
    --module-path "$modules" --tool hello --tool compile-java --aot-mode auto
expect_status 0
for entry in release lib/modules bin/java bin/hello bin/compile-java \
        conf/com.corvane.tools.launcher/hello.args conf/com.corvane.tools.launcher/compile-java.args; do
    [[ -e $img/$entry ]] || problem "the image has no $entry"
done
[[ ! -e $img/app ]] || problem "the image has an app directory"
grep -q '^COM_CORVANE_TOOLS_LAUNCHER_MODULES_HASH=[0-9a-f]\{64\}$' "$img/release" || problem "the release file carries no modules hash"
"$img/bin/java" --list-modules >"$work/image-modules"
for module in com.corvane.tools.launcher com.corvane.tools.demo com.corvane.tools.demo.compiler jdk.compiler; do
    grep -q "^$module" "$work/image-modules" || problem "the image lacks the module $module"
done
expect_file_is "$img/conf/com.corvane.tools.launcher/compile-java.args" -L-aot=auto
end

begin "self-contained layout: the tools start on the image's own runtime, with no JAVA_HOME and no java on PATH"
launch PATH="$work/nowhere" -- "$img/bin/hello" Bob
expect_status 0
expect_stdout_is "Hello, Bob!"
launch PATH="$work/nowhere" -- "$img/bin/compile-java"
expect_status 0
grep -q '^compiled the built-in Inventory.java in memory:' "$work/stdout" || problem "compile-java did not compile"
end

# ---- class-path applications ---------------------------------------------------------------

# Fixture: app.jar with a main class and a manifest Class-Path that names a jar beside it
# (relative), one elsewhere (absolute), and one that does not exist; a directory of
# resources; a named module that nothing requires; jars whose names give no module name;
# main classes the launcher cannot reach: one that is not public, and in a module, one in a
# package it does not export and one in a package it exports to the launcher module alone.
cpf=$work/cp-fixture
mkdir -p "$cpf/src/app" "$cpf/src/dep" "$cpf/src/extra" "$cpf/lib" "$cpf/elsewhere" "$cpf/res" \
    "$cpf/bad" "$cpf/unused-src/test.unused/test/unused" "$cpf/other-lib" \
    "$cpf/hidden-src/test.hidden/test/hidden/inner" "$cpf/hidden-src/test.hidden/test/hidden/friend" \
    "$cpf/hidden-src/test.provider/test/provider"
cat >"$cpf/src/app/Main.java" <<'JAVA'
package app;
public final class Main {
    public static void main(String[] args) throws Exception {
        String what = args.length > 0 ? args[0] : "";
        switch (what) {
            case "exit" -> System.exit(Integer.parseInt(args[1]));
            case "throw" -> throw new IllegalStateException("boom");
            case "class-path" -> {
                // What java -cp gives, and a tool that finds its files by splitting it.
                String classPath = System.getProperty("java.class.path");
                System.out.println("cp=" + classPath);
                for (String entry : classPath.split(java.io.File.pathSeparator)) {
                    try (var jar = new java.util.jar.JarFile(entry)) {
                        if (jar.getEntry("greeting.txt") != null) {
                            System.out.println("greeting in " + new java.io.File(entry).getName());
                        }
                    }
                }
            }
            case "thread" -> {
                Thread late = new Thread(() -> {
                    try { Thread.sleep(300); } catch (InterruptedException e) { return; }
                    System.out.println("late thread done");
                });
                late.start();
                System.out.println("main returns");
            }
            default -> {
                System.out.println("args=" + String.join("|", args));
                System.out.println("loader=" + (Main.class.getClassLoader() == ClassLoader.getSystemClassLoader()
                        ? "system" : String.valueOf(Main.class.getClassLoader())));
                System.out.println("dep=" + dep.Dep.text() + " extra=" + extra.Extra.text());
                try (var in = Main.class.getResourceAsStream("/greeting.txt")) {
                    System.out.println("resource=" + new String(in.readAllBytes()).strip());
                }
                System.out.println("sql=" + java.sql.Types.class.getModule().getName());
            }
        }
    }
}
JAVA
echo 'package dep; public final class Dep { public static String text() { return "dep"; } }' >"$cpf/src/dep/Dep.java"
echo 'package extra; public final class Extra { public static String text() { return "extra"; } }' >"$cpf/src/extra/Extra.java"
# No java starts a main method that returns a value.
echo 'package app; public final class NoMain { public static int main(String[] args) { return 0; } }' >"$cpf/src/app/NoMain.java"
cat >"$cpf/src/app/BadInit.java" <<'JAVA'
package app;
public final class BadInit {
    static final int VALUE = Integer.parseInt("not a number");
    public static void main(String[] args) { System.out.println("ran " + VALUE); }
}
JAVA
echo 'package app; final class Hidden { public static void main(String[] args) { System.out.println("hidden ran"); } }' >"$cpf/src/app/Hidden.java"
echo 'module test.hidden { exports test.hidden.friend to com.corvane.tools.launcher; }' \
    >"$cpf/hidden-src/test.hidden/module-info.java"
for pkg in inner friend; do
    echo "package test.hidden.$pkg; public final class Main { public static void main(String[] args) { System.out.println(\"$pkg ran in \" + Main.class.getModule().getName()); } }" \
        >"$cpf/hidden-src/test.hidden/test/hidden/$pkg/Main.java"
done
# A module that a launch with the launcher module as its root resolves by binding alone.
echo 'module test.provider { requires com.corvane.tools.launcher; provides com.corvane.tools.launcher.Tool with test.provider.Main; }' \
    >"$cpf/hidden-src/test.provider/module-info.java"
cat >"$cpf/hidden-src/test.provider/test/provider/Main.java" <<'JAVA'
package test.provider;
public final class Main implements com.corvane.tools.launcher.Tool {
    public String name() { return "provided"; }
    public int run(String[] args) { return 0; }
    public static void main(String[] args) { System.out.println("provider ran in " + Main.class.getModule().getName()); }
}
JAVA
echo 'hello from a directory' >"$cpf/res/greeting.txt"
printf 'Class-Path: dep.jar %s gone.jar\n' "$cpf/elsewhere/extra.jar" >"$cpf/manifest.txt"
echo 'module test.unused { }' >"$cpf/unused-src/test.unused/module-info.java"
echo 'package test.unused; public final class Unused { }' >"$cpf/unused-src/test.unused/test/unused/Unused.java"
{
    "$jdk/bin/javac" -d "$cpf/classes" "$cpf/src/dep/Dep.java" "$cpf/src/extra/Extra.java" \
        "$cpf/src/app/Main.java" "$cpf/src/app/NoMain.java" "$cpf/src/app/BadInit.java" "$cpf/src/app/Hidden.java" &&
    "$jdk/bin/jar" --create --file "$cpf/lib/app.jar" --manifest "$cpf/manifest.txt" -C "$cpf/classes" app &&
    "$jdk/bin/jar" --create --file "$cpf/lib/dep.jar" -C "$cpf/classes" dep &&
    "$jdk/bin/jar" --create --file "$cpf/elsewhere/extra.jar" -C "$cpf/classes" extra &&
    "$jdk/bin/jar" --create --file "$cpf/other-lib/dep.jar" -C "$cpf/classes" extra &&
    "$jdk/bin/jar" --create --file "$cpf/bad/foo_2.13-1.0.jar" -C "$cpf/classes" dep &&
    "$jdk/bin/jar" --create --file "$cpf/bad/bar_2.12-1.0.jar" -C "$cpf/classes" extra &&
    "$jdk/bin/javac" -d "$cpf/unused" --module-source-path "$cpf/unused-src" --module test.unused &&
    "$jdk/bin/javac" -d "$cpf/hidden" --module-path "$modules/com.corvane.tools.launcher.jar" \
        --module-source-path "$cpf/hidden-src" --module test.hidden,test.provider
} >"$work/cp-fixture.log" 2>&1 || { echo "FAIL: the class-path fixture builds"; cat "$work/cp-fixture.log"; failed=$((failed + 1)); }

cpo=$work/out/cp
begin "class path: jars, manifest Class-Path entries and a resource directory are installed under app/classpath"
package --output "$cpo" --launcher "$launcher" --module-path "$modules" --module-path "$cpf/unused" \
    --class-path "$cpf/lib/app.jar:$cpf/res" --tool app --main-class app.Main --tool hello \
    --tool badinit --main-class app.BadInit
expect_status 0
(cd "$cpo/app" && find classpath classpath.list | LC_ALL=C sort) >"$work/listing"
printf '%s\n' classpath classpath.list classpath/app.jar classpath/dep.jar classpath/extra.jar classpath/res.jar >"$work/expected"
cmp -s "$work/listing" "$work/expected" || problem "app holds: $(tr '\n' ' ' <"$work/listing")"
# The class path's order: each jar, then what its manifest names, then the next entry.
expect_file_is "$cpo/app/classpath.list" app.jar dep.jar extra.jar res.jar
expect_stderr_has "note: the manifest Class-Path of $cpf/lib/app.jar names gone.jar"
# java -cp resolves every runtime module that exports an API (java.sql) by itself, and a
# module that the class path does not use (test.unused) is none of the main class's: the
# main-class tool's file names no module, so that its vector is -cp and its class. A tool that
# the launcher module starts resolves from that module and gets both. A main-class tool given
# no mode gets auto: its first launch is its only run.
expect_file_is "$cpo/conf/com.corvane.tools.launcher/app.args" -L-aot=auto -Dcom.corvane.tools.launcher.main-class=app.Main
expect_file_is "$cpo/conf/com.corvane.tools.launcher/hello.args" --add-modules=java.sql,test.unused
(cd "$cpo/app/modules" && sha256sum --quiet --check ../modules.hash) >/dev/null 2>&1 ||
    problem "app/modules.hash does not check out with sha256sum in app/modules"
grep -q '  \.\./classpath/extra\.jar$' "$cpo/app/modules.hash" && grep -q '  \.\./classpath\.list$' "$cpo/app/modules.hash" ||
    problem "app/modules.hash does not cover the class path"
end

begin "class path: the main class runs as java -cp would, from the system class loader, beside a module tool"
launch JAVA_HOME="$jdk" -- "$cpo/bin/app" a "b c" ""
expect_status 0
expect_stdout_is "args=a|b c|" "loader=system" "dep=dep extra=extra" "resource=hello from a directory" "sql=java.sql"
# java.class.path is what java -cp gives for the installed jars, and a tool that splits it
# finds its files.
installed=$(cd "$cpo" && pwd -P)/app/classpath
launch JAVA_HOME="$jdk" -- "$cpo/bin/app" class-path
expect_status 0
expect_stdout_is "cp=$installed/app.jar:$installed/dep.jar:$installed/extra.jar:$installed/res.jar" "greeting in res.jar"
launch JAVA_HOME="$jdk" -- "$cpo/bin/hello" Carol
expect_status 0
expect_stdout_is "Hello, Carol!"
end

begin "class path: System.exit gives the status, a main that returns waits for its threads, an exception gives 1 and its trace"
launch JAVA_HOME="$jdk" -- "$cpo/bin/app" exit 7
expect_status 7
launch JAVA_HOME="$jdk" -- "$cpo/bin/app" thread
expect_status 0
expect_stdout_is "main returns" "late thread done"
launch JAVA_HOME="$jdk" -- "$cpo/bin/app" throw
expect_status 1
expect_stderr_has 'Exception in thread "main" java.lang.IllegalStateException: boom'
expect_stderr_has "at app.Main.main("
# A static initialiser that throws is the tool's own failure, reported as java reports it.
launch JAVA_HOME="$jdk" -- "$cpo/bin/badinit"
expect_status 1
expect_stderr_has 'Exception in thread "main" java.lang.ExceptionInInitializerError'
expect_stderr_has 'Caused by: java.lang.NumberFormatException: For input string: "not a number"'
grep -q 'cannot start the main class' "$work/stderr" && problem "the initialiser's failure was taken for a launch problem"
end

begin "class path: the same files give the same hash; a changed class-path jar gives another"
package --output "$work/out/cp-same" --launcher "$launcher" --module-path "$modules" --module-path "$cpf/unused" \
    --class-path "$cpf/lib/app.jar:$cpf/res" --tool app --main-class app.Main --tool hello
expect_status 0
cmp -s "$cpo/app/modules.hash" "$work/out/cp-same/app/modules.hash" || problem "the hash differs for the same files"
cp "$cpf/elsewhere/extra.jar" "$work/extra.jar.keep"
"$jdk/bin/jar" --update --file "$cpf/elsewhere/extra.jar" -C "$cpf/classes" dep
package --output "$work/out/cp-changed" --launcher "$launcher" --module-path "$modules" --module-path "$cpf/unused" \
    --class-path "$cpf/lib/app.jar:$cpf/res" --tool app --main-class app.Main --tool hello
expect_status 0
cmp -s "$cpo/app/modules.hash" "$work/out/cp-changed/app/modules.hash" && problem "a changed jar did not change the hash"
mv "$work/extra.jar.keep" "$cpf/elsewhere/extra.jar"
end

begin "class path: a directory of jars, the class path alone, and a self-contained image with a class path"
package --output "$work/out/cp-dir" --launcher "$launcher" --class-path "$cpf/lib:$cpf/res" --tool app --main-class app.Main
expect_status 0
launch JAVA_HOME="$jdk" -- "$work/out/cp-dir/bin/app" x
expect_status 0
grep -qx 'dep=dep extra=extra' "$work/stdout" || problem "the directory's jars did not run"
package --output "$work/out/cp-image" --layout self-contained --launcher "$launcher" \
    --class-path "$cpf/lib/app.jar:$cpf/res" --tool app --main-class app.Main
expect_status 0
launch PATH="$work/nowhere" -- "$work/out/cp-image/bin/app" y
expect_status 0
expect_stdout_is "args=y" "loader=system" "dep=dep extra=extra" "resource=hello from a directory" "sql=java.sql"
[[ -f $work/out/cp-image/app/classpath.list && ! -e $work/out/cp-image/app/modules.hash ]] ||
    problem "the image does not hold app/classpath.list alone"
end

begin "class path: a main class's fixed arguments come before the user's, in order"
package --output "$work/out/cp-args" --launcher "$launcher" --class-path "$cpf/lib/app.jar:$cpf/res" \
    --tool app --main-class app.Main --java-option -Dcom.corvane.tools.launcher.main-arg=first \
    --java-option -Dcom.corvane.tools.launcher.main-arg=--second=2
expect_status 0
launch JAVA_HOME="$jdk" -- "$work/out/cp-args/bin/app" x "y z"
expect_status 0
grep -qx 'args=first|--second=2|x|y z' "$work/stdout" || problem "the tool saw: $(head -n 1 "$work/stdout")"
end

# A copy under a name that no tool has, in an image whose arguments files are optional: the
# answer lists the main-class tools as well as the providers.
begin "class path: a name that no tool has lists every tool, main-class tools included"
package --output "$work/out/cp-both" --layout self-contained --launcher "$launcher" --module-path "$modules" \
    --class-path "$cpf/lib/app.jar:$cpf/res" --tool app --main-class app.Main --tool hello
expect_status 0
mkdir -p "$work/out/links"
ln -s "$work/out/cp-both/bin/app" "$work/out/links/js"
launch PATH="$work/nowhere" -- "$work/out/links/js"
expect_status 1
expect_stderr_has "js: no such tool in this installation; available tools: app, "
expect_stderr_has ", hello"
rm -rf "$work/out/links"
end

begin "class path: a class that is not public, and a class in a package its module does not export, start as java -cp starts them"
package --output "$work/out/cp-access" --launcher "$launcher" --module-path "$cpf/hidden" \
    --class-path "$cpf/lib/app.jar:$cpf/lib/dep.jar:$cpf/elsewhere/extra.jar" --tool hidden --main-class app.Hidden \
    --tool inner --main-class test.hidden.inner.Main --tool provider --main-class test.provider.Main --tool provided
expect_status 0
# Without -m only a root resolves a module of the module path: the main-class tools add the
# modules of their main classes, test.hidden and test.provider (which binding resolves for a
# Tool); the Tool tool adds test.hidden, which nothing requires, and java.sql for the class path.
expect_file_is "$work/out/cp-access/conf/com.corvane.tools.launcher/hidden.args" \
    -L-aot=auto -Dcom.corvane.tools.launcher.main-class=app.Hidden --add-modules=test.hidden,test.provider
expect_file_is "$work/out/cp-access/conf/com.corvane.tools.launcher/provided.args" --add-modules=java.sql,test.hidden
launch JAVA_HOME="$jdk" -- "$work/out/cp-access/bin/hidden"
expect_status 0
expect_stdout_is "hidden ran"
launch JAVA_HOME="$jdk" -- "$work/out/cp-access/bin/inner"
expect_status 0
expect_stdout_is "inner ran in test.hidden"
launch JAVA_HOME="$jdk" -- "$work/out/cp-access/bin/provider"
expect_status 0
expect_stdout_is "provider ran in test.provider"
end

# Each row: expected status | message part | arguments behind --output and --launcher, split at ';'.
cp_refusals=(
    "1|tool app: the main class app.Main is in no jar or directory of --class-path or --module-path|--class-path;$cpf/nowhere.jar;--tool;app;--main-class;app.Main"
    "1|the tool java would replace the runtime's own bin/java|--layout;self-contained;--class-path;$cpf/lib/app.jar;--tool;java;--main-class;app.Main"
    "1|$cpf/lib/dep.jar is given both on --class-path and on --module-path: give it on one of them, --module-path for the module dep|--module-path;$cpf/lib/dep.jar;--class-path;$cpf/lib/app.jar:$cpf/lib/dep.jar;--tool;app;--main-class;app.Main"
    "1|$cpf/lib/dep.jar is given both on --class-path and on --module-path (as $cpf/dep-copy/dep.jar)|--module-path;$cpf/dep-copy;--class-path;$cpf/lib/app.jar:$cpf/lib/dep.jar;--tool;app;--main-class;app.Main"
    "1|tool app: the main class app.Missing is in no jar|--class-path;$cpf/lib/app.jar;--tool;app;--main-class;app.Missing"
    "1|tool app: the main class app.NoMain has no |--class-path;$cpf/lib/app.jar;--tool;app;--main-class;app.NoMain"
    "1|tool app: the main class test.hidden.inner.Main is in the package test.hidden.inner, which its module test.hidden does not export to all modules|--module-path;$cpf/hidden;--tool;app;--main-class;test.hidden.inner.Main"
    "1|tool app: the main class test.hidden.friend.Main is in the package test.hidden.friend, which its module test.hidden does not export to all modules|--module-path;$cpf/hidden;--tool;app;--main-class;test.hidden.friend.Main"
    "1|tool app: the main class \"app..Main\" is not a class name|--class-path;$cpf/lib/app.jar;--tool;app;--main-class;app..Main"
    "1|two class path entries would be installed as app/classpath/dep.jar|--class-path;$cpf/lib/app.jar:$cpf/other-lib/dep.jar;--tool;app;--main-class;app.Main"
    "1|no module provides com.corvane.tools.launcher.Tool|--class-path;$cpf/lib/app.jar;--tool;app;--main-class;app.Main;--tool;hello"
    "1|the modules do not resolve: Module no.such.module not found|--class-path;$cpf/lib/app.jar;--tool;app;--main-class;app.Main;--java-option;--add-modules=no.such.module"
    "2|--main-class app.Main is given before the first --tool|--class-path;$cpf/lib/app.jar;--main-class;app.Main;--tool;app"
    "2|--main-class given twice for the tool app|--class-path;$cpf/lib/app.jar;--tool;app;--main-class;app.Main;--main-class;app.Main"
    "2|--module-path or --class-path is missing|--tool;app"
)
rm -rf "${work:?}/out" && mkdir "$work/out"
mkdir -p "$cpf/dep-copy" && cp "$cpf/lib/dep.jar" "$cpf/dep-copy/"
for row in "${cp_refusals[@]}"; do
    want_status=${row%%|*}
    rest=${row#*|}
    message=${rest%%|*}
    IFS=';' read -r -a extra <<<"${rest#*|}"
    begin "class path: refused with status $want_status: ${message:0:100}"
    package --output "$work/out/inst" --launcher "$launcher" "${extra[@]}"
    expect_status "$want_status"
    expect_stderr_has "$message"
    expect_nothing_written
    end
done

begin "module path: every jar without a module name is named at once, with the module system's reason"
package --output "$work/out/inst" --launcher "$launcher" --module-path "$modules" --module-path "$cpf/bad" --tool hello
expect_status 1
expect_stderr_has "2 problems:"
expect_stderr_has "not a usable module: $cpf/bad/bar_2.12-1.0.jar: Unable to derive module descriptor"
expect_stderr_has "not a usable module: $cpf/bad/foo_2.13-1.0.jar: Unable to derive module descriptor"
expect_stderr_has "is not a Java identifier"
expect_nothing_written
end

# A main class that needs a library (lib.Gson, through app.Json) that is left off the class
# path, and a class that refers to another missing one but that no main class reaches.
ncf=$work/needed-fixture
mkdir -p "$ncf/src/app" "$ncf/src/lib" "$ncf/src/opt" "$ncf/jars"
echo 'package lib; public final class Gson { public String toJson(Object o) { return "{}"; } }' >"$ncf/src/lib/Gson.java"
echo 'package opt; public final class Task { public static void run() { } }' >"$ncf/src/opt/Task.java"
echo 'package app; final class Json { static String of(Object o) { return new lib.Gson().toJson(o); } }' >"$ncf/src/app/Json.java"
echo 'package app; public final class Main { public static void main(String[] a) { System.out.println(Json.of(a)); } }' >"$ncf/src/app/Main.java"
echo 'package app; public final class AntTask { public void execute() { opt.Task.run(); } }' >"$ncf/src/app/AntTask.java"
{
    "$jdk/bin/javac" -d "$ncf/classes" "$ncf/src/lib/Gson.java" "$ncf/src/opt/Task.java" "$ncf/src/app/"*.java &&
    "$jdk/bin/jar" --create --file "$ncf/jars/app.jar" -C "$ncf/classes" app &&
    "$jdk/bin/jar" --create --file "$ncf/jars/lib.jar" -C "$ncf/classes" lib
} >"$work/needed-fixture.log" 2>&1 || problem "the fixture of needed classes builds: $(cat "$work/needed-fixture.log")"

begin "class path: a class that the main class reaches and no jar provides is a warning; the tool starts and fails as under java -cp"
package --output "$work/out/needed" --launcher "$launcher" --class-path "$ncf/jars/app.jar" --tool app --main-class app.Main
expect_status 0
expect_stderr_has "launcher-package: warning: app.jar refers to 1 class that no jar provides, in code that the main class app.Main reaches: lib.Gson (app.Main -> app.Json -> lib.Gson); java starts the tool, which fails with NoClassDefFoundError only if it runs that code; if it does, add the jar that provides them to --class-path"
expect_stderr_has "launcher-package: note: app.jar refers to 1 class that no jar provides: opt.Task (no main class reaches the code that uses it"
grep 'note:' "$work/stderr" | grep -q 'lib\.Gson' && problem "the reached class is also in a note"
[[ $(grep -c 'warning:' "$work/stderr") -eq 1 ]] || problem "not one warning line for the jar: $(cat "$work/stderr")"
"$jdk/bin/java" -cp "$ncf/jars/app.jar" app.Main >"$work/java.out" 2>"$work/java.err"
java_status=$?
launch JAVA_HOME="$jdk" -- "$work/out/needed/bin/app"
expect_status "$java_status"
grep -q 'NoClassDefFoundError: lib/Gson' "$work/stderr" || problem "the tool did not fail on lib.Gson as java -cp does"
rm -rf "$work/out/needed"
end

begin "class path: --allow-missing-classes is accepted with a note; with the library on the class path no warning"
package --output "$work/out/needed" --launcher "$launcher" --class-path "$ncf/jars/app.jar" --tool app --main-class app.Main \
    --allow-missing-classes
expect_status 0
expect_stderr_has "launcher-package: note: --allow-missing-classes is no longer needed"
expect_stderr_has "launcher-package: warning: app.jar refers to 1 class that no jar provides"
rm -rf "$work/out/needed"
package --output "$work/out/needed" --launcher "$launcher" --class-path "$ncf/jars/app.jar:$ncf/jars/lib.jar" --tool app --main-class app.Main
expect_status 0
grep -q 'warning:' "$work/stderr" && problem "a warning with the library on the class path: $(cat "$work/stderr")"
rm -rf "$work/out/needed"
end

# Entries that java -cp passes over: a path that is not there, a broken link, and a broken link
# in a directory of jars (as a distribution's lib directory may hold).
mkdir -p "$work/gone-fixture/lib"
"$jdk/bin/jar" --create --file "$work/gone-fixture/lib/more.jar" -C "$cpf/res" . || problem "cannot make more.jar"
ln -sfn "$work/gone-fixture/removed.jar" "$work/gone-fixture/link.jar"
ln -sfn "$work/gone-fixture/removed-too.jar" "$work/gone-fixture/lib/stale.jar"
begin "class path: an entry that does not exist, a broken link, and a broken link among a directory's jars are left out with a note"
package --output "$work/out/gone" --launcher "$launcher" \
    --class-path "$work/gone-fixture/nowhere.jar:$cpf/lib/app.jar:$work/gone-fixture/link.jar:$work/gone-fixture/lib:$cpf/res" \
    --tool app --main-class app.Main
expect_status 0
expect_stderr_has "note: the class path entry $work/gone-fixture/nowhere.jar is left out, as java leaves it out: it does not exist"
expect_stderr_has "note: the class path entry $work/gone-fixture/link.jar is left out, as java leaves it out: it is a link to $work/gone-fixture/removed.jar, which does not exist"
expect_stderr_has "note: the class path entry $work/gone-fixture/lib/stale.jar is left out, as java leaves it out: it is a link to $work/gone-fixture/removed-too.jar"
[[ $(ls "$work/out/gone/app/classpath" 2>/dev/null | tr '\n' ' ') == "app.jar dep.jar extra.jar more.jar res.jar " ]] ||
    problem "installed: $(ls "$work/out/gone/app/classpath" 2>/dev/null | tr '\n' ' ')"
launch JAVA_HOME="$jdk" -- "$work/out/gone/bin/app" x
expect_status 0
grep -qx 'dep=dep extra=extra' "$work/stdout" || problem "the tool did not run: $(cat "$work/stdout")"
rm -rf "$work/out/gone"
end

# A directory of jars and other files, as Debian's /usr/share/java: java takes no jar from a
# class-path directory, so it gives the tool nothing; an empty directory neither.
mkdir -p "$work/jar-dir/sub" "$work/empty-dir"
cp "$cpf/lib/dep.jar" "$work/jar-dir/"
echo 'not a jar' >"$work/jar-dir/notes.mk"
begin "class path: a directory with jars but no class file, and an empty one, are left out with a note saying why"
package --output "$work/out/jar-dir" --launcher "$launcher" --class-path "$cpf/lib/app.jar:$work/jar-dir:$work/empty-dir" \
    --tool app --main-class app.Main
expect_status 0
expect_stderr_has "note: the class path directory $work/jar-dir is left out: it holds jars but no class file, and java loads no jar from a directory on the class path"
expect_stderr_has "note: the class path directory $work/empty-dir is left out: it holds no file"
[[ ! -e $work/out/jar-dir/app/classpath/jar-dir.jar && ! -e $work/out/jar-dir/app/classpath/empty-dir.jar ]] ||
    problem "a directory that gives java nothing was installed: $(ls "$work/out/jar-dir/app/classpath" | tr '\n' ' ')"
rm -rf "$work/out/jar-dir"
end

begin "class path: a signed jar gets a note that names it, and is installed unchanged"
rm -f "$work/keystore"
if "$jdk/bin/keytool" -genkeypair -keystore "$work/keystore" -storepass changeit -keypass changeit -alias t \
        -dname CN=test -keyalg EC -validity 2 >/dev/null 2>&1 &&
    cp "$cpf/lib/dep.jar" "$work/signed-dep.jar" &&
    "$jdk/bin/jarsigner" -keystore "$work/keystore" -storepass changeit "$work/signed-dep.jar" t >/dev/null 2>&1; then
    mkdir -p "$cpf/signed" && mv "$work/signed-dep.jar" "$cpf/signed/sig.jar"
    package --output "$work/out/signed" --launcher "$launcher" --class-path "$cpf/signed/sig.jar:$cpf/lib/app.jar" \
        --tool app --main-class app.Main
    expect_status 0
    expect_stderr_has "signed: sig.jar (installed as they are)"
    cmp -s "$cpf/signed/sig.jar" "$work/out/signed/app/classpath/sig.jar" || problem "the signed jar was altered"
else
    problem "cannot sign a jar with keytool and jarsigner"
fi
end

finish
