#!/usr/bin/env bash
# The server-VM AOT cache on real JDKs, through the built launcher and the demo tools.
#
# On a JDK with AOT cache options (feature 25): a first launch in mode auto trains (one
# announcement, the training's output in "out", the tool's own output once on the console)
# and runs the tool with the new cache; the published cache is one the JVM accepts for the
# application; later launches in mode auto use it and mode off does not; mode create trains
# again and replaces it; a changed arguments file or modules hash trains into a new image
# cache directory; a self-contained jlink image trains under the user cache directory; a
# launch with VM options the cache was not made for prints exactly the tool's output;
# 16 launchers started together train once; a published cache truncated or emptied (no
# longer the size its record "aot.size" holds) is not passed and mode auto trains again;
# one overwritten with garbage of its own size leaves the tool's output and status as
# they are.
#
# On a JDK from 13 to 24 (feature 17), which has no AOT cache options: the same cases for its
# dynamic class-data archive ("cds" and its size record "cds.size"), which later launches
# load classes from (the VM's class-loading log says "shared objects file (top)"); a jlink
# image without a base archive fails its training once; a damaged archive is never passed
# to the VM, which would crash on a truncated one.
#
# usage: aot_cache_real_tests.sh <launcher> <source-dir> <work-dir> <feature-version>
#
# The JDK is looked up at run time in JAVA_HOME and in /usr/lib/jvm/*/release; a JDK that
# is not found is a failure. Every case has its own user cache directory (XDG_CACHE_HOME).
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir> <feature-version>" \
    launcher source_dir work_root feature -- "$@"
# shellcheck source=SCRIPTDIR/training_real_cases.sh
source "$here/training_real_cases.sh"

# Every case starts with no launch of its own, and a failed one shows its last launch.
on_begin() {
    last_command=
}
on_failure() {
    show_last_launch "last command"
}


# ---- running a launch ----------------------------------------------------------------------

# run_tool CACHE [NAME=VALUE...] -- command [args...]
# Runs the command with only the given variables, a few fixed ones and the user cache
# directory CACHE, so that nothing of the caller's environment leaks in.
run_tool() {
    local cache=$1
    shift
    run_clean "$out" "$err" HOME="$work/home" PATH=/usr/bin:/bin -- XDG_CACHE_HOME="$cache" "$@"
}

expect_status() {
    [[ $status -eq $1 ]] || problem "exit status $status, expected $1"
}

# expect_file_lines FILE WHAT LINE...: the file holds exactly these lines.
expect_file_lines() {
    local file=$1 what=$2
    shift 2
    if [[ $# -eq 0 ]]; then
        [[ ! -s $file ]] || problem "$what is not empty"
        return
    fi
    printf '%s\n' "$@" >"$work/expected"
    cmp -s "$file" "$work/expected" || problem "$what differs from: $(printf '[%s] ' "$@")"
}

expect_stdout() {
    expect_file_lines "$out" "standard output" "$@"
}

expect_stderr() {
    expect_file_lines "$err" "standard error" "$@"
}

# The image cache directories under a user cache directory, one a line, sorted.
image_dirs() {
    find "$1/com.corvane.tools.launcher" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | sort
}

# Sets $image to the one image cache directory under the cache, or reports a problem.
only_image_dir() {
    local -a dirs
    mapfile -t dirs < <(image_dirs "$1")
    image=
    if [[ ${#dirs[@]} -ne 1 ]]; then
        problem "expected one image cache directory under $1, found ${#dirs[@]}"
        return 1
    fi
    image=${dirs[0]}
}

# expect_said_in_out IMAGE LINE...: mode auto trains after the launch, in a process of its
# own: the launch says nothing, and the training's output (IMAGE/out) holds these lines.
expect_said_in_out() {
    local image=$1 line
    shift
    expect_stderr
    for line in "$@"; do
        grep -qxF -- "$line" "$image/out" 2>/dev/null || problem "$image/out does not hold: $line"
    done
}

announcement() {
    echo "$1: AOT training run, cache will be created at $2/aot (log: $2/log, out: $2/out)"
}

# expect_entries DIR NAME...: the directory holds exactly these entries (hidden ones too).
expect_entries() {
    local dir=$1 actual
    shift
    actual=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
    local wanted
    wanted=
    [[ $# -eq 0 ]] || wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ $actual == "$wanted" ]] || problem "$dir holds [$actual], expected [$wanted]"
}

# A launch whose VM options make the VM log, to a file, whether it opened the AOT cache.
aot_log_option() {
    echo "-J-Xlog:aot=info:file=$1::filecount=0"
}

# What the VM's AOT log says when it refuses a cache file it opened.
refusal="Loading static archive failed"
expect_cache_refused() {
    grep -qF "$refusal" "$1" 2>/dev/null ||
        problem "the VM did not refuse the damaged cache (its AOT log: $(head -c 300 "$1" 2>/dev/null | tr '\n' '|'))"
}

# The VM logs the opening before it checks the file: a cache it refuses is opened too. On
# Linux the launcher names the file through its open image cache directory
# ("/proc/self/fd/<n>/aot"), so that the file the VM opens is the one it checked.
expect_cache_opened() {
    { grep -qF "Opened AOT cache $2." "$1" 2>/dev/null ||
        grep -qE "Opened AOT cache /proc/self/fd/[0-9]+/${2##*/}\.\$" "$1" 2>/dev/null; } ||
        problem "the VM did not open the AOT cache $2 (its AOT log: $(head -c 300 "$1" 2>/dev/null | tr '\n' '|'))"
    if grep -qF "$refusal" "$1" 2>/dev/null; then
        problem "the VM refused the AOT cache $2: $(grep -F "$refusal" "$1")"
    fi
}

expect_no_cache_opened() {
    if grep -qF "Opened AOT cache" "$1" 2>/dev/null; then
        problem "the VM opened an AOT cache: $(grep -F "Opened AOT cache" "$1")"
    fi
}

main_class=com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher

# ---- the installations ---------------------------------------------------------------------

tools=(hello vm-info exit-with)

# make_installation HOME: a separate-runtime installation of the demo made by the packaging
# tool, empty arguments files.
make_installation() {
    local home=$1 tool
    local -a args=(--output "$home" --launcher "$launcher" --module-path "$work/demo/modules")
    for tool in "${tools[@]}"; do
        args+=(--tool "$tool")
    done
    if ! "$jdk/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
            "${args[@]}" >"$work/package.log" 2>&1; then
        fail_now "jdk$feature: the packaging tool makes the demo installation" "$(cat "$work/package.log")"
        finish
    fi
}

# changed_installation CACHE ANNOUNCEMENT ENTRY...: a changed arguments file of hello, then a
# changed modules hash, each gives a new image cache directory under CACHE with a training
# (announced as the function ANNOUNCEMENT words it) that leaves the entries there.
changed_installation() {
    local cache=$1 announce=$2
    shift 2
    local what file inst=$work/inst
    for what in "arguments file" "modules hash"; do
        if [[ $what == "arguments file" ]]; then
            file=$inst/conf/com.corvane.tools.launcher/hello.args
            echo "--enable-preview" >>"$file"
        else
            file=$inst/app/modules.hash
            echo "# changed" >>"$file"
        fi
        begin "a changed $what gives a new image cache directory and a new training"
        local -a old_dirs new_dirs
        mapfile -t old_dirs < <(image_dirs "$cache")
        run_tool "$cache" JAVA_HOME="$jdk" -- "$inst/bin/hello" -L-aot=auto Dee
        expect_status 0
        expect_stdout "Hello, Dee!"
        mapfile -t new_dirs < <(comm -13 <(printf '%s\n' "${old_dirs[@]}") <(image_dirs "$cache"))
        if [[ ${#new_dirs[@]} -ne 1 ]]; then
            problem "expected one new image cache directory, found ${#new_dirs[@]}"
        else
            expect_said_in_out "${new_dirs[0]}" "$("$announce" hello "${new_dirs[0]}")"
            expect_entries "${new_dirs[0]}" "$@"
        fi
        end
    done
}

# many_launchers PATTERN ENTRY...: 16 launchers of hello at once in mode auto on a fresh
# cache: none waits for a training nor says anything, every one prints the tool's output,
# one training follows (its output begins with a line with PATTERN), and the image cache
# directory holds the entries afterwards.
many_launchers() {
    local pattern=$1
    shift
    begin "16 launchers at once in mode auto on a fresh cache: one training, every launch right"
    local cache=$work/cache-many
    local i
    local -a pids=()
    # JVMs that start at the same moment race on each other's files in /tmp/hsperfdata_*:
    # one may find its own file locked by another's check for stale files and print a
    # warning into the tool's output. That is the VM's doing, not the launcher's, so these
    # launches keep their VM's performance data in memory.
    for ((i = 0; i < 16; i++)); do
        env -i LC_ALL=C.UTF-8 HOME="$work/home" XDG_CACHE_HOME="$cache" PATH=/usr/bin:/bin \
            JAVA_HOME="$jdk" "$work/inst/bin/hello" -L-aot=auto -- -J-XX:+PerfDisableSharedMem "n$i" \
            >"$work/many-$i.out" 2>"$work/many-$i.err" </dev/null &
        pids+=($!)
    done
    for ((i = 0; i < 16; i++)); do
        wait "${pids[$i]}"
        local s=$?
        [[ $s -eq 0 ]] || problem "launcher $i exited with $s"
        [[ $(cat "$work/many-$i.out") == "Hello, n$i!" ]] ||
            problem "launcher $i printed: $(tr '\n' '|' <"$work/many-$i.out")"
        [[ ! -s $work/many-$i.err ]] ||
            problem "launcher $i wrote on standard error: $(tr '\n' '|' <"$work/many-$i.err")"
    done
    if only_image_dir "$cache"; then
        local tries=0
        while [[ -e $image/attempted ]] && ((tries++ < 12000)); do
            sleep 0.01
        done
        [[ $(grep -cF "$pattern" "$image/out" 2>/dev/null) -eq 1 ]] ||
            problem "$image/out does not begin with one training's announcement"
        expect_entries "$image" "$@"
    fi
    end
}

# ---- JDK with AOT cache options ------------------------------------------------------------

# A VM option the VM refuses, typed on the first launch: the tool's own run shows the VM's
# complaint; the training after it is refused as well, nothing counts as failed, and the next
# launch with the option fixed makes its cache (a failure of the user's own costs no day of
# cache).
typo_case() {
    local kind=$1 cache=$work/cache-typo bin=$work/inst/bin
    rm -rf "$cache"
    begin "a mistyped -J option on the first launch leaves no failure; the next launch makes its $kind"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto -J-Xmx1q Ann
    expect_status 1
    grep -qF "Invalid maximum heap size: -Xmx1q" "$err" || problem "the VM's own complaint is not shown"
    # The training after the launch, refused as well, leaves nothing and says nothing.
    grep -qF "the VM refused this launch's -J options" "$err" && problem "the launch spoke of a training"
    [[ -z $(find "$cache" -name attempted 2>/dev/null) ]] || problem "a failed training's marker was left"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Ann
    expect_status 0
    expect_stdout "Hello, Ann!"
    [[ -n $(find "$cache" -name "$kind" 2>/dev/null) ]] || problem "no $kind was made: $(tr '\n' '|' <"$err")"
    end
}

aot_cases() {
    local inst=$work/inst bin=$work/inst/bin cache aot log

    # -- the first launch in mode auto trains and then runs the tool with the new cache --
    begin "first launch in mode auto: one announcement, the training's output in out, the tool's output once"
    cache=$work/cache-first
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/vm-info" -L-aot=auto
    expect_status 0
    expect_stdout "preview=disabled" "java.lang=closed" "java.home=$jdk" "java.version=$version" \
        "training=false"
    if only_image_dir "$cache"; then
        expect_said_in_out "$image" "$(announcement vm-info "$image")"
        expect_entries "$image" aot aot.inputs aot.size log out
        grep -qx "training=true" "$image/out" ||
            problem "the training's output (training=true) is not in $image/out"
        [[ -s $image/log ]] || problem "the AOT log $image/log is empty"
        first_image=$image
    fi
    end

    begin "the published cache is one the JVM accepts for the application (java -XX:AOTMode=on)"
    if [[ -n ${first_image:-} ]]; then
        run_tool "$cache" -- "$jdk/bin/java" -XX:AOTMode=on -XX:AOTCache="$first_image/aot" -Xms8m \
            --module-path "$inst/app/modules" -m "$main_class" vm-info
        expect_status 0
        expect_stdout "preview=disabled" "java.lang=closed" "java.home=$jdk" \
            "java.version=$version" "training=false"
        # The check means something only if the JVM refuses a cache it cannot use.
        echo "not a cache" >"$work/junk.aot"
        local good_status=$status
        run_tool "$cache" -- "$jdk/bin/java" -XX:AOTMode=on -XX:AOTCache="$work/junk.aot" -Xms8m \
            --module-path "$inst/app/modules" -m "$main_class" vm-info
        [[ $status -ne 0 ]] || problem "control: java -XX:AOTMode=on accepted a file that is no cache"
        status=$good_status
    else
        problem "no cache was trained"
    fi
    end

    begin "first launch in mode auto: the tool runs at once without a cache; the next launch uses the new one"
    cache=$work/cache-first-used
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$(aot_log_option "$work/first-used.log")" Bob
    expect_status 0
    expect_stdout "Hello, Bob!"
    if only_image_dir "$cache"; then
        expect_said_in_out "$image" "$(announcement hello "$image")"
        # The tool ran first, the training's children after it; the next launch opens the cache.
        rm -f "$work/first-used.log"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$(aot_log_option "$work/first-used.log")" Bob
        expect_cache_opened "$work/first-used.log" "$image/aot"
    fi
    end

    # -- later launches --
    cache=$work/cache-first-used
    local hello_image=$image
    begin "a later launch in mode auto passes the cache and prints nothing of its own"
    rm -f "$work/later.log"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$(aot_log_option "$work/later.log")" Ann
    expect_status 0
    expect_stdout "Hello, Ann!"
    expect_stderr
    expect_cache_opened "$work/later.log" "$hello_image/aot"
    expect_entries "$hello_image" aot aot.inputs aot.size log out
    end

    begin "a launch in mode off passes no cache"
    rm -f "$work/off.log"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=off "$(aot_log_option "$work/off.log")" Ann
    expect_status 0
    expect_stdout "Hello, Ann!"
    expect_stderr
    [[ -s $work/off.log ]] || problem "the VM wrote no AOT log in mode off"
    expect_no_cache_opened "$work/off.log"
    end

    begin "tool -J-Xmx40g after a training prints exactly the tool's output (a cache the VM cannot use stays silent)"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto -J-Xmx40g Ann
    expect_status 0
    expect_stdout "Hello, Ann!"
    expect_stderr
    # Without the launcher's logging option the same VM options write the VM's AOT
    # warnings into the tool's output; the user's own -J-Xlog:aot comes later and wins.
    run_tool "$cache" -- "$jdk/bin/java" -XX:AOTCache="$hello_image/aot" -Xmx40g -Xms8m \
        --module-path "$inst/app/modules" -m "$main_class" hello Ann
    grep -q "\[aot\]" "$out" ||
        echo "note: this JDK writes no AOT warning to standard output for an unusable cache"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto -J-Xmx40g -J-Xlog:aot Ann
    expect_status 0
    grep -q "\[aot\]" "$out" || problem "the user's -J-Xlog:aot did not win over the launcher's"
    end

    begin "mode create trains again and replaces the cache"
    local before
    before=$(stat -c %i "$hello_image/aot")
    rm -f "$work/create.log"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=create "$(aot_log_option "$work/create.log")" Cy
    expect_status 0
    expect_stdout "Hello, Cy!"
    expect_stderr "$(announcement hello "$hello_image")"
    [[ $(stat -c %i "$hello_image/aot") != "$before" ]] || problem "the cache file was not replaced"
    expect_entries "$hello_image" aot aot.inputs aot.size log out
    expect_cache_opened "$work/create.log" "$hello_image/aot"
    end

    # -- a changed installation trains into a new image cache directory --
    changed_installation "$cache" announcement aot aot.inputs aot.size log out

    # -- a self-contained jlink image --
    local module_path=$work/demo/modules
    [[ ! -d $jdk/jmods ]] || module_path+=":$jdk/jmods"
    if ! "$jdk/bin/jlink" --module-path "$module_path" \
            --add-modules com.corvane.tools.launcher,com.corvane.tools.demo \
            --no-header-files --no-man-pages --output "$work/image" >"$work/jlink.log" 2>&1; then
        fail_now "jlink makes a runtime image of the demo" "$(cat "$work/jlink.log")"
    else
        cp "$launcher" "$work/image/bin/hello"
        begin "a self-contained jlink image trains under the user cache directory and uses its cache"
        cache=$work/cache-image
        run_tool "$cache" PATH="$work/nojava" -- "$work/image/bin/hello" -L-aot=auto Eve
        expect_status 0
        expect_stdout "Hello, Eve!"
        if only_image_dir "$cache"; then
            expect_said_in_out "$image" "$(announcement hello "$image")"
            expect_entries "$image" aot aot.inputs aot.size log out
            run_tool "$cache" -- "$work/image/bin/hello" -L-aot=auto "$(aot_log_option "$work/image.log")" Eve
            expect_status 0
            expect_stdout "Hello, Eve!"
            expect_stderr
            expect_cache_opened "$work/image.log" "$image/aot"
        fi
        end
    fi

    # -- many launchers at once --
    many_launchers "AOT training run" aot aot.inputs aot.size log out

    # -- a published cache damaged afterwards --
    # Truncated or emptied: no longer the size of its record, it is not passed, and mode
    # auto trains a whole one in its place. Overwritten with garbage of its own size: the
    # VM refuses it, and the tool still runs with its own output and status and nothing of
    # the VM's complaint on either stream.
    local damage
    for damage in truncated empty garbage; do
        # One cache of hello and one of exit-with, each under its own user cache directory.
        local status_image=
        for cache in "$work/cache-$damage-status" "$work/cache-$damage"; do
            if [[ $cache == *-status ]]; then
                run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto 0
            else
                run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Ann
            fi
            image=
            only_image_dir "$cache"
            if [[ -z $image || ! -s $image/aot ]]; then
                break
            fi
            local size
            size=$(stat -c %s "$image/aot")
            case $damage in
                truncated) truncate -s $((size / 2)) "$image/aot" ;;
                empty) : >"$image/aot" ;;
                garbage) head -c "$size" /dev/urandom >"$image/aot" ;;
            esac
            [[ $cache == *-status ]] && status_image=$image
        done
        if [[ -z $image || -z $status_image ]]; then
            fail_now "a $damage cache: no cache was trained" "$(cat "$err")"
            continue
        fi

        if [[ $damage != garbage ]]; then
            begin "a $damage cache: not passed; mode auto trains a whole one in its place"
            run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Ann
            expect_status 0
            expect_stdout "Hello, Ann!"
            expect_said_in_out "$image" "$(announcement hello "$image")"
            expect_entries "$image" aot aot.inputs aot.size log out
            [[ $(cat "$image/aot.size") == "$(stat -c %s "$image/aot")" ]] ||
                problem "the cache trained again does not have its recorded size"
            end

            begin "a $damage cache: a tool whose training ends with its own status still gets one"
            run_tool "$work/cache-$damage-status" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto 3
            expect_status 3
            expect_stdout
            expect_said_in_out "$status_image" "$(announcement exit-with "$status_image")" \
                "exit-with: AOT training run ended with status 3; the cache was made"
            [[ -f $status_image/aot && ! -e $status_image/attempted ]] ||
                problem "a training that ended with the tool's status 3 published no cache"
            end

            continue
        fi

        begin "a $damage cache: the tool prints exactly its own output, and the VM refused the cache"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Ann
        expect_status 0
        expect_stdout "Hello, Ann!"
        expect_stderr
        # The same launch with the VM's AOT log in a file shows that the VM did look at the
        # damaged file and refuse it.
        rm -f "$work/$damage.log"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto \
            "$(aot_log_option "$work/$damage.log")" Ann
        expect_stdout "Hello, Ann!"
        expect_stderr
        expect_cache_refused "$work/$damage.log"
        end

        begin "a $damage cache: the tool's own exit status comes through"
        run_tool "$work/cache-$damage-status" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto 3
        expect_status 3
        expect_stdout
        expect_stderr
        end

        begin "a $damage cache: mode create trains a whole one again"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=create Ann
        expect_status 0
        expect_stdout "Hello, Ann!"
        expect_stderr "$(announcement hello "$image")"
        rm -f "$work/$damage-again.log"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto \
            "$(aot_log_option "$work/$damage-again.log")" Ann
        expect_stdout "Hello, Ann!"
        expect_cache_opened "$work/$damage-again.log" "$image/aot"
        end
    done
}

# ---- JDK with a dynamic class-data archive (13 to 24) ---------------------------------------

archive_announcement() {
    echo "$1: class-data archive training run, archive will be created at $2/cds (log: $2/log, out: $2/out)"
}

# A launch whose VM options make the VM log, to a file, where it loaded each class from.
class_load_option() {
    echo "-J-Xlog:class+load=info:file=$1::filecount=0"
}

# The VM logs a class from the dynamic archive as coming from the top shared file.
expect_from_archive() {
    grep -qF "com.corvane.tools.launcher.ToolLauncher source: shared objects file (top)" "$1" 2>/dev/null ||
        problem "the launcher module's main class was not loaded from the class-data archive (class log: $(grep -F ToolLauncher "$1" 2>/dev/null | head -n 1))"
}

expect_not_from_archive() {
    [[ -s $1 ]] || problem "the VM wrote no class log"
    if grep -qF "shared objects file (top)" "$1" 2>/dev/null; then
        problem "classes were loaded from a class-data archive: $(grep -F "(top)" "$1" | head -n 1)"
    fi
}

archive_cases() {
    local inst=$work/inst bin=$work/inst/bin cache hello_image

    # -- the first launch in mode auto trains and then runs the tool with the new archive --
    begin "first launch in mode auto: one announcement, the training's output in out, the tool's output once"
    cache=$work/cache-first
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/vm-info" -L-aot=auto
    expect_status 0
    expect_stdout "preview=disabled" "java.lang=closed" "java.home=$jdk" "java.version=$version" \
        "training=false"
    if only_image_dir "$cache"; then
        expect_said_in_out "$image" "$(archive_announcement vm-info "$image")"
        expect_entries "$image" cds cds.inputs cds.size log out
        grep -qx "training=true" "$image/out" ||
            problem "the training's output (training=true) is not in $image/out"
        [[ -s $image/log ]] || problem "the log $image/log is empty"
        [[ $(cat "$image/cds.size") == "$(stat -c %s "$image/cds")" ]] ||
            problem "the record holds $(cat "$image/cds.size"), the archive has $(stat -c %s "$image/cds") bytes"
        # With -Xshare:on the VM fails rather than run without an archive it cannot map.
        run_tool "$cache" -- "$jdk/bin/java" -Xshare:on -XX:SharedArchiveFile="$image/cds" -Xms8m \
            --module-path "$inst/app/modules" -m "$main_class" vm-info
        expect_status 0
        [[ $(head -n 1 "$out") == "preview=disabled" ]] || problem "java -Xshare:on with the archive did not run the tool"
    fi
    end

    begin "first launch in mode auto: the tool's own run after the training loads its classes from the archive"
    cache=$work/cache-first-used
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$(class_load_option "$work/first-used.log")" Bob
    expect_status 0
    expect_stdout "Hello, Bob!"
    hello_image=
    if only_image_dir "$cache"; then
        hello_image=$image
        expect_said_in_out "$image" "$(archive_announcement hello "$image")"
        # The tool ran first, the training's child after it; the next launch loads from the archive.
        rm -f "$work/first-used.log"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$(class_load_option "$work/first-used.log")" Bob
        expect_from_archive "$work/first-used.log"
    fi
    end

    # -- later launches --
    begin "a later launch in mode auto passes the archive and prints nothing of its own"
    rm -f "$work/later.log"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$(class_load_option "$work/later.log")" Ann
    expect_status 0
    expect_stdout "Hello, Ann!"
    expect_stderr
    expect_from_archive "$work/later.log"
    [[ -z $hello_image ]] || expect_entries "$hello_image" cds cds.inputs cds.size log out
    end

    begin "a launch in mode off passes no archive"
    rm -f "$work/off.log"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=off "$(class_load_option "$work/off.log")" Ann
    expect_status 0
    expect_stdout "Hello, Ann!"
    expect_stderr
    expect_not_from_archive "$work/off.log"
    end

    local option
    for option in -J-XX:-UseCompressedOops -J-Xmx40g -J-XX:+UseZGC; do
        begin "tool $option after a training prints exactly the tool's output (an archive the VM cannot use stays silent)"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto "$option" Ann
        expect_status 0
        expect_stdout "Hello, Ann!"
        expect_stderr
        end
    done

    begin "mode create trains again and replaces the archive"
    local before=
    [[ -z $hello_image ]] || before=$(stat -c %i "$hello_image/cds")
    rm -f "$work/create.log"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=create "$(class_load_option "$work/create.log")" Cy
    expect_status 0
    expect_stdout "Hello, Cy!"
    if [[ -n $hello_image ]]; then
        expect_stderr "$(archive_announcement hello "$hello_image")"
        [[ $(stat -c %i "$hello_image/cds") != "$before" ]] || problem "the archive was not replaced"
        expect_entries "$hello_image" cds cds.inputs cds.size log out
    fi
    expect_from_archive "$work/create.log"
    end

    # -- a changed installation trains into a new image cache directory --
    changed_installation "$cache" archive_announcement cds cds.inputs cds.size log out

    # -- self-contained images --
    begin "a self-contained image made by the packaging tool trains under the user cache directory and uses its archive"
    cache=$work/cache-image
    if "$jdk/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
            --output "$work/image" --layout self-contained --launcher "$launcher" \
            --module-path "$work/demo/modules" --tool hello >"$work/package-image.log" 2>&1; then
        run_tool "$cache" PATH="$work/nojava" -- "$work/image/bin/hello" -L-aot=auto Eve
        expect_status 0
        expect_stdout "Hello, Eve!"
        if only_image_dir "$cache"; then
            expect_said_in_out "$image" "$(archive_announcement hello "$image")"
            expect_entries "$image" cds cds.inputs cds.size log out
            run_tool "$cache" PATH="$work/nojava" -- "$work/image/bin/hello" -L-aot=auto \
                "$(class_load_option "$work/image.log")" Eve
            expect_status 0
            expect_stdout "Hello, Eve!"
            expect_stderr
            expect_from_archive "$work/image.log"
        fi
    else
        problem "the packaging tool made no self-contained image: $(tr '\n' '|' <"$work/package-image.log")"
    fi
    end

    # A jlink image without --generate-cds-archive has no base archive to build on.
    local module_path=$work/demo/modules
    [[ ! -d $jdk/jmods ]] || module_path+=":$jdk/jmods"
    begin "a jlink image without a base archive fails its training once, then runs silently"
    cache=$work/cache-no-base
    if "$jdk/bin/jlink" --module-path "$module_path" \
            --add-modules com.corvane.tools.launcher,com.corvane.tools.demo \
            --no-header-files --no-man-pages --output "$work/image-no-base" >"$work/jlink.log" 2>&1; then
        cp "$launcher" "$work/image-no-base/bin/hello"
        run_tool "$cache" PATH="$work/nojava" -- "$work/image-no-base/bin/hello" -L-aot=auto Eve
        expect_status 0
        expect_stdout "Hello, Eve!"
        if only_image_dir "$cache"; then
            # Said in the output of the training that followed the launch.
            expect_said_in_out "$image" "hello: cannot create class-data archive: the runtime has no base archive $work/image-no-base/lib/server/classes.jsa" \
                "hello: class-data archive creation failed; remove $image/attempted to retry"
            expect_entries "$image" attempted out
        fi
        run_tool "$cache" PATH="$work/nojava" -- "$work/image-no-base/bin/hello" -L-aot=auto Eve
        expect_status 0
        expect_stdout "Hello, Eve!"
        expect_stderr
    else
        problem "jlink made no image: $(tr '\n' '|' <"$work/jlink.log")"
    fi
    end

    # -- many launchers at once --
    many_launchers "class-data archive training run" cds cds.inputs cds.size log out

    # -- a published archive damaged afterwards --
    # A truncated archive crashes this VM (SIGBUS): it must never reach it. One that is not
    # the size the launcher recorded is not passed, and mode auto trains again; garbage of
    # the same size is passed, and the VM refuses it silently.
    local damage
    for damage in truncated empty garbage; do
        local status_cache=$work/cache-$damage-status status_image=
        cache=$work/cache-$damage
        run_tool "$status_cache" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto 0
        image=
        only_image_dir "$status_cache" && status_image=$image
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Ann
        image=
        only_image_dir "$cache"
        if [[ -z $image || ! -s $image/cds || -z $status_image || ! -s $status_image/cds ]]; then
            fail_now "a $damage archive: no archive was trained" "$(cat "$err")"
            continue
        fi
        local dir size
        for dir in "$image" "$status_image"; do
            size=$(stat -c %s "$dir/cds")
            chmod u+w "$dir/cds"
            case $damage in
                truncated) truncate -s $((size / 2)) "$dir/cds" ;;
                empty) : >"$dir/cds" ;;
                garbage) head -c "$size" /dev/urandom >"$dir/cds" ;;
            esac
        done
        local retrains=
        [[ $damage == garbage ]] || retrains=$(archive_announcement hello "$image")

        begin "a $damage archive: the tool prints exactly its own output"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Ann
        expect_status 0
        expect_stdout "Hello, Ann!"
        if [[ -n $retrains ]]; then
            expect_said_in_out "$image" "$retrains"
            [[ $(cat "$image/cds.size") == "$(stat -c %s "$image/cds")" ]] ||
                problem "the archive trained again does not have its recorded size"
        else
            expect_stderr
        fi
        end

        begin "a $damage archive: the tool's own exit status comes through"
        run_tool "$status_cache" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto 3
        expect_status 3
        expect_stdout
        if [[ -n $retrains ]]; then
            # The training run ends with the tool's own status: the VM wrote its archive at
            # that exit, so the archive is published all the same.
            expect_said_in_out "$status_image" "$(archive_announcement exit-with "$status_image")" \
                "exit-with: class-data archive training: the tool ended with status 3; the archive was made all the same"
            [[ -f $status_image/cds && ! -e $status_image/attempted ]] ||
                problem "a training that ended with the tool's status 3 published no archive"
        else
            expect_stderr
        fi
        end

        if [[ $damage == truncated ]]; then
            begin "a training that ends with the tool's 255 publishes its archive"
            local cache255=$work/cache-$damage-255
            run_tool "$cache255" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto 255
            expect_status 255
            expect_stdout
            image=
            only_image_dir "$cache255"
            if [[ -n $image ]]; then
                expect_said_in_out "$image" "$(archive_announcement exit-with "$image")" \
                    "exit-with: class-data archive training: the tool ended with status 255; the archive was made all the same"
                [[ -f $image/cds && ! -e $image/attempted ]] ||
                    problem "a training that ended with the tool's status 255 published no archive"
            fi
            end
        fi
    done
}

# ---- a user cache directory with a ':' ----------------------------------------------------

# colon_home_case TAG ENTRY...: the VM splits -Xlog at every ':' outside double quotes; below
# a user cache directory with a ':' in its path a first launch still trains, publishes the
# entries, and the log holds the VM's unified log of the tag TAG behind its VM log. Run on
# the dynamic archive's JDK only: a JDK 25 refuses a ':' in the paths of its AOT options
# ("must specify a single file name"), so no AOT cache can be made there.
colon_home_case() {
    local tag=$1
    shift
    begin "a user cache directory with a ':' in its path: the training publishes, its log holds the unified log"
    local cache=$work/cache-a:b/cache
    mkdir -p "$work/cache-a:b"
    run_tool "$cache" JAVA_HOME="$jdk" -- "$work/inst/bin/hello" -L-aot=auto Cy
    expect_status 0
    expect_stdout "Hello, Cy!"
    if only_image_dir "$cache"; then
        expect_entries "$image" "$@"
        grep -q "\[info *\]\[$tag" "$image/log" ||
            problem "the log holds no unified log of the $tag tag: $(tail -c 300 "$image/log" 2>/dev/null | tr '\n' '|')"
    fi
    [[ -z $(ls -A "$work/cache-a:b" | grep -vx cache) ]] ||
        problem "the VM wrote beside the user cache directory: $(ls -A "$work/cache-a:b" | tr '\n' ' ')"
    end
}

# ---- an installation whose path a file URI escapes --------------------------------------------

# HotSpot before 24 records the module path in its archive as file URIs and looks the escaped
# form up again ("my%20tools"), so its dump aborts in a home with a space or a non-ASCII
# character (JDK-8339460, fixed in 24).
# The launcher knows this beforehand: it neither trains nor marks a failure there, mode create
# says why in one line, and so does -L-info.
escaped_home_cases() {
    local name home cache escaped
    for name in "my tools" "outils-é"; do
        home=$work/escaped/$name
        escaped=${name// /%20}
        escaped=${escaped//é/%C3%A9}
        mkdir -p "$work/escaped"
        cp -a "$work/inst" "$home"

        begin "a home named \"$name\": the JDK's own dump aborts on the escaped path"
        rm -f "$work/escaped.jsa"
        run_tool "$work/cache-escaped-java" -- "$jdk/bin/java" -XX:ArchiveClassesAtExit="$work/escaped.jsa" \
            --module-path "$home/app/modules" -m "$main_class" hello Eve
        grep -qF "CDS dump aborted (path was \"$work/escaped/$escaped/app/modules/" "$out" "$err" ||
            problem "the VM did not abort its dump on the escaped path: $(tail -c 300 "$out" | tr '\n' '|')"
        [[ ! -e $work/escaped.jsa ]] || problem "the VM wrote an archive"
        end

        begin "a home named \"$name\": mode auto runs the tool as without a cache, trains nothing, marks nothing"
        cache=$work/cache-escaped-$feature
        rm -rf "$cache"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$home/bin/hello" -L-aot=auto Eve
        expect_status 0
        expect_stdout "Hello, Eve!"
        expect_stderr
        [[ -z $(find "$cache" -name attempted -o -name cds 2>/dev/null) ]] ||
            problem "a marker or an archive was left: $(find "$cache" | tr '\n' ' ')"
        end

        begin "a home named \"$name\": mode create and -L-info say why in one line"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$home/bin/hello" -L-aot=create Eve
        expect_status 1
        expect_stdout
        [[ $(wc -l <"$err") -eq 1 ]] && grep -qF "cannot archive the classes of an installation whose path holds" "$err" ||
            problem "mode create did not say why in one line: $(tr '\n' '|' <"$err")"
        run_tool "$cache" JAVA_HOME="$jdk" -- "$home/bin/hello" -L-info -L-aot=auto
        expect_status 0
        grep -qF "cache: none: Java $feature cannot archive the classes of an installation whose path holds" "$out" ||
            problem "-L-info did not say why: $(tr '\n' '|' <"$out")"
        end
    done
}

expect_stderr_has_line() {
    grep -qxF -- "$1" "$err" || problem "standard error lacks the line: $1"
}

# ---- main ----------------------------------------------------------------------------------

require_launcher
require_jdk "$feature" "the AOT cache tests (with javac, jar, jlink and the server VM)" \
    bin/java bin/javac bin/jar bin/jlink lib/libjli.so lib/server/libjvm.so
echo "jdk$feature: $jdk"

work=$work_root/jdk$feature
clear_work_dir "$work" .aot-real-tests-work "jdk$feature" || finish
mkdir -p "$work/home" "$work/nojava"
work=$(realpath "$work")
out=$work/stdout
err=$work/stderr
version=$(release_version "$jdk")

if ! "$source_dir/demo/build.sh" "$jdk" "$work/demo" >"$work/demo-build.log" 2>&1; then
    fail_now "jdk$feature: the demo modules build with this JDK" "$(cat "$work/demo-build.log")"
    finish
fi
make_installation "$work/inst"

# The AOT cache options came with feature 25 (JEP 483 and 514), the dynamic archive with 13.
if [[ $feature -ge 25 ]]; then
    aot_cases
    typo_case aot
    training_cases
elif [[ $feature -ge 13 ]]; then
    archive_cases
    typo_case cds
    colon_home_case cds cds cds.inputs cds.size log out
    escaped_home_cases
else
    fail_now "jdk$feature: the launcher makes no start-up cache for a JDK before 13"
fi
finish
