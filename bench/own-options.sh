#!/usr/bin/env bash
# A launch whose own -J options change what the VM checks of a start-up cache (a heap too
# large for compressed object pointers) against java with the same options, beside one whose
# options keep the cache. The demo's compile-java, separate runtime, its cache trained first,
# runs interleaved. Run by hand after a build:
#
#   bench/own-options.sh [RUNS [JDK...]]
#
# RUNS a round (default 15); the JDKs default to every JDK 17 or later under /usr/lib/jvm.
# Prints medians in milliseconds and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-15}
shift || true
jdks=("$@")
if [[ ${#jdks[@]} -eq 0 ]]; then
    for candidate in /usr/lib/jvm/*; do
        [[ -f $candidate/release && -x $candidate/bin/java ]] || continue
        version=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$candidate/release")
        [[ -n $version && $version -ge 17 ]] && jdks+=("$candidate")
    done
fi
[[ ${#jdks[@]} -gt 0 ]] || { echo "$0: no JDK 17 or later found" >&2; exit 1; }
launcher=
for candidate in build/ci/launcher build/default/launcher; do
    [[ -x $candidate ]] && launcher=$root/$candidate && break
done
[[ -n $launcher ]] || { echo "$0: build the launcher first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo/build.sh "${jdks[0]}" "$work/demo" >"$work/demo.log"
"${jdks[0]}/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
    --output "$work/inst" --launcher "$launcher" --module-path "$work/demo/modules" \
    --tool compile-java --aot-mode auto >"$work/package.log"
mkdir -p "$work/src" "$work/out"
cat >"$work/src/X.java" <<'EOF'
class X {
    public static void main(String[] args) {
        System.out.println(String.join(",", args));
    }
}
EOF
main_class=com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher
median_of() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

for jdk in "${jdks[@]}"; do
    export JAVA_HOME=$jdk XDG_CACHE_HOME=$work/cache-$(basename "$jdk")
    tool=("$work/inst/bin/compile-java")
    args=(-d "$work/out" "$work/src/X.java")
    java=("$jdk/bin/java" --module-path "$work/inst/app/modules" -Xms8m -m "$main_class" compile-java)
    # The training, and a wait for its cache.
    "${tool[@]}" "${args[@]}" >/dev/null 2>&1 || true
    for ((i = 0; i < 600; i++)); do
        [[ -n $(find "$XDG_CACHE_HOME" -name 'aot.size' -o -name 'cds.size' 2>/dev/null) ]] && break
        sleep 0.1
    done
    declare -A times=()
    for ((i = 0; i < runs; i++)); do
        for label in java40 launcher40 java2 launcher2 cached; do
            case $label in
                java40) command=("${java[@]:0:1}" -Xmx40g "${java[@]:1}" "${args[@]}") ;;
                launcher40) command=("${tool[@]}" -J-Xmx40g "${args[@]}") ;;
                java2) command=("${java[@]:0:1}" -Xmx2g "${java[@]:1}" "${args[@]}") ;;
                launcher2) command=("${tool[@]}" -J-Xmx2g "${args[@]}") ;;
                cached) command=("${tool[@]}" "${args[@]}") ;;
            esac
            start=$(date +%s%N)
            "${command[@]}" >/dev/null 2>&1 || true
            end=$(date +%s%N)
            times[$label]+=" $(((end - start) / 1000))"
        done
    done
    declare -A median=()
    for label in java40 launcher40 java2 launcher2 cached; do
        # shellcheck disable=SC2086
        median[$label]=$(median_of ${times[$label]})
    done
    ratio() { awk "BEGIN {printf \"%.3f\", ${median[$1]} / ${median[$2]}}"; }
    echo "JDK $jdk, compile-java, $runs runs each, interleaved, medians:"
    echo "  java -Xmx40g $((median[java40] / 1000)) ms; launcher -J-Xmx40g $((median[launcher40] / 1000)) ms ($(ratio launcher40 java40) x; no cache: the VM would refuse it)"
    echo "  java -Xmx2g $((median[java2] / 1000)) ms; launcher -J-Xmx2g $((median[launcher2] / 1000)) ms ($(ratio launcher2 java2) x; the cache kept)"
    echo "  launcher cached $((median[cached] / 1000)) ms"
    unset times median
done
