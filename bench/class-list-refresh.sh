#!/usr/bin/env bash
# A main-class tool whose first launch was thin (Saxon's "-?"), then real transforms: the
# launches with the archive of that first run, after the day's refresh from a real run, and
# against java -cp. Run by hand:
#
#   bench/class-list-refresh.sh [RUNS] [JDK]
#
# RUNS transforms a round (default 10), JDK a JDK 17 or later (default: scripts/find-jdk.sh's
# choice of 25, else JAVA_HOME). Needs Debian's Saxon-HE (libsaxonhe-java) and a built
# launcher (build/ci or build/default). Prints medians in milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-10}
jdk=${2:-${JAVA_HOME:-}}
if [[ -z $jdk ]]; then
    for candidate in /usr/lib/jvm/*; do
        if [[ -f $candidate/release ]] && grep -q '^JAVA_VERSION="25' "$candidate/release"; then
            jdk=$candidate
            break
        fi
    done
fi
[[ -n $jdk && -x $jdk/bin/java ]] || { echo "$0: no JDK given and no JDK 25 found" >&2; exit 1; }
saxon=/usr/share/java/Saxon-HE.jar
[[ -f $saxon ]] || { echo "$0: $saxon is missing (apt-get install libsaxonhe-java)" >&2; exit 1; }
launcher=
for candidate in build/ci/launcher build/default/launcher; do
    [[ -x $candidate ]] && launcher=$root/$candidate && break
done
[[ -n $launcher ]] || { echo "$0: build the launcher first (cmake --preset ci && cmake --build --preset ci)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
java/build.sh "$jdk" "$work/pk" >"$work/build.log"
"$jdk/bin/java" --module-path "$work/pk" --module com.corvane.tools.packager --output "$work/inst" \
    --launcher "$launcher" --class-path "$saxon" --tool saxon --main-class net.sf.saxon.Transform \
    >"$work/package.log"
cat >"$work/in.xml" <<'EOF'
<?xml version="1.0"?>
<books><book id="1"><title>A</title><price>10</price></book><book id="2"><title>B</title><price>20</price></book><book id="3"><title>C</title><price>5</price></book></books>
EOF
cat >"$work/t.xsl" <<'EOF'
<?xml version="1.0"?>
<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:xs="http://www.w3.org/2001/XMLSchema">
<xsl:output method="html" indent="yes"/>
<xsl:template match="/">
<html><body><table>
<xsl:for-each select="books/book"><xsl:sort select="xs:integer(price)" order="descending"/>
<tr><td><xsl:value-of select="upper-case(title)"/></td><td><xsl:value-of select="format-number(price, '#.00')"/></td></tr>
</xsl:for-each></table>
<p><xsl:value-of select="sum(books/book/price)"/> total, <xsl:value-of select="string-join(for $b in books/book return $b/@id, ',')"/></p>
</body></html>
</xsl:template></xsl:stylesheet>
EOF
export JAVA_HOME=$jdk XDG_CACHE_HOME=$work/cache

# median_ms CMD...: the median wall time of RUNS runs, in milliseconds.
median_ms() {
    local times=() i start end
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        times+=($(((end - start) / 1000000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'
}
wait_for_archive() {
    local i
    for ((i = 0; i < 600; i++)); do
        [[ -z $(find "$XDG_CACHE_HOME" -name attempted 2>/dev/null) && -n $(find "$XDG_CACHE_HOME" -name jsa.size 2>/dev/null) ]] && return 0
        sleep 0.1
    done
    echo "$0: no archive was published" >&2
    exit 1
}
transform=("$work/inst/bin/saxon" "-s:$work/in.xml" "-xsl:$work/t.xsl")

installed_class_path=$(sed "s#^#$work/inst/app/classpath/#" "$work/inst/app/classpath.list" | paste -sd:)
plain=$(median_ms "$jdk/bin/java" -cp "$installed_class_path" net.sf.saxon.Transform "-s:$work/in.xml" "-xsl:$work/t.xsl")
"$work/inst/bin/saxon" '-?' >/dev/null 2>&1 || true
wait_for_archive
classes=$(wc -l <"$(find "$XDG_CACHE_HOME" -name jsa.classes)")
thin=$(median_ms "${transform[@]}")
# The next day: the first launch of the day records beside the archive.
touch -d '25 hours ago' "$(find "$XDG_CACHE_HOME" -name jsa.classes)"
"${transform[@]}" >/dev/null
wait_for_archive
refreshed_classes=$(wc -l <"$(find "$XDG_CACHE_HOME" -name jsa.classes)")
refreshed=$(median_ms "${transform[@]}")
# The refresh launch against a cached one, interleaved: each refresh launch records beside
# the archive of that same transform (so nothing is rebuilt), and its helper is waited for.
cached_times=()
refresh_times=()
for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "${transform[@]}" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    cached_times+=($(((end - start) / 1000)))
    touch -d '25 hours ago' "$(find "$XDG_CACHE_HOME" -name jsa.classes)"
    start=$(date +%s%N)
    "${transform[@]}" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    refresh_times+=($(((end - start) / 1000)))
    wait_for_archive
done
median_of() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
cached_us=$(median_of "${cached_times[@]}")
refresh_us=$(median_of "${refresh_times[@]}")
after_classes=$(wc -l <"$(find "$XDG_CACHE_HOME" -name jsa.classes)")
echo "JDK: $jdk; $runs transforms a round, medians"
echo "java -cp:                                   $plain ms"
echo "archive of a first launch 'saxon -?' ($classes of Saxon's classes):  $thin ms ($(awk "BEGIN {printf \"%.2f\", $thin / $plain}") x java -cp)"
echo "after the day's refresh from a transform ($refreshed_classes classes): $refreshed ms ($(awk "BEGIN {printf \"%.2f\", $refreshed / $plain}") x java -cp)"
echo "the day's refresh launch (same transform, nothing rebuilt: $after_classes classes): $((refresh_us / 1000)) ms against $((cached_us / 1000)) ms cached ($(awk "BEGIN {printf \"%.3f\", $refresh_us / $cached_us}") x)"
