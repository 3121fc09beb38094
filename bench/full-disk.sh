#!/usr/bin/env bash
# A launch whose cache home lies on a full file system against the same launch without a
# cache home at all, on a real JDK (scripts/find-jdk.sh): a tiny main-class tool (prints one
# line) installed by hand with app/classpath.jar, in mode auto, its cache home a tmpfs of
# 8 KiB. The launcher must see at once that no training can stick and run the tool as it runs
# without a cache (target: full / none <= 1.02). Interleaved, RUNS launches of each, in
# ROUNDS rounds; medians and their ratio.
#
# usage: bench/full-disk.sh [RUNS [ROUNDS [LAUNCHER]]]   (as root: it mounts the tmpfs)
#   defaults 30 runs, 3 rounds, build/ci/launcher
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-30}
rounds=${2:-3}
launcher=$(realpath "${3:-$root/build/ci/launcher}")
[[ $(id -u) == 0 ]] || { echo "full-disk: needs root to mount a small tmpfs" >&2; exit 1; }
[[ -x $launcher ]] || { echo "full-disk: no launcher at $launcher (build the ci preset)" >&2; exit 1; }
jdk=$("$root/scripts/find-jdk.sh")
work=$(mktemp -d /tmp/full-disk.XXXXXX)
full=$work/full
mkdir -p "$full"
mount -t tmpfs -o size=8k,mode=0700 tmpfs "$full"
trap 'umount "$full"; rm -rf "$work"' EXIT

home=$work/inst
mkdir -p "$home/bin" "$home/app/modules" "$home/app/classpath" \
    "$home/conf/com.corvane.tools.launcher" "$work/src"
cp "$launcher" "$home/bin/hello"
cat >"$work/src/Hello.java" <<'EOF'
public class Hello {
    public static void main(String[] args) {
        System.out.println("hello");
    }
}
EOF
"$jdk/bin/javac" -d "$work/classes" "$work/src/Hello.java"
"$jdk/bin/jar" cf "$home/app/classpath/hello.jar" -C "$work/classes" .
printf 'Manifest-Version: 1.0\nClass-Path: classpath/hello.jar\n' >"$work/manifest"
"$jdk/bin/jar" cfm "$home/app/classpath.jar" "$work/manifest"
(cd "$home/app" && sha256sum classpath.jar classpath/hello.jar) >"$home/app/modules.hash"
printf -- '-L-aot=auto\n-Dcom.corvane.tools.launcher.main-class=Hello\n' \
    >"$home/conf/com.corvane.tools.launcher/hello.args"

# one_ms CACHE_HOME: the time of one launch in ms; an empty CACHE_HOME means none at all.
one_ms() {
    local start end
    start=$(date +%s%N)
    if [[ -n $1 ]]; then
        env -i PATH=/usr/bin:/bin JAVA_HOME="$jdk" XDG_CACHE_HOME="$1" "$home/bin/hello" >/dev/null
    else
        env -i PATH=/usr/bin:/bin JAVA_HOME="$jdk" "$home/bin/hello" >/dev/null
    fi
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'; }

one_ms "$full" >/dev/null
one_ms "" >/dev/null
: >"$work/full.times"
: >"$work/none.times"
for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < runs; i++)); do
        one_ms "$full" >>"$work/full.times"
        one_ms "" >>"$work/none.times"
    done
done
f=$(median <"$work/full.times")
n=$(median <"$work/none.times")
echo "JDK: $jdk"
echo "launch, cache home on a full file system: $f ms (left there: $(ls -A "$full" | wc -l) entries)"
echo "launch without a cache home:              $n ms"
awk -v a="$f" -v b="$n" 'BEGIN { printf "ratio full / none: %.3f\n", a / b }'
