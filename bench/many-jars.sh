#!/usr/bin/env bash
# A main-class tool with a long class path, run by hand on the real JDK 25 and a JDK from 13 to
# 24 (a JDK 17 here), found at run time (JAVA_HOME, /usr/lib/jvm). The tool (it prints one line)
# is packaged with --class-path and --main-class in mode auto, its class path generated tiny
# jars (one resource each), the main class in the middle one:
#
#   later   500 jars: a later launch, the class-data archive (jsa) published by its first
#           launch, against that JDK's java with the same archive and the options the launcher
#           passes (-XX:SharedArchiveFile=<that jsa> -Xlog:cds*=off -cp <the 500 installed
#           jars joined> Main; target 1.02)
#   first   the first launch (a fresh cache home each run, once the helper of the run before
#           has assembled its archive and left) with 3000 jars against the one with 20, and
#           the same pair for java -cp, so that the VM's own share of the difference shows:
#           the launcher's 3000 / 20 against java's 3000 / 20 (target 1.10)
#
# Every group is measured side by side: ROUNDS hyperfine runs of RUNS runs per command (four
# times as many for the short later launches), the commands in another order each round (without hyperfine: the commands one after the other,
# RUNS times per round); medians over the rounds.
#
# usage: bench/many-jars.sh [RUNS [ROUNDS [LAUNCHER]]]
#   defaults 5 runs, 4 rounds, build/ci/launcher (cmake --preset ci && cmake --build --preset ci);
#   BENCH_OWN_TIMING=1 times without hyperfine even where it is installed
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
runs=${1:-5}
rounds=${2:-4}
launcher=$(realpath "${3:-$root/build/ci/launcher}")
[[ -x $launcher ]] || { echo "many-jars: no launcher at $launcher (build the ci preset)" >&2; exit 1; }
have_hyperfine=0
[[ ${BENCH_OWN_TIMING:-0} == 1 ]] || ! command -v hyperfine >/dev/null 2>&1 || have_hyperfine=1

# shellcheck source=SCRIPTDIR/../tests/lib/find_jdks.sh
source "$root/tests/lib/find_jdks.sh"
find_jdks bin/java bin/javac lib/libjli.so lib/server/libjvm.so || true
new_jdk=
old_jdk=
for feature in "${!jdk_home[@]}"; do
    if ((feature >= 25)) && [[ -z $new_jdk ]]; then
        new_jdk=${jdk_home[$feature]}
    elif ((feature >= 13 && feature <= 24)) && [[ -z $old_jdk || $feature -gt $(feature_version "$old_jdk") ]]; then
        old_jdk=${jdk_home[$feature]}
    fi
done
[[ -n $new_jdk ]] || echo "many-jars: no JDK 25 or later with a server VM (JAVA_HOME, /usr/lib/jvm):${jdk_note[25]:-}; not measured" >&2
[[ -n $old_jdk ]] || echo "many-jars: no JDK from 13 to 24 with a server VM (JAVA_HOME, /usr/lib/jvm); not measured" >&2
[[ -n $new_jdk || -n $old_jdk ]] || exit 1
build_jdk=${new_jdk:-$old_jdk}

out=$root/build/many-jars
rm -rf "$out"
mkdir -p "$out/src" "$out/classes"
unset JLI_DOUBLE_RECORD JAVA_TOOL_OPTIONS JDK_JAVA_OPTIONS _JAVA_OPTIONS

echo "machine: $(nproc) cores, $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "launcher: $launcher"
if [[ $have_hyperfine == 1 ]]; then
    echo "$(hyperfine --version), $rounds rounds of $runs runs per command; medians over the rounds"
else
    echo "no hyperfine: own timing, $rounds rounds of $runs runs per command; medians over the rounds"
fi

# ---- the tool: tiny jars, the main class in the middle one -----------------------------------

cat >"$out/src/Main.java" <<'EOS'
public class Main {
    public static void main(String[] args) {
        System.out.println("hello " + String.join(" ", args));
    }
}
EOS
# Writes COUNT jars l0.jar .. l<COUNT-1>.jar into DIR, the class file CLASS in the middle one.
cat >"$out/src/MakeJars.java" <<'EOS'
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import java.util.jar.Manifest;

public class MakeJars {
    public static void main(String[] args) throws Exception {
        Path dir = Path.of(args[0]);
        int count = Integer.parseInt(args[1]);
        byte[] main = Files.readAllBytes(Path.of(args[2]));
        Files.createDirectories(dir);
        for (int i = 0; i < count; i++) {
            Manifest manifest = new Manifest();
            manifest.getMainAttributes().putValue("Manifest-Version", "1.0");
            try (OutputStream file = Files.newOutputStream(dir.resolve("l" + i + ".jar"));
                    JarOutputStream jar = new JarOutputStream(file, manifest)) {
                jar.putNextEntry(new JarEntry("r/" + i + ".txt"));
                jar.write(("jar " + i + "\n").getBytes(StandardCharsets.UTF_8));
                if (i == count / 2) {
                    jar.putNextEntry(new JarEntry("Main.class"));
                    jar.write(main);
                }
            }
        }
    }
}
EOS
"$build_jdk/bin/javac" --release 17 -d "$out/classes" "$out/src/Main.java" "$out/src/MakeJars.java"
java/build.sh "$build_jdk" "$out/java" >/dev/null

# install COUNT: the tool with COUNT class-path jars under $out/jCOUNT/inst (bin/many).
install() {
    local count=$1 dir=$out/j$1 list
    "$build_jdk/bin/java" -cp "$out/classes" MakeJars "$dir/jars" "$count" "$out/classes/Main.class"
    # Names relative to the jars' directory keep the packaging tool's command line short.
    list=$(cd "$dir/jars" && for ((i = 0; i < count; i++)); do printf 'l%d.jar:' "$i"; done)
    (cd "$dir/jars" && "$build_jdk/bin/java" --module-path "$out/java" --module com.corvane.tools.packager \
        --output "$dir/inst" --launcher "$launcher" --class-path "${list%:}" --tool many \
        --main-class Main --aot-mode auto) >"$dir/package.log" 2>&1 ||
        { cat "$dir/package.log"; echo "many-jars: packaging the tool with $count jars failed" >&2; exit 1; }
}

# joined COUNT [PREFIX]: the installed jars in class-path order (app/classpath.list), each
# behind PREFIX (default: the installation's app/classpath directory), joined with ':'.
joined() {
    local prefix=${2:-$out/j$1/inst/app/classpath}
    sed "s|^|$prefix/|" "$out/j$1/inst/app/classpath.list" | paste -sd:
}

for count in 20 500 3000; do install "$count"; done

# ---- measuring -------------------------------------------------------------------------------

words() {
    printf '%q ' "$@"
}

# fresh HOME...: the prepare step of a first launch: waits until the helper of the run before
# has left every cache home (its marker attempted is gone), then removes them.
fresh=$out/fresh-cache.sh
cat >"$fresh" <<'EOS'
#!/usr/bin/env bash
for home in "$@"; do
    for ((i = 0; i < 30000; i++)); do
        [[ -z $(find "$home" -name attempted 2>/dev/null) ]] && break
        sleep 0.01
    done
    rm -rf "$home"
done
EOS
chmod +x "$fresh"

# measure NAME PREPARE -- LABEL COMMAND...: $rounds rounds, each with the commands in another
# order (rotated by one), every run after PREPARE (a command, or empty); each round's medians
# in $out/NAME.<round>.csv (label in the first column, median in seconds in the fourth).
measure() {
    local name=$1 prepare=$2
    shift 3
    local -a pairs=("$@")
    local count=$((${#pairs[@]} / 2)) round i k run start end
    for ((round = 0; round < rounds; round++)); do
        if [[ $have_hyperfine == 1 ]]; then
            local -a commands=() options=(--warmup 1)
            [[ -z $prepare ]] || options=(--prepare "$prepare")
            for ((i = 0; i < count; i++)); do
                k=$(((i + round) % count))
                commands+=(--command-name "${pairs[2 * k]}" "${pairs[2 * k + 1]}")
            done
            hyperfine --shell=none --style basic --runs "${measure_runs:-$runs}" --export-csv "$out/$name.$round.csv" \
                "${options[@]}" "${commands[@]}" >>"$out/$name.log" 2>&1 ||
                { cat "$out/$name.log"; echo "many-jars: hyperfine failed" >&2; exit 1; }
        else
            echo "command,mean,stddev,median" >"$out/$name.$round.csv"
            for ((i = 0; i < count; i++)); do : >"$out/$name.$i.times"; done
            for ((run = 0; run < ${measure_runs:-$runs}; run++)); do
                for ((i = 0; i < count; i++)); do
                    k=$(((i + round) % count))
                    [[ -z $prepare ]] || eval "$prepare"
                    start=$(date +%s%N)
                    eval "${pairs[2 * k + 1]}" >/dev/null 2>&1
                    end=$(date +%s%N)
                    echo $(((end - start) / 1000)) >>"$out/$name.$k.times"
                done
            done
            for ((k = 0; k < count; k++)); do
                sort -n "$out/$name.$k.times" | awk -v label="${pairs[2 * k]}" '{ v[NR] = $1 }
                    END { printf "%s,0,0,%.6f\n", label, v[int((NR + 1) / 2)] / 1e6 }' >>"$out/$name.$round.csv"
            done
        fi
    done
}

# median NAME LABEL: the median over the rounds of each round's median, in milliseconds.
median() {
    awk -F, -v label="$2" 'FNR > 1 && $1 == label { print $4 * 1000 }' "$out/$1".*.csv | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.1f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

report() {
    local name=$1 label
    shift
    for label in "$@"; do
        printf '    %-36s median %8s ms\n' "$label" "$(median "$name" "$label")"
    done
}

# paired NAME TOP BOTTOM: the median over the rounds of each round's ratio of the two medians;
# the commands of one round ran close together, so that a load that drifts between the rounds
# weighs less in it.
paired() {
    local csv
    for csv in "$out/$1".*.csv; do
        awk -F, -v top="$2" -v bottom="$3" 'FNR > 1 && $1 == top { t = $4 } FNR > 1 && $1 == bottom { b = $4 }
            END { print t / b }' "$csv"
    done | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# ratio NAME TOP BOTTOM [TARGET]: the ratio of the two medians, and the median of the rounds'
# own ratios.
ratio() {
    awk -v t="$(median "$1" "$2")" -v b="$(median "$1" "$3")" -v p="$(paired "$1" "$2" "$3")" -v n="$2 / $3" \
        -v target="${4:-}" 'BEGIN {
        printf "    %-52s %6.3f (by round %s)", n, t / b, p
        if (target != "") printf "   (target %s: %s)", target, (t / b <= target + 0 ? "met" : "missed")
        printf "\n" }'
}

# cached_and_first JDK: both groups on one JDK.
cached_and_first() {
    local jdk=$1 feature cache_home jsa
    feature=$(feature_version "$jdk")
    echo
    echo "== JDK $feature: $jdk"
    # later: a first launch publishes the archive, then the later launches use it.
    cache_home=$out/later-$feature
    env JAVA_HOME="$jdk" XDG_CACHE_HOME="$cache_home" "$out/j500/inst/bin/many" x >/dev/null
    for ((i = 0; i < 30000; i++)); do
        [[ -z $(find "$cache_home" -name attempted 2>/dev/null) ]] && break
        sleep 0.01
    done
    jsa=$(find "$cache_home" -name jsa -type f | head -n 1)
    if [[ -z $jsa ]]; then
        echo "  500 jars, later launch: the first launch published no jsa under $cache_home; not measured"
    else
        env JAVA_HOME="$jdk" XDG_CACHE_HOME="$cache_home" "$out/j500/inst/bin/many" -L-info x \
            >"$out/info-$feature.txt" 2>&1 || true
        measure_runs=$((runs * 4)) measure "later-$feature" "" -- \
            "launcher later launch" "$(words env JAVA_HOME="$jdk" XDG_CACHE_HOME="$cache_home" "$out/j500/inst/bin/many" x)" \
            "java -XX:SharedArchiveFile" "$(words "$jdk/bin/java" "-XX:SharedArchiveFile=$jsa" "-Xlog:cds*=off" \
                -cp "$(joined 500)" Main x)"
        echo "  500 jars, later launch with the published jsa (what the launcher passes: ${out#"$root"/}/info-$feature.txt)"
        report "later-$feature" "launcher later launch" "java -XX:SharedArchiveFile"
        ratio "later-$feature" "launcher later launch" "java -XX:SharedArchiveFile" 1.02
    fi
    # first: java's class paths relative to $out, so that 3000 jars stay within the length the
    # kernel allows one argument.
    local few=$out/first-$feature-20 many=$out/first-$feature-3000
    (cd "$out" && measure "first-$feature" "$(words "$fresh" "$few" "$many")" -- \
        "launcher 20 first launch" "$(words env JAVA_HOME="$jdk" XDG_CACHE_HOME="$few" "$out/j20/inst/bin/many" x)" \
        "launcher 3000 first launch" "$(words env JAVA_HOME="$jdk" XDG_CACHE_HOME="$many" "$out/j3000/inst/bin/many" x)" \
        "java -cp 20" "$(words "$jdk/bin/java" -cp "$(joined 20 j20/inst/app/classpath)" Main x)" \
        "java -cp 3000" "$(words "$jdk/bin/java" -cp "$(joined 3000 j3000/inst/app/classpath)" Main x)")
    "$fresh" "$few" "$many"
    echo "  first launch (a fresh cache home each run), 20 against 3000 class-path jars"
    report "first-$feature" "launcher 20 first launch" "launcher 3000 first launch" "java -cp 20" "java -cp 3000"
    ratio "first-$feature" "launcher 3000 first launch" "launcher 20 first launch"
    ratio "first-$feature" "java -cp 3000" "java -cp 20"
    # The launcher's 3000 / 20 over java's 3000 / 20: of the medians, and by round.
    local csv r by_round
    r=$(awk -v l3="$(median "first-$feature" "launcher 3000 first launch")" \
        -v l2="$(median "first-$feature" "launcher 20 first launch")" \
        -v j3="$(median "first-$feature" "java -cp 3000")" -v j2="$(median "first-$feature" "java -cp 20")" \
        'BEGIN { printf "%.3f", (l3 / l2) / (j3 / j2) }')
    by_round=$(for csv in "$out/first-$feature".*.csv; do
        awk -F, 'FNR > 1 { m[$1] = $4 } END {
            print (m["launcher 3000 first launch"] / m["launcher 20 first launch"]) / (m["java -cp 3000"] / m["java -cp 20"]) }' "$csv"
    done | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
    awk -v r="$r" -v p="$by_round" 'BEGIN {
        printf "    %-52s %6.3f (by round %s)   (target 1.10: %s)\n", "launcher 3000/20 over java 3000/20", r, p,
            (r <= 1.10 ? "met" : "missed") }'
}

[[ -z $new_jdk ]] || cached_and_first "$new_jdk"
[[ -z $old_jdk ]] || cached_and_first "$old_jdk"
echo
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
[[ $have_hyperfine == 0 ]] || echo "hyperfine's own reports are in ${out#"$root"/}/*.log"
