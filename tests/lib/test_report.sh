# shellcheck shell=bash
# Reporting for the shell test scripts: a case begins, collects problems and ends with PASS
# or FAIL; finish prints the counts and exits 0 only when at least one case passed and none
# failed. Sourced by the scripts; it runs nothing of its own.
#
# A script may redefine two hooks after sourcing this file:
#   on_begin    runs as each case begins (default: nothing);
#   on_failure  prints, after the problems of a failed case, what the script knows of the
#               case's launches (default: nothing); show_last_launch is one such report.

passed=0
failed=0
case_name=
problems=()

on_begin() { :; }
on_failure() { :; }

begin() {
    case_name=$1
    problems=()
    on_begin
}

problem() {
    problems+=("$1")
}

# Ends the current case; a failure shows what went wrong and then the script's on_failure.
end() {
    if [[ ${#problems[@]} -eq 0 ]]; then
        echo "PASS: $case_name"
        passed=$((passed + 1))
        return
    fi
    echo "FAIL: $case_name"
    local p
    for p in "${problems[@]}"; do
        echo "    $p"
    done
    on_failure
    failed=$((failed + 1))
}

# A failure outside a case (a missing JDK, a build step): the title, then each further
# argument indented on its own line.
fail_now() {
    echo "FAIL: $1"
    shift
    local line
    for line in "$@"; do
        echo "    $line"
    done
    failed=$((failed + 1))
}

finish() {
    echo "$passed passed, $failed failed"
    if [[ $failed -ne 0 || $passed -eq 0 ]]; then
        exit 1
    fi
    exit 0
}

# show_last_launch LABEL: when a launch was recorded in $last_command, prints it under LABEL
# with its $status and the contents of the files $out and $err.
# shellcheck disable=SC2154 # out and err are the script's
show_last_launch() {
    [[ -n ${last_command:-} ]] || return 0
    echo "    $1: $last_command"
    echo "    status: $status"
    echo "    stdout:"
    sed 's/^/      | /' "$out"
    echo "    stderr:"
    sed 's/^/      | /' "$err"
}

# require_launcher: fails and finishes unless $launcher is an executable file; else makes
# $launcher its real path.
require_launcher() {
    if [[ ! -x $launcher ]]; then
        fail_now "the launcher $launcher exists and is executable"
        finish
    fi
    launcher=$(realpath "$launcher")
}

# clear_work_dir DIR MARKER [LABEL]: empties DIR for a run and leaves the file MARKER in it,
# so that a later run may empty it again. A DIR that exists without MARKER was not made by
# the tests and is left alone: a failure, titled with "LABEL: " when LABEL is given, and
# status 1.
clear_work_dir() {
    local dir=$1 marker=$2 label=${3:+$3: }
    if [[ -e $dir && ! -e $dir/$marker ]]; then
        fail_now "${label}work directory $dir exists and was not made by these tests"
        return 1
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    touch "$dir/$marker"
}

# run_clean OUT ERR [FIXED=VALUE...] -- [NAME=VALUE...] -- COMMAND [ARG...]
# Runs the command with standard input from /dev/null, standard output to OUT and standard
# error to ERR, in an environment of only a UTF-8 locale (so that the VM decodes the
# arguments as UTF-8), the fixed variables and the named ones, so that nothing of the
# caller's (JAVA_HOME, JAVA_TOOL_OPTIONS, LD_LIBRARY_PATH, ...) leaks in; a named variable
# wins over a fixed one of the same name. Sets status, and last_command to the named
# variables and the command, for a report.
run_clean() {
    local stdout=$1 stderr=$2
    shift 2
    local -a fixed=() vars=()
    while [[ $1 != -- ]]; do
        fixed+=("$1")
        shift
    done
    shift
    while [[ $1 != -- ]]; do
        vars+=("$1")
        shift
    done
    shift
    last_command="${vars[*]} $(printf '%q ' "$@")"
    # The run's own mark, by which the helpers it started are found.
    local token=$$-$RANDOM-$RANDOM
    env -i LC_ALL=C.UTF-8 "${fixed[@]}" "${vars[@]}" _LAUNCHER_TESTS_RUN="$token" "$@" \
        >"$stdout" 2>"$stderr" </dev/null
    status=$?
    wait_for_helpers "$token"
}

# wait_for_helpers TOKEN: waits (at most 5 minutes) until no helper that a run marked TOKEN
# started runs any more: in mode auto the training or assembly follows the launch in a
# process of its own, and what it publishes is what the next check looks at.
wait_for_helpers() {
    local i
    for ((i = 0; i < 6000; i++)); do
        helpers_of_run "$1" || return 0
        sleep 0.05
    done
    echo "a helper of the run $1 still runs" >&2
}

# helpers_of_run TOKEN: true while a process started in the assembly phase, with the run's
# mark in its environment, runs.
helpers_of_run() {
    local -a marked
    mapfile -t marked < <(grep -slzx -e "_LAUNCHER_TESTS_RUN=$1" /proc/[0-9]*/environ 2>/dev/null)
    [[ ${#marked[@]} -gt 0 ]] || return 1
    grep -qslzx -e "_ORVEL_LAUNCHER_AOT_PHASE=assembly" "${marked[@]}" 2>/dev/null
}
