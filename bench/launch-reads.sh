#!/usr/bin/env bash
# What a launch reads before the hand-off, and what a first launch with many class-path jars
# costs, run by hand on a fake runtime image whose JDK launcher library is the test double
# (build/ci/tests/jli_double/libjli.so: it returns at once and plays the VM's part of a
# training), so that the figures are the launcher's own work:
#
#   reads   for one later launch (its cache published by a first launch before) of a tool with
#           500 class-path jars and an arguments file of about 1 MB: how often the release
#           file, the arguments file and the cache's records are opened, the read calls on
#           them, and the system calls of the whole launch (strace -f -c)
#   jars    the first launch of a tool in mode auto (its training with the double, the record
#           of the cache's inputs included) with 20 and with 3000 class-path jars: the median
#           of RUNS launches each, a fresh cache home every time, and their ratio
#
# usage: bench/launch-reads.sh [LAUNCHER [RUNS]]
#   LAUNCHER defaults to build/ci/launcher (build it first: cmake --preset ci && cmake --build
#   --preset ci); give another build's launcher to compare. RUNS defaults to 7.
# Needs strace for the first part (skipped with a note when it is missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
launcher=$(realpath "${1:-$root/build/ci/launcher}")
runs=${2:-7}
double=$root/build/ci/tests/jli_double/libjli.so
[[ -x $launcher ]] || { echo "no launcher at $launcher" >&2; exit 1; }
[[ -f $double ]] || { echo "no JLI double at $double (build the ci preset)" >&2; exit 1; }
work=$(mktemp -d /tmp/launch-reads.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A fake server-VM runtime image of the JDK 25 form.
image=$work/jdk
mkdir -p "$image/lib/server"
cp "$double" "$image/lib/libjli.so"
: >"$image/lib/libjava.so"
: >"$image/lib/server/libjvm.so"
: >"$image/lib/server/classes.jsa"
head -c 1000 /dev/zero >"$image/lib/modules"
printf 'JAVA_VERSION="25"\nIMPLEMENTOR="bench"\n' >"$image/release"

# install HOME JARS ARGS_BYTES: a tool of the launcher's own interface with JARS class-path
# jars and an arguments file padded with blank lines to about ARGS_BYTES.
install() {
    local home=$1 jars=$2 args_bytes=$3
    mkdir -p "$home/bin" "$home/app/modules" "$home/app/classpath" \
        "$home/conf/com.corvane.tools.launcher"
    cp "$launcher" "$home/bin/tool"
    : >"$home/app/modules/launcher.jar"
    : >"$home/app/classpath.jar"
    local i
    for ((i = 0; i < jars; i++)); do : >"$home/app/classpath/lib-$i.jar"; done
    (cd "$home/app" && ls modules classpath | sha256sum) >"$home/app/modules.hash"
    {
        echo "-L-aot=auto"
        echo "--enable-preview"
        head -c "$args_bytes" /dev/zero | tr '\0' '\n'
    } >"$home/conf/com.corvane.tools.launcher/tool.args"
}

launch() {
    local home=$1 cache=$2
    env -i PATH=/usr/bin:/bin JAVA_HOME="$image" XDG_CACHE_HOME="$cache" \
        JLI_DOUBLE_RECORD=/dev/null "$home/bin/tool" "${@:3}" >/dev/null 2>&1
}

echo "launcher: $launcher"
if command -v strace >/dev/null; then
    home=$work/reads
    install "$home" 500 1000000
    launch "$home" "$work/reads-cache"  # the first launch trains and publishes
    trace=$work/trace
    env -i PATH=/usr/bin:/bin JAVA_HOME="$image" XDG_CACHE_HOME="$work/reads-cache" \
        JLI_DOUBLE_RECORD=/dev/null strace -f -o "$trace" -e trace=openat,read,pread64,close \
        "$home/bin/tool" >/dev/null 2>&1
    # The read calls on each opened file, by the descriptor its open returned.
    awk '
        /openat\(/ && /= [0-9]+$/ {
            match($0, /"[^"]*"/); name = substr($0, RSTART + 1, RLENGTH - 2)
            n = split(name, parts, "/"); base = parts[n]
            fd = $NF; open_of[fd] = base; opens[base]++ }
        /^[0-9]+ +(read|pread64)\(/ {
            match($0, /\([0-9]+/); fd = substr($0, RSTART + 1, RLENGTH - 1)
            if (fd in open_of) reads[open_of[fd]]++ }
        /^[0-9]+ +close\(/ { match($0, /\([0-9]+/); delete open_of[substr($0, RSTART + 1, RLENGTH - 1)] }
        END {
            split("release tool.args modules.hash aot.size aot.inputs", wanted, " ")
            for (i = 1; i <= 5; i++) printf "  %-13s opened %d, read calls %d\n", wanted[i], opens[wanted[i]], reads[wanted[i]]
        }' "$trace"
    env -i PATH=/usr/bin:/bin JAVA_HOME="$image" XDG_CACHE_HOME="$work/reads-cache" \
        JLI_DOUBLE_RECORD=/dev/null strace -f -c -o "$trace.count" "$home/bin/tool" \
        >/dev/null 2>&1
    echo "  system calls of the later launch: $(awk '$NF == "total" {print $(NF-2)}' "$trace.count")"
else
    echo "reads: strace is not installed, skipped"
fi

# first_launch_ms HOME: the median of RUNS first launches, each on a fresh cache home.
first_launch_ms() {
    local home=$1 times=() i start end
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/first-cache"
        start=$(date +%s%N)
        launch "$home" "$work/first-cache"
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'
}
install "$work/jars20" 20 0
install "$work/jars3000" 3000 0
few=$(first_launch_ms "$work/jars20")
many=$(first_launch_ms "$work/jars3000")
echo "first launch, 20 class-path jars:   $few ms"
echo "first launch, 3000 class-path jars: $many ms"
awk -v a="$many" -v b="$few" 'BEGIN { printf "  ratio 3000 / 20: %.2f\n", a / b }'
