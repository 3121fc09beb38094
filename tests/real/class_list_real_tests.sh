#!/usr/bin/env bash
# The class-list archive of a main-class tool on a real JDK (17: a static archive; 25: the
# same with AOT-linked classes), through the built launcher and a tool made for java -cp,
# packaged with --class-path and --main-class.
#
# The first launch is the tool's only run: a side effect happens once in modes auto and
# create; its input, output, error and status are those of java -cp (an uncaught
# exception's those of a launch in mode off); the archive is published after the run and
# the second launch loads the tool's classes from it, a class that only the first run's
# input loaded included; SIGINT to the process group and SIGKILL end the launch as java
# ends and leave an archive or nothing; a killed assembly is taken over by the next
# launch; 16 first launches at once print their own output and one archive is published.
#
# usage: class_list_real_tests.sh <launcher> <source-dir> <work-dir> <feature-version>
#
# The JDK is looked up at run time in JAVA_HOME and in /usr/lib/jvm/*/release; a JDK that
# is not found is a failure.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir> <feature-version>" \
    launcher source_dir work_root feature -- "$@"

on_begin() {
    last_command=
}
on_failure() {
    show_last_launch "last command"
}

require_jdk "$feature" "the class-list archive tests (with javac, jar and the server VM)" \
    bin/java bin/javac bin/jar lib/libjli.so lib/server/libjvm.so
echo "jdk$feature: $jdk"

work=$work_root/jdk$feature
clear_work_dir "$work" .class-list-real-tests-work "jdk$feature" || finish
mkdir -p "$work/home"
work=$(realpath "$work")
out=$work/stdout
err=$work/stderr
bin=$work/inst/bin
# The installed class path as java -cp takes it: every entry the installation's list names.
installed_class_path() {
    sed "s#^#$work/inst/app/classpath/#" "$work/inst/app/classpath.list" | paste -sd:
}

# run_tool CACHE [NAME=VALUE...] -- command [args...], standard input from $input.
input=/dev/null
run_tool() {
    local cache=$1
    shift
    local -a vars=()
    while [[ $1 != -- ]]; do
        vars+=("$1")
        shift
    done
    shift
    last_command="${vars[*]} $(printf '%q ' "$@")"
    env -i LC_ALL=C.UTF-8 HOME="$work/home" PATH=/usr/bin:/bin XDG_CACHE_HOME="$cache" \
        JAVA_HOME="$jdk" "${vars[@]}" "$@" >"$out" 2>"$err" <"$input"
    status=$?
}

# run_java NAME: java -cp with the installation's class path, output in $work/NAME.out/.err.
run_java() {
    local name=$1
    shift
    env -i LC_ALL=C.UTF-8 HOME="$work/home" PATH=/usr/bin:/bin \
        "$jdk/bin/java" -cp "$(installed_class_path)" t.Main "$@" >"$work/$name.out" 2>"$work/$name.err" <"$input"
    java_status=$?
}

# The one image cache directory of a cache, in $image.
only_image_dir() {
    local -a dirs
    mapfile -t dirs < <(find "$1/com.corvane.tools.launcher" -mindepth 1 -maxdepth 1 -type d 2>/dev/null)
    image=
    if [[ ${#dirs[@]} -ne 1 ]]; then
        problem "expected one image cache directory under $1, found ${#dirs[@]}"
        return 1
    fi
    image=${dirs[0]}
}

# Waits until no training holds the cache's marker (the assembly is over); a guard of two
# minutes against a hang.
wait_for_assembly() {
    local cache=$1 i
    for ((i = 0; i < 12000; i++)); do
        if ! compgen -G "$cache/com.corvane.tools.launcher/*/attempted" >/dev/null; then
            return 0
        fi
        sleep 0.01
    done
    problem "the assembly under $cache did not end"
    return 1
}

expect_entries() {
    local dir=$1 actual wanted
    shift
    actual=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
    wanted=
    [[ $# -eq 0 ]] || wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ $actual == "$wanted" ]] || problem "$dir holds [$actual], expected [$wanted]"
}

# A published archive and its record, nothing else but the assembly's log and output.
expect_published() {
    only_image_dir "$1" || return
    expect_entries "$image" jsa jsa.classes jsa.inputs jsa.size jsa.log jsa.out
    [[ $(cat "$image/jsa.size") == "$(stat -c %s "$image/jsa")" ]] ||
        problem "the record holds $(cat "$image/jsa.size"), the archive has $(stat -c %s "$image/jsa") bytes"
}

expect_same_as() {
    local name=$1
    cmp -s "$out" "$work/$name.out" || problem "standard output differs from java -cp's: $(head -c 300 "$out" | tr '\n' '|') against $(head -c 300 "$work/$name.out" | tr '\n' '|')"
    cmp -s "$err" "$work/$name.err" || problem "standard error differs: $(head -c 300 "$err" | tr '\n' '|') against $(head -c 300 "$work/$name.err" | tr '\n' '|')"
    [[ $status -eq $java_status ]] || problem "exit status $status, java -cp's $java_status"
}

# expect_from_archive CACHE CLASS...: a launch loads each class from the archive.
expect_from_archive() {
    local cache=$1 class
    shift
    run_tool "$cache" -- "$bin/tool" -L-aot=auto -J-Xlog:class+load=info:file="$work/class.log"::filecount=0
    for class in "$@"; do
        grep -qF "$class source: shared objects file" "$work/class.log" ||
            problem "$class was not loaded from the archive ($(grep -F "$class " "$work/class.log" | head -n 1))"
    done
}

# ---- the tool and its installation ----------------------------------------------------------

build_log=$work/build.log
if ! "$source_dir/demo/build.sh" "$jdk" "$work/demo" >"$build_log" 2>&1 ||
    ! "$jdk/bin/javac" --release 17 -d "$work/classes" "$here"/class_list_tool/t/*.java >>"$build_log" 2>&1 ||
    ! "$jdk/bin/jar" --create --file "$work/tool.jar" -C "$work/classes" . >>"$build_log" 2>&1 ||
    ! "$jdk/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
        --output "$work/inst" --launcher "$launcher" --class-path "$work/tool.jar" \
        --tool tool --main-class t.Main >>"$build_log" 2>&1; then
    fail_now "jdk$feature: the test tool builds and installs" "$(cat "$build_log")"
    finish
fi

# ---- cases ------------------------------------------------------------------------------------

for mode in auto create; do
    begin "mode $mode: the first launch runs the tool once; its side effect happens once"
    cache=$work/cache-effect-$mode
    run_tool "$cache" -- "$bin/tool" -L-aot=$mode effect "$work/effects-$mode.txt"
    [[ $status -eq 0 ]] || problem "exit status $status"
    [[ $mode == create ]] || [[ ! -s $err ]] || problem "standard error: $(tr '\n' '|' <"$err")"
    wait_for_assembly "$cache"
    [[ $(wc -l <"$work/effects-$mode.txt") -eq 1 ]] ||
        problem "the side effect happened $(wc -l <"$work/effects-$mode.txt") times"
    expect_published "$cache"
    expect_from_archive "$cache" t.Main
    end
done

for case in "echo" "fail" "exit255" "throw"; do
    begin "first launch of '$case' with input a, b: output, error and status as java -cp's"
    cache=$work/cache-same-$case
    printf 'a\nb\n' >"$work/input-ab"
    input=$work/input-ab
    run_java "java-$case" "$case"
    if [[ $case == throw ]]; then
        # The stack trace names the launcher's own runner in the module form: the plain
        # launch is mode off's.
        run_tool "$work/cache-off" -- "$bin/tool" -L-aot=off "$case"
        cp "$out" "$work/java-$case.out"
        cp "$err" "$work/java-$case.err"
        java_status=$status
    fi
    run_tool "$cache" -- "$bin/tool" -L-aot=auto "$case"
    expect_same_as "java-$case"
    input=/dev/null
    wait_for_assembly "$cache"
    expect_published "$cache"
    end
done

begin "a tool that reads its input gets an archive made from that input"
cache=$work/cache-pipe
echo "special" >"$work/input-special"
input=$work/input-special
run_tool "$cache" -- "$bin/tool" -L-aot=auto pipe
input=/dev/null
[[ $(cat "$out") == special ]] || problem "the tool printed $(cat "$out")"
wait_for_assembly "$cache"
expect_published "$cache"
expect_from_archive "$cache" t.Main
input=$work/input-special
run_tool "$cache" -- "$bin/tool" -L-aot=auto -J-Xlog:class+load=info:file="$work/class.log"::filecount=0 pipe
input=/dev/null
grep -qF "t.InputOnly source: shared objects file" "$work/class.log" ||
    problem "t.InputOnly, which only the first input loads, is not in the archive"
end

for signal in INT KILL; do
    begin "SIG$signal during the first launch ends it as java ends; nothing remains"
    cache=$work/cache-signal-$signal
    # A process group of its own, as a shell's foreground job, with SIGINT at its default
    # (a script's background job starts with it ignored).
    setsid env --default-signal=INT -i LC_ALL=C.UTF-8 HOME="$work/home" PATH=/usr/bin:/bin XDG_CACHE_HOME="$cache" \
        JAVA_HOME="$jdk" "$bin/tool" -L-aot=auto sleep >"$work/held-$signal.out" 2>"$err" </dev/null &
    pid=$!
    for ((i = 0; i < 3000; i++)); do
        [[ -s $work/held-$signal.out ]] && break
        sleep 0.01
    done
    if [[ $signal == INT ]]; then
        kill -INT -- "-$pid"
    else
        kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    expected=$((128 + $(kill -l "$signal")))
    [[ $status -eq $expected ]] || problem "exit status $status, expected $expected"
    [[ ! -s $err ]] || problem "standard error: $(tr '\n' '|' <"$err")"
    wait_for_assembly "$cache"
    # What that run loaded is not what the tool loads: no archive, no failure; the next
    # launch records again.
    if only_image_dir "$cache"; then
        expect_entries "$image"
    fi
    end
done

begin "a killed assembly leaves an abandoned marker: the next launch takes it over and records"
cache=$work/cache-killed
# The assembly process waits for the launch's end while the tool sleeps.
env -i LC_ALL=C.UTF-8 HOME="$work/home" PATH=/usr/bin:/bin XDG_CACHE_HOME="$cache" \
    JAVA_HOME="$jdk" "$bin/tool" -L-aot=auto sleep >"$work/held.out" 2>"$err" </dev/null &
pid=$!
for ((i = 0; i < 3000; i++)); do
    [[ -s $work/held.out ]] && break
    sleep 0.01
done
helper=
for environ in $(grep -l -z -x "_ORVEL_LAUNCHER_AOT_PHASE=assembly" /proc/[0-9]*/environ 2>/dev/null); do
    if grep -q -z -x "XDG_CACHE_HOME=$cache" "$environ" 2>/dev/null; then
        helper=${environ#/proc/}
        helper=${helper%/environ}
    fi
done
if [[ -z $helper ]]; then
    problem "no assembly process was found"
    kill -KILL "$pid"
    wait "$pid"
else
    kill -KILL "$helper"
    kill -KILL "$pid"
    wait "$pid"
    while kill -0 "$helper" 2>/dev/null; do sleep 0.01; done
    only_image_dir "$cache" && [[ -e $image/attempted ]] ||
        problem "the killed assembly left no marker"
    run_tool "$cache" -- "$bin/tool" -L-aot=auto
    [[ $(cat "$out") == hello ]] || problem "the tool printed $(cat "$out")"
    wait_for_assembly "$cache"
    expect_published "$cache"
fi
end

begin "an archive of a thin first run is refreshed from a later, richer run of the day after"
cache=$work/cache-refresh
run_tool "$cache" -- "$bin/tool" -L-aot=auto
expect_status 0
wait_for_assembly "$cache"
if only_image_dir "$cache" && [[ -f $image/jsa.classes ]]; then
    thin=$(wc -l <"$image/jsa.classes")
    touch -d '25 hours ago' "$image/jsa.classes"
    run_tool "$cache" -- "$bin/tool" -L-aot=auto rich
    expect_status 0
    wait_for_assembly "$cache"
    rich=$(wc -l <"$image/jsa.classes")
    [[ $rich -gt $thin ]] || problem "the refreshed archive was made from $rich classes, the thin one from $thin"
    expect_published "$cache"
    run_tool "$cache" -- "$bin/tool" -L-aot=auto rich -J-Xlog:class+load=info:file="$work/class.log"::filecount=0
    grep -qF 't.Rich$L source: shared objects file' "$work/class.log" ||
        problem "a class of the richer run does not come from the archive: $(grep -F 't.Rich$L ' "$work/class.log" | head -n 1)"
    # Another day, the same run: its list, recorded with the archive mapped, names the same
    # classes (in other lines): nothing is rebuilt.
    before=$(cksum <"$image/jsa")
    touch -d '25 hours ago' "$image/jsa.classes"
    run_tool "$cache" -- "$bin/tool" -L-aot=auto rich
    expect_status 0
    wait_for_assembly "$cache"
    [[ $(cksum <"$image/jsa") == "$before" ]] || problem "the same run a day later rebuilt the archive"
    [[ -z $(find "$image/jsa.classes" -mmin +60) ]] || problem "the day's look was not noted"
else
    problem "the thin first run published no archive with its class count"
fi
end

begin "a first launch that lasts publishes what it loaded while it runs; another launch uses it"
cache=$work/cache-long
env -i LC_ALL=C.UTF-8 HOME="$work/home" PATH=/usr/bin:/bin XDG_CACHE_HOME="$cache" \
    JAVA_HOME="$jdk" "$bin/tool" -L-aot=auto sleep >"$work/long.out" 2>"$err" </dev/null &
pid=$!
for ((i = 0; i < 3000; i++)); do
    [[ -n $(find "$cache" -name jsa.size 2>/dev/null) ]] && break
    sleep 0.01
done
if only_image_dir "$cache" && [[ -f $image/jsa.size ]]; then
    kill -0 "$pid" 2>/dev/null || problem "the first launch ended before its archive was published"
    run_tool "$cache" -- "$bin/tool" -L-aot=auto -J-Xlog:class+load=info:file="$work/class.log"::filecount=0
    expect_status 0
    grep -qF 't.Main source: shared objects file' "$work/class.log" ||
        problem "the other launch did not take t.Main from the archive: $(grep -F 't.Main ' "$work/class.log" | head -n 1)"
else
    problem "no archive was published while the first launch ran"
fi
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
wait_for_assembly "$cache"
# Ended from outside after its snapshot: the snapshot's archive stays, and no failure.
[[ -f $image/jsa && ! -e $image/attempted ]] || problem "the snapshot's archive did not stay: $(ls -A "$image" | tr '\n' ' ')"
end

begin "16 first launches at once: each prints its own output, one archive is published"
cache=$work/cache-many
pids=()
for ((i = 0; i < 16; i++)); do
    # JVMs started together race on their files in /tmp/hsperfdata_*; kept in memory.
    env -i LC_ALL=C.UTF-8 HOME="$work/home" XDG_CACHE_HOME="$cache" PATH=/usr/bin:/bin \
        JAVA_HOME="$jdk" "$bin/tool" -L-aot=auto -J-XX:+PerfDisableSharedMem \
        >"$work/many-$i.out" 2>"$work/many-$i.err" </dev/null &
    pids+=($!)
done
for ((i = 0; i < 16; i++)); do
    wait "${pids[$i]}"
    s=$?
    [[ $s -eq 0 ]] || problem "launch $i exited with $s"
    [[ $(cat "$work/many-$i.out") == hello ]] || problem "launch $i printed $(tr '\n' '|' <"$work/many-$i.out")"
    [[ ! -s $work/many-$i.err ]] || problem "launch $i wrote on standard error: $(tr '\n' '|' <"$work/many-$i.err")"
done
wait_for_assembly "$cache"
expect_published "$cache"
end

finish
