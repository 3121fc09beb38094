# shellcheck shell=bash
# What the shell test scripts share: the report of their cases (test_report.sh), the JDKs
# of this machine (find_jdks.sh), their arguments, the packaging tool built and run, and the
# expectations of a launch or a packaging. Sourced by the scripts; it runs nothing of its
# own. The expectations read the last run's standard output and error from the files $out
# and $err, and its status from $status.

lib_dir=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/test_report.sh
source "$lib_dir/test_report.sh"
# shellcheck source=SCRIPTDIR/find_jdks.sh
source "$lib_dir/find_jdks.sh"

status=
last_command=

# take_arguments USAGE NAME... -- "$@": sets each named variable from the script's
# arguments, in order; with another count, prints "usage: <script> USAGE" and exits 2.
take_arguments() {
    local usage=$1 name
    shift
    local -a names=()
    while [[ $1 != -- ]]; do
        names+=("$1")
        shift
    done
    shift
    if [[ $# -ne ${#names[@]} ]]; then
        echo "usage: $0 $usage" >&2
        exit 2
    fi
    for name in "${names[@]}"; do
        printf -v "$name" '%s' "$1"
        shift
    done
}

# require_jdk FEATURE WHAT FILE...: sets jdk to a JDK of the feature version that has every
# FILE (find_jdks), or fails, saying what it is needed for, where it was looked for and why
# a JDK found there is not usable, and finishes.
require_jdk() {
    local feature=$1 what=$2
    shift 2
    find_jdks "$@"
    jdk=${jdk_home[$feature]:-}
    if [[ -n $jdk ]]; then
        return 0
    fi
    fail_now "jdk$feature: no usable JDK $feature found for $what" \
        "looked at JAVA_HOME${JAVA_HOME:+ ($JAVA_HOME)} and the release files of /usr/lib/jvm/*" \
        ${jdk_note[$feature]:+"not usable:${jdk_note[$feature]%;}"} \
        "install a JDK $feature under /usr/lib/jvm or point JAVA_HOME at one"
    finish
}

# build_packager JDK DIR: the packaging tool's modules built with the JDK into DIR, or a
# failure with the build's output, and finish.
build_packager() {
    if ! "$source_dir/java/build.sh" "$1" "$2" >"$2.log" 2>&1; then
        fail_now "the packaging tool builds" "$(sed 's/^/    /' "$2.log")"
        finish
    fi
}

# run_packager JDK MODULES ARG...: the packaging tool of the directory MODULES run on the
# JDK, its output in $out and $err.
run_packager() {
    local home=$1 modules=$2
    shift 2
    last_command="launcher-package (on $home) $(printf '%q ' "$@")"
    "$home/bin/java" --module-path "$modules" --module com.corvane.tools.packager "$@" >"$out" 2>"$err" </dev/null
    status=$?
}

# print_last_run: the last command, its status and the first lines of its output, for a
# failed case's report.
print_last_run() {
    echo "    command: $last_command"
    echo "    status: $status"
    sed 's/^/    stdout | /' "$out" 2>/dev/null | head -20
    sed 's/^/    stderr | /' "$err" 2>/dev/null | head -20
}

expect_status() {
    [[ $status -eq $1 ]] || problem "exit status $status, expected $1"
}

expect_stderr_has() {
    grep -qF -- "$1" "$err" || problem "standard error lacks: $1"
}

expect_stdout_has() {
    grep -qF -- "$1" "$out" || problem "standard output lacks: $1"
}

# expect_file_is FILE LINE...: the file holds exactly these lines.
expect_file_is() {
    local file=$1
    shift
    printf '%s\n' "$@" >"$work/expected"
    cmp -s "$file" "$work/expected" || problem "$file is not: $(printf '[%s] ' "$@")"
}

expect_stdout_is() {
    printf '%s\n' "$@" >"$work/expected"
    cmp -s "$out" "$work/expected" || problem "standard output is not: $(printf '[%s] ' "$@")"
}

# A refused packaging writes nothing: neither its output nor a temporary directory beside
# it; the output's parent $work/out holds what it held before ($out_before, which a script
# may set as each case begins; empty unless it does).
out_before=
expect_nothing_written() {
    local now
    now=$(ls -A "$work/out" 2>/dev/null)
    [[ $now == "$out_before" ]] ||
        problem "left behind in the output's parent: $(comm -13 <(echo "$out_before") <(echo "$now") | tr '\n' ' ')"
}
