#!/usr/bin/env bash
# The training of a self-contained image's tools when they are packaged (--training-arg,
# --training-dir) on a real JDK, and the cache the image then ships in
# lib/launcher-cache/<image identity>/:
#
# - one image of the demo's tools (and, on a JDK 25, a class-path tool) is trained while it
#   is packaged, with the training's arguments in order and as given, in its training
#   directory, a tool's own non-zero status still giving a cache;
# - moved (mv), copied (cp -a) and unpacked (tar), it starts from the shipped cache on the
#   first launch with an empty user cache directory: the class-loading log shows the tool's
#   classes from the "shared objects file", nothing appears in the user cache directory, and
#   output and status are the tool's own; so with a -J option that changes the heap layout;
# - a shipped cache that is a link, another user's (as root), group-writable or not of its
#   recorded size is not passed: the launch trains the user's own cache as it would without;
# - the refusals: the separate layout, an image for another platform, a class path on a JDK
#   before 25, a mode other than auto, a missing training directory, and a training that
#   leaves no cache (named, with its output, and nothing left behind).
#
# usage: run_training_tests.sh <launcher> <source-dir> <work-dir> <feature-version>
#
# The JDK of that feature version is looked up at run time in JAVA_HOME and in
# /usr/lib/jvm/*/release; a JDK that is not found is a failure.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir> <feature-version>" \
    launcher source_dir work feature -- "$@"

on_begin() {
    last_command=
}
on_failure() {
    show_last_launch "last command"
}

require_launcher
require_jdk "$feature" "the training tests (with javac, jar, jlink and jmod)" \
    bin/java bin/javac bin/jar bin/jlink bin/jmod lib/libjli.so lib/server/libjvm.so
echo "jdk$feature: $jdk"
clear_work_dir "$work" .training-tests-work || finish
work=$(realpath "$work")
out=$work/stdout
err=$work/stderr
mkdir -p "$work/out" "$work/home" "$work/inputs"

if ! "$source_dir/demo/build.sh" "$jdk" "$work/demo" >"$work/build.log" 2>&1; then
    fail_now "the demo modules and the packaging tool build" "$(cat "$work/build.log")"
fi
modules=$work/demo/modules

# A class-path tool of two jars: prints its arguments and the name of its working directory, exits with
# the status "exit N" asks for, and "kill" ends it and the launcher that trains it by SIGKILL,
# so that no cache is made.
mkdir -p "$work/app/src/app"
cat >"$work/app/src/app/Main.java" <<'JAVA'
package app;

public class Main {
    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("kill")) {
            System.out.println("about to be killed");
            System.out.flush();
            // The launcher that trains goes too: what the tool loaded so far
            // would make a class list all the same.
            long parent = ProcessHandle.current().parent().map(ProcessHandle::pid).orElse(0L);
            new ProcessBuilder("kill", "-9", String.valueOf(parent),
                    String.valueOf(ProcessHandle.current().pid())).start().waitFor();
            Thread.sleep(60_000);
        }
        if (args.length == 1 && args[0].equals("nested")) {
            // Another main-class tool of the image, started as an ordinary launch and not
            // waited for: in mode auto its first launch leaves the assembly of its archive to a
            // process of its own, which starts once that launch has ended, after this training.
            new ProcessBuilder(System.getProperty("java.home") + "/bin/other", "sleep").inheritIO().start();
        }
        if (args.length == 1 && args[0].equals("sleep")) {
            Thread.sleep(2000);
        }
        System.out.println(Lib.name() + " " + String.join(",", args) + " in " + new java.io.File("").getAbsoluteFile().getName());
        if (args.length == 2 && args[0].equals("exit")) {
            System.exit(Integer.parseInt(args[1]));
        }
    }
}
JAVA
echo 'package app; public class Lib { public static String name() { return "app"; } }' >"$work/app/src/app/Lib.java"
"$jdk/bin/javac" --release 17 -d "$work/app/classes" "$work/app/src/app/Main.java" "$work/app/src/app/Lib.java" &&
    "$jdk/bin/jar" --create --file "$work/app/app.jar" -C "$work/app/classes" app/Main.class &&
    "$jdk/bin/jar" --create --file "$work/app/lib.jar" -C "$work/app/classes" app/Lib.class ||
    fail_now "the class-path fixture builds"

# package ARG...: runs the packaging tool on this JDK.
package() {
    run_clean "$out" "$err" HOME="$work/home" PATH=/usr/bin:/bin -- -- \
        "$jdk/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager "$@"
}

# launch CACHE -- command...: an installed tool with CACHE as its user cache directory.
launch() {
    local cache=$1
    shift 2
    mkdir -p "$cache"
    run_clean "$out" "$err" HOME="$cache" PATH=/usr/bin:/bin -- XDG_CACHE_HOME="$cache" -- "$@"
}

expect_stdout_line() {
    grep -qxF -- "$1" "$out" || problem "standard output lacks the line: $1"
}
# The class is loaded from the start-up cache (the class-loading log's source).
expect_from_cache() {
    grep -q "\] $1 source: shared objects file" "$out" || problem "$1 did not come from a start-up cache"
}
expect_empty_dir() {
    local left
    left=$(find "$1" -mindepth 1 2>/dev/null | head -n 5)
    [[ -z $left ]] || problem "the launch wrote into $1: $left"
}

if [[ $feature -ge 25 ]]; then
    kind=aot
    kinds=(aot aot.inputs aot.size)
else
    kind=cds
    kinds=(cds cds.inputs cds.size)
fi

# ---- packaging with a training -------------------------------------------------------------

echo "an input of the training" >"$work/inputs/sample.txt"
image=$work/out/image
trained=(hello echo-args exit-with)
class_path=()
app_tool=()
if [[ $feature -ge 25 ]]; then
    # A cache of a class path moves with the image from the JDK 25 on only (see the refusals).
    trained+=(app)
    class_path=(--class-path "$work/app/app.jar:$work/app/lib.jar")
    app_tool=(--tool app --main-class app.Main --training-arg exit --training-arg 0 --training-dir "$work/inputs")
fi

begin "jdk$feature: packaging trains each tool with its arguments, in order and as given, and ships its cache"
# Under a umask that lets the group write, as some systems default to: the shipped cache and
# the directories down to it must still be writable by their owner alone.
umask 002
package --output "$image" --layout self-contained --launcher "$launcher" --module-path "$modules" \
    "${class_path[@]}" \
    --tool hello --training-arg Bob \
    --tool echo-args --training-arg -L-aot=off --training-arg "a b" --training-arg "it's \"q\"" --training-arg "" \
    --tool exit-with --training-arg 3 --training-status 3 \
    --tool vm-info --aot-mode auto \
    "${app_tool[@]}"
umask 022
expect_status 0
for tool in "${trained[@]}"; do
    # Named relative to the image, not by the temporary directory it is laid out in.
    grep -q "^launcher-package: training the tool $tool: bin/$tool -L-aot=create" "$out" ||
        problem "no training of $tool was shown"
done
grep -q "^launcher-package: training the tool vm-info" "$out" && problem "vm-info, with no --training-arg, was trained"
# The tool's own output is shown with the packager's progress.
expect_stdout_line "  hello | Hello, Bob!"
# Each argument is the tool's own, even one that looks like a launcher option.
expect_stdout_line "  echo-args | count=4"
expect_stdout_line "  echo-args | [0] len=10 utf8=2d4c2d616f743d6f6666 text=[-L-aot=off]"
expect_stdout_line "  echo-args | [1] len=3 utf8=612062 text=[a b]"
grep -qF '  echo-args | [2] len=8 utf8=69742773202271' "$out" || problem "the quotes of the third argument did not arrive"
expect_stdout_line "  echo-args | [3] len=0 utf8= text=[]"
# A status of the tool's own that --training-status names gives a cache.
expect_stdout_line "launcher-package: the training of the tool exit-with ended with status 3"
grep -q "$work/out/\.image\." "$out" && problem "the progress names the temporary directory: $(grep -m 1 "$work/out/\.image\." "$out")"
# The image's own CDS archive is made without a word on the terminal.
grep -q 'Preload Warning\|Created CDS archive' "$out" "$err" && problem "the VM's dump output reached the terminal"
[[ -f $image/lib/server/classes.jsa && -f $image/lib/server/classes_nocoops.jsa ]] || problem "the image has no CDS archive of its own"
if [[ $feature -ge 25 ]]; then
    expect_stdout_line "  app | app exit,0 in inputs"
fi
mapfile -t shipped < <(find "$image/lib/launcher-cache" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | sort)
[[ ${#shipped[@]} -eq ${#trained[@]} ]] ||
    problem "expected ${#trained[@]} shipped cache directories (one per trained tool), found ${#shipped[@]}"
for dir in "${shipped[@]}"; do
    [[ $(basename "$dir") =~ ^[0-9a-f]{16}$ ]] || problem "$dir is not named by an image identity"
    entries=$(cd "$dir" && ls -A | tr '\n' ' ')
    # A main-class tool (app) records a class list in its one run and ships the
    # class-data archive assembled from it.
    [[ $entries == "$(printf '%s ' "${kinds[@]}")" || $entries == "jsa jsa.inputs jsa.size " ]] ||
        problem "$dir holds [$entries], expected ${kinds[*]} (or jsa jsa.inputs jsa.size)"
    for entry in $entries; do
        [[ $(stat -c %a "$dir/$entry") == 644 ]] || problem "$dir/$entry is not rw-r--r--"
    done
done
[[ $(stat -c %a "$image/lib/launcher-cache") == 755 ]] || problem "lib/launcher-cache is not rwxr-xr-x"
[[ $(stat -c %a "$image/lib") == 755 ]] || problem "lib is not rwxr-xr-x under umask 002"
[[ -z $(find "$work/out" -maxdepth 1 -name '.image.*') ]] || problem "the temporary directory was left behind"
cp "$out" "$work/package.out"
end

# ---- relocated: moved, copied and unpacked -------------------------------------------------

mkdir -p "$work/elsewhere" "$work/unpacked"
mv "$image" "$work/elsewhere/moved"
cp -a "$work/elsewhere/moved" "$work/elsewhere/copied"
tar -C "$work/elsewhere" -cf "$work/image.tar" moved
tar -C "$work/unpacked" -xf "$work/image.tar"
declare -A placed=(
    [mv]=$work/elsewhere/moved
    [cp]=$work/elsewhere/copied
    [tar]=$work/unpacked/moved
)
for how in mv cp tar; do
    begin "jdk$feature: an image relocated by $how starts from its shipped cache on the first launch and writes no user cache"
    cache=$work/cache-$how
    launch "$cache" -- "${placed[$how]}/bin/hello" -J-Xlog:class+load Bob
    expect_status 0
    expect_stdout_line "Hello, Bob!"
    expect_from_cache com.corvane.tools.launcher.ToolLauncher
    expect_from_cache com.corvane.tools.demo.Hello
    expect_empty_dir "$cache"
    end
done
relocated=${placed[tar]}

# Each row: tool | arguments (split at ';') | class of the tool.
tool_rows=(
    "hello|Bob|com.corvane.tools.demo.Hello"
    "echo-args|x;y z|com.corvane.tools.demo.EchoArgs"
    "exit-with|7|com.corvane.tools.demo.ExitWith"
)
if [[ $feature -ge 25 ]]; then
    # Each jar of its class path serves the moved image from the cache.
    tool_rows+=("app|exit;5|app.Main app.Lib")
fi
for row in "${tool_rows[@]}"; do
    IFS='|' read -r tool args class <<<"$row"
    IFS=';' read -r -a argv <<<"$args"
    begin "jdk$feature: $tool's first launch from the shipped cache gives the tool's own output and status"
    launch "$work/cache-off" -- "$relocated/bin/$tool" -L-aot=off "${argv[@]}"
    want_status=$status
    cp "$out" "$work/want.out"
    cp "$err" "$work/want.err"
    cache=$work/cache-$tool
    launch "$cache" -- "$relocated/bin/$tool" "${argv[@]}"
    expect_status "$want_status"
    cmp -s "$out" "$work/want.out" || problem "standard output differs from the run without a cache"
    cmp -s "$err" "$work/want.err" || problem "standard error differs from the run without a cache"
    expect_empty_dir "$cache"
    launch "$cache" -- "$relocated/bin/$tool" -J-Xlog:class+load "${argv[@]}"
    for one in $class; do
        expect_from_cache "$one"
    done
    expect_empty_dir "$cache"
    end
done

begin "jdk$feature: a -J option that changes the heap layout gives the tool's own output, no VM line"
for option in -J-Xmx40g -J-XX:+UseSerialGC -J-XX:-UseCompressedOops; do
    cache=$work/cache-heap
    launch "$cache" -- "$relocated/bin/hello" "$option" Bob
    expect_status 0
    printf 'Hello, Bob!\n' | cmp -s - "$out" || problem "with $option the output is not the tool's own: $(head -c 300 "$out")"
    expect_empty_dir "$cache"
done
end

begin "jdk$feature: a tool without a shipped cache trains the user's cache on its first launch, as before"
cache=$work/cache-vm-info
launch "$cache" -- "$relocated/bin/vm-info"
expect_status 0
# The training follows the launch, in a process of its own, and speaks in its out.
[[ -n $(grep -lF "vm-info: " "$cache"/com.corvane.tools.launcher/*/out 2>/dev/null) ]] ||
    problem "the training after the launch announced nothing in its out"
[[ -n $(find "$cache/com.corvane.tools.launcher" -mindepth 2 -maxdepth 2 -name "$kind" 2>/dev/null) ]] ||
    problem "no $kind was trained in the user cache directory"
end

# ---- a shipped cache the launcher does not pass --------------------------------------------

# hello's image cache directory, as its training announced it.
hello_id=$(sed -n 's#^  hello | hello: .* will be created at .*/\([0-9a-f]\{16\}\)/[a-z]* (log: .*#\1#p' "$work/package.out")
hello_dir=$relocated/lib/launcher-cache/$hello_id
[[ -n $hello_id && -d $hello_dir ]] || fail_now "jdk$feature: the packaging named hello's image cache directory"
cp -a "$hello_dir" "$work/hello-cache.keep"

# restore_hello_cache: hello's shipped cache as the packager left it.
restore_hello_cache() {
    rm -rf "$hello_dir"
    cp -a "$work/hello-cache.keep" "$hello_dir"
}

# Each row: case | what it does to hello's shipped cache.
refusal_rows=(
    "a link to a file of the image|mv '$hello_dir/$kind' '$hello_dir/$kind.real' && ln -s '$hello_dir/$kind.real' '$hello_dir/$kind'"
    "group-writable|chmod g+w '$hello_dir/$kind'"
    "truncated|printf '%s\n' \"\$(stat -c %s '$hello_dir/$kind')\" >'$hello_dir/$kind.size' && truncate -s 65536 '$hello_dir/$kind'"
)
if [[ $(id -u) -eq 0 ]]; then
    refusal_rows+=("another user's|chown 65534:65534 '$hello_dir/$kind'")
else
    echo "SKIP: jdk$feature: a shipped cache of another user (giving a file away needs root)"
fi
for row in "${refusal_rows[@]}"; do
    IFS='|' read -r name change <<<"$row"
    begin "jdk$feature: a shipped cache that is $name is not passed; the launch trains the user's cache"
    restore_hello_cache
    eval "$change"
    cache=$work/cache-refused
    rm -rf "$cache"
    launch "$cache" -- "$relocated/bin/hello" Bob
    expect_status 0
    expect_stdout_line "Hello, Bob!"
    [[ -n $(grep -lF "hello: " "$cache"/com.corvane.tools.launcher/*/out 2>/dev/null) ]] ||
        problem "the training after the launch announced nothing in its out"
    [[ -n $(find "$cache/com.corvane.tools.launcher" -mindepth 2 -maxdepth 2 -name "$kind" 2>/dev/null) ]] ||
        problem "the launch did not go on to train the user's own $kind"
    end
done
restore_hello_cache

# ---- refusals ------------------------------------------------------------------------------

# A java.base of another platform, as another system's jmods hold it.
mkdir -p "$work/foreign/src/java.base" "$work/foreign/jmods"
echo 'module foreign.base {}' >"$work/foreign/src/java.base/module-info.java"
"$jdk/bin/javac" -d "$work/foreign/classes" "$work/foreign/src/java.base/module-info.java" &&
    "$jdk/bin/jmod" create --target-platform windows-amd64 --class-path "$work/foreign/classes" \
        "$work/foreign/jmods/java.base.jmod" >/dev/null 2>&1 ||
    problem "the foreign jmods fixture builds"

base=(--output "$work/out/refused" --launcher "$launcher" --module-path "$modules")
# Each row: status | message part | arguments behind the base, split at ';'.
refusals=(
    "1|--training-arg is for the self-contained layout|--tool;hello;--training-arg;Bob"
    "1|--training-arg needs an image of this platform (linux-|--layout;self-contained;--jmods;$work/foreign/jmods;--tool;hello;--training-arg;Bob"
    "1|are for windows-amd64|--layout;self-contained;--jmods;$work/foreign/jmods;--tool;hello;--training-arg;Bob"
    "1|tool hello: --training-arg with --aot-mode off: only mode auto uses the cache an image ships|--layout;self-contained;--tool;hello;--aot-mode;off;--training-arg;Bob"
    "1|tool hello: the training directory $work/nowhere is not a directory|--layout;self-contained;--tool;hello;--training-arg;Bob;--training-dir;$work/nowhere"
    "1|tool hello: --training-dir without --training-arg|--layout;self-contained;--tool;hello;--training-dir;$work/inputs"
    "1|tool hello: --training-status without --training-arg|--layout;self-contained;--tool;hello;--training-status;4"
    "2|--training-status 256: expected an exit status from 0 to 255|--layout;self-contained;--tool;hello;--training-arg;x;--training-status;256"
    "2|--training-arg Bob is given before the first --tool|--layout;self-contained;--training-arg;Bob;--tool;hello"
)
if [[ $feature -lt 25 ]]; then
    refusals+=("1|--training-arg with --class-path on Java $feature: its class-data archive names the class path by its absolute location|--layout;self-contained;--class-path;$work/app/app.jar:$work/app/lib.jar;--tool;app;--main-class;app.Main;--training-arg;x")
fi
for row in "${refusals[@]}"; do
    IFS='|' read -r want message fields <<<"$row"
    IFS=';' read -r -a args <<<"$fields"
    begin "jdk$feature: refused: $message"
    package "${base[@]}" "${args[@]}"
    expect_status "$want"
    expect_stderr_has "$message"
    expect_nothing_written
    end
done

begin "jdk$feature: a training that ends with another status than the expected one refuses the packaging, with the tool's own output"
# exit-with prints its usage and returns 2; the launcher does not run it again for the user, so
# that output is only in the training's output file.
# Into an output whose parents are not there yet: they go too.
package --output "$work/out/not/yet/bad-status" --layout self-contained --launcher "$launcher" --module-path "$modules" \
    --tool exit-with --training-arg nope
expect_status 1
expect_stderr_has "launcher-package: the training of the tool exit-with ended with status 2, so its cache would be"
expect_stderr_has "  exit-with: usage: exit-with <status 0 to 255>"
expect_stderr_has "(when the tool ends so on purpose, say so with --training-status 2)"
expect_stdout_line "  exit-with | exit-with: usage: exit-with <status 0 to 255>"
expect_nothing_written
package --output "$work/out/bad-status" --layout self-contained --launcher "$launcher" --module-path "$modules" \
    --tool exit-with --training-arg 3 --training-status 4
expect_status 1
expect_stderr_has "the training of the tool exit-with ended with status 3, not 4"
expect_nothing_written
end

if [[ $feature -ge 25 ]]; then
    # A training whose tool starts another main-class tool of the image: that launch, in mode
    # auto, leaves the assembly of its archive to a detached process, which writes into the
    # training's cache home after the training has ended. The packager waits for it, so its
    # archive is whole and ships too.
    begin "jdk$feature: the packager waits for the archive that a nested launch of the training leaves to assemble"
    package --output "$work/out/nested" --layout self-contained --launcher "$launcher" \
        --class-path "$work/app/app.jar:$work/app/lib.jar" --tool app --main-class app.Main --training-arg nested \
        --training-dir "$work/inputs" --tool other --main-class app.Main
    expect_status 0
    expect_stdout_line "  app | app sleep in inputs"
    expect_stdout_line "launcher-package: waiting for 1 training that a launch of the training run left to finish"
    mapfile -t nested_jsa < <(find "$work/out/nested/lib/launcher-cache" -name jsa -type f 2>/dev/null)
    [[ ${#nested_jsa[@]} -eq 2 ]] || problem "expected the archives of app and of its nested launch of other, found ${#nested_jsa[@]}"
    for jsa in "${nested_jsa[@]}"; do
        [[ -f $jsa.size && $(stat -c %s "$jsa") == "$(cat "$jsa.size")" ]] || problem "$jsa is not whole"
    done
    rm -rf "$work/out/nested"
    end

    begin "jdk$feature: a training that leaves no cache refuses the packaging, naming the tool, with its output"
    package --output "$work/out/no-cache" --layout self-contained --launcher "$launcher" \
        --class-path "$work/app/app.jar:$work/app/lib.jar" --tool app --main-class app.Main --training-arg kill --training-status 137
    expect_status 1
    expect_stderr_has "launcher-package: the training of the tool app made no start-up cache (status 137"
    expect_nothing_written
    end
fi

finish
