#!/usr/bin/env bash
# Tests of what the packaging tool's --runtime reads and writes, with small runtime images
# made here (java.base linked by the JDK 17's jlink):
#
# - a runtime given through a link, or through a link on the way to it, is read and never
#   written: its tree (names, kinds, owners, modes, sizes, times, link texts) is the same
#   after the packaging, and an output that lies inside it through a link is refused, as is
#   an output that is a link;
# - the copy is the packaging user's: another user's runtime, launcher and modules (as root)
#   are copied with the packaging user as owner and the modes less group and other write;
#   a link that stays in the runtime stays a link, a link out of it is copied as the file or
#   directory it names, one that names nothing is left out with a note;
# - a link out to what another user can change (another user's file, a writable file, a
#   writable directory on the way, lib/server in a writable directory), a link to a device
#   or to a directory that holds it, and a FIFO, a socket or a device in the tree refuse the
#   packaging before anything is read from them, naming the entry; nothing is written;
# - a packaging ended by SIGTERM while it trains leaves no staging directory and no child.
#
# usage: run_runtime_trust_tests.sh <launcher> <source-dir> <work-dir>
#
# The cases that give files to another user need root; run otherwise they are skipped, each
# saying so. Everything is written below <work-dir>, cleared first.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir>" launcher source_dir work -- "$@"
source_dir=$(realpath "$source_dir")
# shellcheck source=SCRIPTDIR/route_fixtures.sh
source "$here/route_fixtures.sh"

require_launcher
require_jdk 17 "the runtime trust tests" bin/java bin/javac bin/jar bin/jlink lib/libjli.so
jdk17=$jdk
require_jdk 25 "the runtime trust tests" bin/java bin/javac bin/jar bin/jlink lib/libjli.so
jdk25=$jdk

clear_work_dir "$work" .packager-runtime-trust-tests-work || finish
work=$(realpath "$work")
mkdir -p "$work/out"
if ! build_route_fixtures "$jdk17" "$work"; then
    finish
fi
modules=$work/demo/modules
"$jdk17/bin/jlink" --add-modules java.base --output "$work/base-runtime" --no-header-files --no-man-pages \
    >"$work/jlink.log" 2>&1 || { fail_now "a java.base runtime image with the JDK 17's jlink" "$(cat "$work/jlink.log")"; finish; }

# The second local user that owns what the packaging user must not trust: nobody where it
# exists, else one made for the tests.
root=false
other=
if [[ $(id -u) -eq 0 ]]; then
    root=true
    if id -u nobody >/dev/null 2>&1 && [[ $(id -u nobody) -ne 0 ]]; then
        other=nobody
    else
        other=launchertrust
        id -u "$other" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$other" ||
            { fail_now "a second local user for the tests (useradd $other)"; finish; }
    fi
fi
me=$(id -un)

# new_runtime DIR: a fresh copy of the java.base runtime image, the packaging user's.
new_runtime() {
    rm -rf "$1"
    cp -a "$work/base-runtime" "$1"
}

# tree_listing DIR: every entry below DIR with its kind, owner, group, mode, size, times and
# link text, in name order.
tree_listing() {
    (cd "$1" && find . -printf '%p %y %u %g %m %s %T@ %C@ %l\n' | LC_ALL=C sort)
}

# package_runtime RUNTIME OUTPUT [ARG...]: the packaging of the demo's hello with that runtime
# (java.base is all it needs).
package_runtime() {
    local rt=$1 output=$2
    shift 2
    package "$jdk25" --output "$output" --layout self-contained --runtime "$rt" --launcher "$launcher" \
        --module-path "$modules/com.corvane.tools.launcher.jar" --module-path "$modules/com.corvane.tools.demo.jar" \
        --tool hello "$@"
}

# expect_hello_runs INSTALLATION: its tool starts on its own runtime.
expect_hello_runs() {
    launch PATH=/nonexistent -- "$1/bin/hello" Trust
    expect_status 0
    expect_stdout_is "Hello, Trust!"
}

# ---- given through links: read, never written ---------------------------------------------

rt=$work/trust/rt
mkdir -p "$work/trust" "$work/links"
new_runtime "$rt"
ln -s "$rt" "$work/links/rt-link"
ln -s "$work/trust" "$work/links/via"
# expect_runtime_unchanged: the runtime's tree is as rt.before lists it.
expect_runtime_unchanged() {
    tree_listing "$rt" >"$work/rt.after"
    cmp -s "$work/rt.before" "$work/rt.after" ||
        problem "the runtime changed: $(diff "$work/rt.before" "$work/rt.after" | head -20 | tr '\n' ' ')"
}

begin "runtime given as a link: packaged from what it names, the source tree unchanged (names, owners, modes, sizes, times, links)"
tree_listing "$rt" >"$work/rt.before"
package_runtime "$work/links/rt-link" "$work/out/inst-link"
expect_status 0
[[ -d $work/out/inst-link && ! -L $work/out/inst-link ]] || problem "the output is not a directory of its own"
expect_hello_runs "$work/out/inst-link"
expect_runtime_unchanged
end

begin "runtime given through a link on the way: packaged, an output inside it through another link refused, the source tree unchanged"
new_runtime "$rt"
tree_listing "$rt" >"$work/rt.before"
package_runtime "$work/links/via/rt" "$work/out/inst-via"
expect_status 0
[[ -d $work/out/inst-via && ! -L $work/out/inst-via ]] || problem "the output is not a directory of its own"
expect_hello_runs "$work/out/inst-via"
on_begin
package_runtime "$work/links/via/rt" "$work/links/rt-link/inside"
expect_status 1
expect_stderr_has "the output $work/links/rt-link/inside and the runtime $rt lie one inside the other"
expect_nothing_written
expect_runtime_unchanged
end

begin "an output given as a link to an empty directory is refused; nothing is written where it leads"
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$work/out/linked-output"
on_begin
package_runtime "$work/trust/rt" "$work/out/linked-output"
expect_status 1
expect_stderr_has "the output $work/out/linked-output is a symbolic link; give the directory it names, or a new name"
expect_nothing_written
[[ -L $work/out/linked-output && -z $(ls -A "$work/elsewhere") ]] || problem "the link or what it names changed"
rm "$work/out/linked-output"
end

# ---- the copy is the packaging user's -------------------------------------------------------

# A runtime of another user with modes that let others write and a set-user-ID program, a
# link inside it, links out of it to a file and a directory that may be shipped, and a link
# to nothing.
rt=$work/foreign-rt
new_runtime "$rt"
chmod 0666 "$rt/lib/server/libjvm.so"
chmod 0777 "$rt/lib/server"
chmod 4755 "$rt/bin/keytool"
chmod 0664 "$rt/release"
ln -s ../release "$rt/lib/inside-link"
# way_is_clean DIR: whether every directory from / to DIR is root's or this user's and
# writable by nobody else unless sticky, as a file that a link out of a runtime names needs.
way_is_clean() {
    local at=$1 owner mode
    while [[ $at != / ]]; do
        read -r owner mode <<<"$(stat -c '%u %a' "$at")"
        if [[ $owner -ne 0 && $owner -ne $(id -u) ]] || (((8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0)); then
            return 1
        fi
        at=$(dirname "$at")
    done
}
# The files that links out of the runtime name, below the work directory when the way to it
# is clean, else in a temporary directory of the system's.
shipped=$work/shipped
if ! way_is_clean "$work"; then
    shipped=$(mktemp -d)
    trap 'rm -rf "$shipped"' EXIT
fi
mkdir -p "$shipped/dir/sub"
echo "shipped file" >"$shipped/file.properties"
echo "shipped in a directory" >"$shipped/dir/sub/inner.txt"
chmod -R go-w "$shipped"
ln -s "$shipped/file.properties" "$rt/conf/outside.properties"
ln -s "$shipped/dir" "$rt/lib/outside-dir"
ln -s "$work/nowhere" "$rt/lib/dangling"

begin "runtime, launcher and modules of another user: copied as the packaging user's, modes less group and other write; links in kept, links out copied"
if ! $root; then
    echo "SKIP: a runtime of another user (giving files away needs root); the copy's modes and links are checked as $me"
fi
way_is_clean "$shipped" || problem "the directories above $shipped let others write: no place for the files of the links out"
# The launcher and the modules too are another user's, and writable by all.
inputs=$work/foreign-inputs
mkdir -p "$inputs"
cp "$launcher" "$inputs/launcher"
cp "$modules/com.corvane.tools.launcher.jar" "$modules/com.corvane.tools.demo.jar" "$inputs/"
chmod 0777 "$inputs/launcher"
chmod 0666 "$inputs"/*.jar
$root && chown -R -h "$other:" "$rt" "$inputs"
tree_listing "$rt" >"$work/rt.before"
inst=$work/out/foreign
package "$jdk25" --output "$inst" --layout self-contained --runtime "$rt" --launcher "$inputs/launcher" \
    --module-path "$inputs/com.corvane.tools.launcher.jar" --module-path "$inputs/com.corvane.tools.demo.jar" --tool hello
expect_status 0
expect_stderr_has "note: the runtime's link lib/dangling names nothing ($work/nowhere); it is left out"
if [[ ! -d $inst ]]; then
    problem "no installation $inst"
    inst=$work/nowhere
fi
owned=$(find "$inst" ! -uid "$(id -u)" -printf '%P ' 2>/dev/null)
[[ -z $owned ]] || problem "not the packaging user's: $owned"
# Every directory and file of the runtime has its mode less group and other write and no
# set-user-ID bit.
while read -r name mode; do
    want=$(printf '%o' $((8#$mode & 8#0755)))
    got=$(stat -c '%a' "$inst/$name" 2>/dev/null)
    [[ $got == "$want" ]] || problem "$name: mode $got, expected $want (the runtime's is $mode)"
done < <(cd "$rt" && find . ! -type l -printf '%p %m\n')
for name in bin/hello:755 app/modules/com.corvane.tools.demo.jar:644 app/modules/com.corvane.tools.launcher.jar:644; do
    [[ $(stat -c %a "$inst/${name%:*}" 2>/dev/null) == "${name#*:}" ]] ||
        problem "${name%:*}: mode $(stat -c %a "$inst/${name%:*}" 2>/dev/null), expected ${name#*:}"
done
[[ $(stat -c %Y "$inst/lib/server/libjvm.so") == $(stat -c %Y "$rt/lib/server/libjvm.so") ]] ||
    problem "lib/server/libjvm.so lost its modification time"
[[ -L $inst/lib/inside-link && $(readlink "$inst/lib/inside-link") == ../release ]] ||
    problem "lib/inside-link is not the link ../release"
if [[ -L $inst/conf/outside.properties ]] || ! cmp -s "$inst/conf/outside.properties" "$shipped/file.properties"; then
    problem "conf/outside.properties is not a copy of the file its link named"
fi
if [[ -L $inst/lib/outside-dir ]] || ! diff -r "$inst/lib/outside-dir" "$shipped/dir" >/dev/null 2>&1; then
    problem "lib/outside-dir is not a copy of the directory its link named"
fi
[[ ! -e $inst/lib/dangling && ! -L $inst/lib/dangling ]] || problem "lib/dangling was copied"
expect_hello_runs "$inst"
expect_runtime_unchanged
end

# ---- what another user can change, and what is not a file, refuses the packaging -----------

rt=$work/refused-rt
new_runtime "$rt"
mkdir -p "$work/aside" "$work/open/server" "$work/closed"
cp -a "$rt/lib/server/." "$work/open/server/"
chmod 0777 "$work/open"
echo "root's, writable by all" >"$work/closed/writable.properties"
chmod 0666 "$work/closed/writable.properties"
echo "in a directory others may write" >"$work/open/file.properties"
chmod 0644 "$work/open/file.properties"
if $root; then
    echo "another user's" >"$work/closed/foreign.properties"
    chown "$other:" "$work/closed/foreign.properties"
fi

# Each row: entry of the runtime | what it becomes | message part. An entry that the runtime
# has is put aside for the row and put back after it.
refusal_rows=(
    "conf/writable.properties|link:$work/closed/writable.properties|the runtime's link conf/writable.properties ($rt/conf/writable.properties) names $work/closed/writable.properties, which is writable by its group and others (mode 666)"
    "conf/open.properties|link:$work/open/file.properties|the runtime's link conf/open.properties ($rt/conf/open.properties) names $work/open/file.properties, which lies in $work/open, which is writable by its group and others (mode 777)"
    "lib/server|link:$work/open/server|the runtime's link lib/server ($rt/lib/server) names $work/open/server, which is writable by its group and others (mode 777)"
    "lib/libjli.so|link:$work/open/file.properties|the runtime's link lib/libjli.so ($rt/lib/libjli.so) names $work/open/file.properties, which lies in $work/open"
    "lib/zero|link:/dev/zero|the runtime's link lib/zero ($rt/lib/zero) names /dev/zero, which is a device"
    "lib/up|link:/|the runtime's link lib/up ($rt/lib/up) names /, which holds the link itself"
    "release|fifo|the runtime's release ($rt/release) is a FIFO: a runtime image holds files, directories and links"
    "lib/server/fifo|fifo|the runtime's lib/server/fifo ($rt/lib/server/fifo) is a FIFO"
    "lib/socket|socket|the runtime's lib/socket ($rt/lib/socket) is a socket"
)
if $root; then
    refusal_rows+=(
        "conf/foreign.properties|link:$work/closed/foreign.properties|the runtime's link conf/foreign.properties ($rt/conf/foreign.properties) names $work/closed/foreign.properties, which is owned by $other, neither root nor the user who packages ($me)"
        "lib/null|device|the runtime's lib/null ($rt/lib/null) is a device"
    )
else
    echo "SKIP: a link to another user's file and a device in the runtime (giving a file away and mknod need root)"
fi
chmod 0777 "$work/open/server"
for row in "${refusal_rows[@]}"; do
    IFS='|' read -r entry how message <<<"$row"
    begin "runtime refused: $entry as ${how/link:/a link to }: the entry is named, nothing written"
    if [[ -e $rt/$entry || -L $rt/$entry ]]; then
        mv "$rt/$entry" "$work/aside/entry"
    fi
    case $how in
        link:*) ln -s "${how#link:}" "$rt/$entry" ;;
        fifo) mkfifo "$rt/$entry" ;;
        socket) perl -MSocket -e 'socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die; bind($s, pack_sockaddr_un($ARGV[0])) or die "$!"' "$rt/$entry" ;;
        device) mknod "$rt/$entry" c 1 3 ;;
    esac
    tree_listing "$rt" >"$work/rt.before"
    package_runtime "$rt" "$work/out/refused"
    expect_status 1
    expect_stderr_has "$message"
    expect_nothing_written
    expect_runtime_unchanged
    rm -f "$rt/$entry"
    if [[ -e $work/aside/entry || -L $work/aside/entry ]]; then
        mv "$work/aside/entry" "$rt/$entry"
    fi
    end
done

# ---- a packaging stopped from outside -------------------------------------------------------

# A tool whose training run says it has begun (the file its first argument names) and then
# waits for a writer of the FIFO its second argument names.
src=$work/wait/src/test.wait
mkdir -p "$src/test/wait" "$work/wait/modules"
cat >"$src/module-info.java" <<'JAVA'
module test.wait {
    requires com.corvane.tools.launcher;
    provides com.corvane.tools.launcher.Tool with test.wait.Wait;
}
JAVA
cat >"$src/test/wait/Wait.java" <<'JAVA'
package test.wait;
public final class Wait implements com.corvane.tools.launcher.Tool {
    public String name() { return "wait"; }
    public int run(String[] args) {
        try {
            java.nio.file.Files.writeString(java.nio.file.Path.of(args[0]), "begun\n");
            try (java.io.InputStream fifo = java.nio.file.Files.newInputStream(java.nio.file.Path.of(args[1]))) {
                fifo.read();
            }
            return 0;
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }
}
JAVA
if ! { "$jdk25/bin/javac" --release 17 -d "$work/wait/classes" --module-path "$modules/com.corvane.tools.launcher.jar" \
        --module-source-path "$work/wait/src" --module test.wait &&
    "$jdk25/bin/jar" --create --file "$work/wait/modules/test.wait.jar" -C "$work/wait/classes/test.wait" .
} >"$work/wait.log" 2>&1; then
    fail_now "the fixture module test.wait builds" "$(cat "$work/wait.log")"
    finish
fi

begin "a packaging ended by SIGTERM while it trains leaves no staging directory and no training child"
begun=$work/wait/begun
fifo=$work/wait/fifo
mkfifo "$fifo"
rm -rf "$work/out" && mkdir "$work/out"
out_before=
last_command="launcher-package (on $jdk25) --tool wait --training-arg $begun --training-arg $fifo ..."
"$jdk25/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
    --output "$work/out/stopped" --layout self-contained --launcher "$launcher" --module-path "$modules" \
    --module-path "$work/wait/modules" --tool wait --training-arg "$begun" --training-arg "$fifo" \
    >"$work/stdout" 2>"$work/stderr" </dev/null &
packager=$!
while [[ ! -e $begun ]] && kill -0 "$packager" 2>/dev/null; do
    sleep 0.1
done
if [[ -e $begun ]]; then
    kill -TERM "$packager"
    wait "$packager"
    status=$?
    expect_status 143
    left=$(ls -A "$work/out")
    [[ -z $left ]] || problem "left behind in the output's parent: $left"
    waiting=$(pgrep -f -- "$begun" | tr '\n' ' ')
    [[ -z $waiting ]] || problem "training processes still run: $waiting"
else
    wait "$packager"
    status=$?
    problem "the training never began"
fi
# What the packaging left running is ended, so that no case outlives the script.
for pid in $(pgrep -f -- "$begun"); do
    kill -KILL "$pid" 2>/dev/null
done
end

finish
