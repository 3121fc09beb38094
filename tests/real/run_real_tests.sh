#!/usr/bin/env bash
# Starts the demo tools through the built launcher on the installed JDKs: a separate-runtime
# installation found through JAVA_HOME, through PATH and through the settings probe, and a
# self-contained image made with jlink. Checks that the arguments reach the tool unchanged,
# that the options of the launcher arguments file take effect in the VM, and that the tool's
# exit status is the launcher's.
#
# usage: run_real_tests.sh <launcher> <source-dir> <work-dir> [feature-version...]
#
# The feature versions name the JDKs to test (default: 17 25). JDKs are looked up at run
# time in JAVA_HOME and in /usr/lib/jvm/*/release; a JDK that is needed but not found is a
# failure. Everything is written below <work-dir>/jdk<version>.
set -uo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: $0 <launcher> <source-dir> <work-dir> [feature-version...]" >&2
    exit 2
fi
launcher=$1
source_dir=$2
work_root=$3
shift 3
if [[ $# -gt 0 ]]; then
    wanted=("$@")
else
    wanted=(17 25)
fi

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"

# A failed case shows what its last launch printed.
on_failure() {
    show_last_launch command
}

find_jdks bin/java bin/javac bin/jar bin/jlink lib/libjli.so

# ---- running a launch ----------------------------------------------------------------------

out=
err=
status=
last_command=

# run_tool [NAME=VALUE...] -- command [args...]
# Runs the command in an environment of only the given variables and a few fixed ones.
run_tool() {
    run_clean "$out" "$err" HOME="$work/home" XDG_CACHE_HOME="$work/cache" -- "$@"
}

expect_status() {
    [[ $status -eq $1 ]] || problem "exit status $status, expected $1"
}

# expect_stdout LINE...: standard output is exactly these lines.
expect_stdout() {
    if [[ $# -eq 0 ]]; then
        [[ ! -s $out ]] || problem "standard output is not empty"
        return
    fi
    printf '%s\n' "$@" >"$work/expected"
    cmp -s "$out" "$work/expected" || problem "standard output differs from: $(printf '[%s] ' "$@")"
}

expect_stderr_empty() {
    [[ ! -s $err ]] || problem "standard error is not empty"
}

expect_stderr_has() {
    grep -qF -- "$1" "$err" || problem "standard error lacks: $1"
}

# expect_echo ARG...: echo-args reported exactly these arguments, byte for byte.
expect_echo() {
    local i=0 arg hex
    {
        echo "count=$#"
        for arg in "$@"; do
            hex=$(printf '%s' "$arg" | od -An -v -tx1 | tr -d ' \n')
            echo "[$i] len=$((${#hex} / 2)) utf8=$hex"
            i=$((i + 1))
        done
    } >"$work/expected"
    # The bracketed text is for people; the bytes in hex are what is compared.
    sed 's/ text=\[.*$//' "$out" >"$work/actual"
    cmp -s "$work/actual" "$work/expected" ||
        problem "arguments differ; expected: $(printf '[%s] ' "$@")"
}

# expect_vm_info PREVIEW JAVA_LANG HOME VERSION
expect_vm_info() {
    expect_stdout "preview=$1" "java.lang=$2" "java.home=$3" "java.version=$4" "training=false"
}

# ---- the installations ---------------------------------------------------------------------

tools=(hello echo-args exit-with vm-info)
preview_and_opens=(--enable-preview --add-opens=java.base/java.lang=com.corvane.tools.demo)

# package ARG...: runs the packaging tool of the repository on the JDK under test; a failure
# is reported as one and returns 1.
package() {
    if ! "$jdk/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager "$@" \
            >"$work/package.log" 2>&1; then
        fail_now "jdk$feature: the packaging tool makes an installation: $(printf '%q ' "$@")" "$(cat "$work/package.log")"
        return 1
    fi
}

# make_installation HOME [VM_INFO_OPTION...]: a separate-runtime installation of the demo,
# made by the packaging tool, whose vm-info starts with the given options; every other tool
# has an empty arguments file.
make_installation() {
    local home=$1 tool
    shift
    local -a args=(--output "$home" --launcher "$launcher" --module-path "$work/demo/modules")
    for tool in "${tools[@]}"; do
        args+=(--tool "$tool")
        if [[ $tool == vm-info ]]; then
            local option
            for option in "$@"; do
                args+=(--java-option "$option")
            done
        fi
    done
    package "${args[@]}" && add_unknown_tool "$home"
}

# add_unknown_tool HOME: a copy of the launcher named nosuchtool, with an empty arguments file,
# as the packaging tool would lay it out; it refuses a name that no provider has.
add_unknown_tool() {
    cp "$1/bin/hello" "$1/bin/nosuchtool" && : >"$1/conf/com.corvane.tools.launcher/nosuchtool.args"
}

# make_image HOME: a self-contained runtime image of the demo made by the packaging tool
# with the JDK's jlink, with the tools in its bin. In an image the arguments files are
# optional: only vm-info keeps one, with the options.
make_image() {
    local home=$1 tool option
    local -a args=(--output "$home" --layout self-contained --launcher "$launcher" --module-path "$work/demo/modules")
    for tool in "${tools[@]}"; do
        args+=(--tool "$tool")
        if [[ $tool == vm-info ]]; then
            for option in "${preview_and_opens[@]}"; do
                args+=(--java-option "$option")
            done
        fi
    done
    package "${args[@]}" && add_unknown_tool "$home" || return
    for tool in "${tools[@]}" nosuchtool; do
        [[ $tool == vm-info ]] || rm "$home/conf/com.corvane.tools.launcher/$tool.args"
    done
}

# ---- the cases -----------------------------------------------------------------------------

# Arguments that a launcher could lose, split, join, re-quote, re-encode or take for its own.
# shellcheck disable=SC2016 # the dollar sign is meant literally
tricky_args=(
    "two  blanks and a	tab"
    "it's \"quoted\" 'twice'"
    ""
    "Grüße"
    "日本"
    '$HOME \back\slash * ?'
    "-version"
    "--help"
)

# Cases that hold for every way the runtime is found; $1 labels them, $2 is the bin
# directory, $3 the expected java.home, and the rest are the environment of each launch.
argument_and_status_cases() {
    local label=$1 bin=$2 home=$3
    shift 3
    local -a vars=("$@")

    begin "$label: hello greets"
    run_tool "${vars[@]}" -- "$bin/hello" Alice
    expect_status 0
    expect_stdout "Hello, Alice!"
    expect_stderr_empty
    end

    begin "$label: blanks, quotes, an empty argument, non-ASCII text and option-like arguments reach the tool unchanged"
    run_tool "${vars[@]}" -- "$bin/echo-args" "${tricky_args[@]}" "@$work/argfile"
    expect_status 0
    expect_echo "${tricky_args[@]}" "@$work/argfile"
    expect_stderr_empty
    end

    # Launcher options are consumed at the front; what is behind them is the tool's.
    local -a row
    local rows=(
        "-- -Lx|-Lx"
        "-L-aot=off a b|a b"
        "-L-aot=off|"
        "-L-aot=off -- -Lx|-Lx"
        "-- --|--"
        "-- -L-aot=auto|-L-aot=auto"
    )
    local r given expected
    for r in "${rows[@]}"; do
        given=${r%%|*}
        expected=${r#*|}
        read -r -a row <<<"$given"
        local -a want=()
        [[ -z $expected ]] || read -r -a want <<<"$expected"
        begin "$label: echo-args $given: the tool receives [${expected}]"
        run_tool "${vars[@]}" -- "$bin/echo-args" "${row[@]}"
        expect_status 0
        expect_echo "${want[@]}"
        expect_stderr_empty
        end
    done

    local code
    for code in 0 3 42; do
        begin "$label: exit-with $code: the launcher exits with $code"
        run_tool "${vars[@]}" -- "$bin/exit-with" "$code"
        expect_status "$code"
        expect_stdout
        expect_stderr_empty
        end
    done

    begin "$label: an unknown tool name gets the tool launcher's message and status 1"
    run_tool "${vars[@]}" -- "$bin/nosuchtool" x
    expect_status 1
    expect_stdout
    expect_stderr_has "nosuchtool: no such tool in this installation"
    expect_stderr_has "echo-args, exit-with, hello, vm-info"
    end

    begin "$label: vm-info runs on the expected runtime with the options of its arguments file"
    run_tool "${vars[@]}" -- "$bin/vm-info"
    expect_status 0
    expect_vm_info enabled open "$home" "$version"
    expect_stderr_empty
    end
}

test_jdk() {
    local feature=$1
    local jdk=${jdk_home[$feature]:-}
    if [[ -z $jdk ]]; then
        local found='' f
        for f in "${!jdk_home[@]}"; do
            found+="${found:+, }$f (${jdk_home[$f]})"
        done
        fail_now "jdk$feature: no usable JDK $feature found" \
            "looked at JAVA_HOME${JAVA_HOME:+ ($JAVA_HOME)} and the release files of /usr/lib/jvm/*; usable JDKs found: ${found:-none}" \
            ${jdk_note[$feature]:+"not usable:${jdk_note[$feature]%;}"} \
            "install a JDK $feature (with javac, jar and jlink) under /usr/lib/jvm or point JAVA_HOME at one"
        return
    fi
    echo "jdk$feature: $jdk"

    work=$work_root/jdk$feature
    # The work directory is cleared on every run; refuse to clear one that is not ours.
    clear_work_dir "$work" .real-tests-work "jdk$feature" || return
    mkdir -p "$work/home" "$work/cache" "$work/nojava"
    work=$(realpath "$work")
    out=$work/stdout
    err=$work/stderr
    last_command=
    echo "an argument file that the tool must not see expanded" >"$work/argfile"
    version=$(release_version "$jdk")

    if ! "$source_dir/demo/build.sh" "$jdk" "$work/demo" >"$work/demo-build.log" 2>&1; then
        fail_now "jdk$feature: the demo modules build with this JDK" "$(cat "$work/demo-build.log")"
        return
    fi

    # -- separate runtime, found through JAVA_HOME --
    make_installation "$work/sep" "${preview_and_opens[@]}"
    make_installation "$work/sep-plain"
    argument_and_status_cases "jdk$feature JAVA_HOME" "$work/sep/bin" "$jdk" \
        JAVA_HOME="$jdk" PATH=/usr/bin:/bin

    begin "jdk$feature JAVA_HOME: without the options in its arguments file vm-info reports preview disabled and java.lang closed"
    run_tool JAVA_HOME="$jdk" PATH=/usr/bin:/bin -- "$work/sep-plain/bin/vm-info"
    expect_status 0
    expect_vm_info disabled closed "$jdk" "$version"
    expect_stderr_empty
    end

    # java's white-space options keep their values in the variable; its note comes once.
    begin "jdk$feature JAVA_HOME: JDK_JAVA_OPTIONS gives a Tool tool its options as java takes them, with java's note"
    local java_options="--enable-preview --add-opens java.base/java.lang=com.corvane.tools.demo"
    run_tool JAVA_HOME="$jdk" PATH=/usr/bin:/bin "JDK_JAVA_OPTIONS=$java_options" -- "$work/sep-plain/bin/vm-info"
    expect_status 0
    expect_vm_info enabled open "$jdk" "$version"
    [[ $(cat "$err") == "NOTE: Picked up JDK_JAVA_OPTIONS: $java_options" ]] || problem "standard error: $(cat "$err")"
    end

    # The JDK's launcher library starts the launcher again when LD_LIBRARY_PATH names the VM
    # library of another runtime; the new process must hand the tool the same arguments.
    local other='' candidate
    for candidate in "${jdk_home[@]}"; do
        if [[ $candidate != "$jdk" && -e $candidate/lib/server/libjvm.so ]]; then
            other=$candidate
            break
        fi
    done
    if [[ -n $other ]]; then
        # The library compares LD_LIBRARY_PATH with its own canonical directory, so the
        # JAVA_HOME forms that are not canonical matter: a trailing slash and a link.
        ln -s "$jdk" "$work/jdk-link"
        local form java_home
        for form in canonical trailing-slash link; do
            case $form in
                canonical) java_home=$jdk ;;
                trailing-slash) java_home=$jdk/ ;;
                link) java_home=$work/jdk-link ;;
            esac
            begin "jdk$feature JAVA_HOME ($form): with LD_LIBRARY_PATH naming another VM library the tool still receives exactly its arguments"
            run_tool JAVA_HOME="$java_home" PATH=/usr/bin:/bin LD_LIBRARY_PATH="$other/lib/server" -- \
                "$work/sep/bin/echo-args" -L-aot=off -- -Lx "a b" --
            expect_status 0
            expect_echo -Lx "a b" --
            expect_stderr_empty
            end

            # Behind "--" a launcher option is the tool's argument, also after a restart.
            local given
            for given in -L-aot=off -L-aot=bad; do
                begin "jdk$feature JAVA_HOME ($form): with LD_LIBRARY_PATH naming another VM library -- $given x reaches the tool as two arguments"
                run_tool JAVA_HOME="$java_home" PATH=/usr/bin:/bin LD_LIBRARY_PATH="$other/lib/server" -- \
                    "$work/sep/bin/echo-args" -- "$given" x
                expect_status 0
                expect_echo "$given" x
                expect_stderr_empty
                end
            done
        done
    else
        echo "note: jdk$feature: no second JDK with a server VM found, so the restart with LD_LIBRARY_PATH is not tried"
    fi

    # -- separate runtime, found through PATH --
    begin "jdk$feature PATH: with JAVA_HOME unset the runtime of the java on PATH is used"
    run_tool PATH="$jdk/bin:/usr/bin:/bin" -- "$work/sep/bin/vm-info"
    expect_status 0
    expect_vm_info enabled open "$jdk" "$version"
    expect_stderr_empty
    end

    begin "jdk$feature PATH: exit status and arguments pass through"
    run_tool PATH="$jdk/bin:/usr/bin:/bin" -- "$work/sep/bin/exit-with" 42
    expect_status 42
    expect_stdout
    expect_stderr_empty
    end

    # -- separate runtime, found through the settings probe --
    # The first java on PATH is a script whose directory's parent is no runtime image, so
    # the launcher has to run it and read the java.home it reports. It logs each call.
    mkdir -p "$work/wrap/bin"
    cat >"$work/wrap/bin/java" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/wrap/calls"
exec "$jdk/bin/java" "\$@"
EOF
    chmod +x "$work/wrap/bin/java"

    begin "jdk$feature probe: a java on PATH outside a runtime image is asked for its java.home"
    : >"$work/wrap/calls"
    run_tool PATH="$work/wrap/bin:/usr/bin:/bin" -- "$work/sep/bin/vm-info"
    expect_status 0
    expect_vm_info enabled open "$jdk" "$version"
    expect_stderr_empty
    if [[ $(cat "$work/wrap/calls") != "-XshowSettings:properties -version" ]]; then
        problem "the java on PATH was not run once as the settings probe; its calls: $(tr '\n' '|' <"$work/wrap/calls")"
    fi
    end

    begin "jdk$feature probe: arguments and exit status pass through"
    run_tool PATH="$work/wrap/bin:/usr/bin:/bin" -- "$work/sep/bin/echo-args" "a b" "" "Grüße"
    expect_status 0
    expect_echo "a b" "" "Grüße"
    expect_stderr_empty
    end

    # -- self-contained runtime image --
    make_image "$work/image" || return

    argument_and_status_cases "jdk$feature image" "$work/image/bin" "$work/image" \
        PATH="$work/nojava"

    begin "jdk$feature image: the launcher's own image wins over JAVA_HOME"
    run_tool JAVA_HOME="$work/no-such-jdk" PATH="$work/nojava" -- "$work/image/bin/vm-info"
    expect_status 0
    expect_vm_info enabled open "$work/image" "$version"
    expect_stderr_empty
    end
}

require_launcher
for feature in "${wanted[@]}"; do
    test_jdk "$feature"
done
finish
