# shellcheck shell=bash
# Finding the installed JDKs for the shell test scripts, at run time, in JAVA_HOME and in
# /usr/lib/jvm/*/release. Sourced by the scripts; find_jdks does the looking.

declare -A jdk_home=()  # feature version -> real path of a usable JDK
declare -A jdk_note=()  # feature version -> why a JDK of that version was not usable
declare -A jdk_seen=()

# release_version HOME: the JAVA_VERSION of the JDK's release file ("17.0.15").
release_version() {
    sed -n 's/^JAVA_VERSION="\([^"]*\)".*/\1/p' "$1/release"
}

# The feature version from a release file's JAVA_VERSION ("17.0.15" -> 17, "1.8.0" -> 8).
feature_version() {
    local version
    version=$(release_version "$1")
    version=${version#1.}
    echo "${version%%[!0-9]*}"
}

# consider_jdk DIR FILE...: takes DIR as the JDK of its feature version if none was taken
# yet and every FILE is there; notes the first missing one otherwise.
consider_jdk() {
    local dir real feature tool
    dir=$1
    shift
    [[ -f $dir/release ]] || return
    real=$(realpath -e "$dir") || return
    # Debian names one JDK under several links; each directory is looked at once.
    [[ -z ${jdk_seen[$real]:-} ]] || return
    jdk_seen[$real]=1
    feature=$(feature_version "$real")
    [[ -n $feature ]] || return
    [[ -z ${jdk_home[$feature]:-} ]] || return
    for tool in "$@"; do
        if [[ ! -e $real/$tool ]]; then
            jdk_note[$feature]+=" $real has no $tool;"
            return
        fi
    done
    jdk_home[$feature]=$real
}

# find_jdks FILE...: fills jdk_home and jdk_note from JAVA_HOME first, then /usr/lib/jvm/*;
# a JDK is usable when every FILE (bin/java, lib/libjli.so, ...) is under its home.
find_jdks() {
    local dir
    if [[ -n ${JAVA_HOME:-} ]]; then
        consider_jdk "$JAVA_HOME" "$@"
    fi
    for dir in /usr/lib/jvm/*/; do
        consider_jdk "${dir%/}" "$@"
    done
}
