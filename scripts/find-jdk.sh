#!/usr/bin/env bash
# Prints the home of the JDK the demo and the benchmark use: JAVA_HOME when it
# is a JDK (release file, bin/javac, bin/jar, lib/libjli.so), else the newest
# such JDK under /usr/lib/jvm by the JAVA_VERSION of its release file. Says
# what is missing and exits 1 when there is none.
set -euo pipefail

is_jdk() {
    [[ -f $1/release && -x $1/bin/javac && -x $1/bin/jar && -e $1/lib/libjli.so ]]
}

jdk=
if [[ -n ${JAVA_HOME:-} ]]; then
    if is_jdk "$JAVA_HOME"; then
        jdk=$JAVA_HOME
    else
        echo "find-jdk: JAVA_HOME ($JAVA_HOME) is not a JDK (it needs release, bin/javac, bin/jar and lib/libjli.so); looking in /usr/lib/jvm" >&2
    fi
fi
if [[ -z $jdk ]]; then
    newest=
    for dir in /usr/lib/jvm/*/; do
        dir=${dir%/}
        is_jdk "$dir" || continue
        version=$(sed -n 's/^JAVA_VERSION="\([^"]*\)".*/\1/p' "$dir/release")
        [[ -n $version ]] || continue
        if [[ -z $newest ]] || [[ $(printf '%s\n%s\n' "$newest" "$version" | sort -V | tail -n 1) != "$newest" ]]; then
            newest=$version
            jdk=$dir
        fi
    done
fi
if [[ -z $jdk ]]; then
    echo "find-jdk: no JDK found: set JAVA_HOME to a JDK (with bin/javac), or install one under /usr/lib/jvm (Debian: apt-get install openjdk-17-jdk-headless)" >&2
    exit 1
fi
realpath "$jdk"
