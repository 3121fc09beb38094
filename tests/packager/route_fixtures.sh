# shellcheck shell=bash
# What the tests of the packaging tool's routes share: running the packaging tool and an
# installed tool, the demo and a fixture tool that reports the platform it runs on, and a
# stand-in Windows program. Sourced after ../lib/shell_tests.sh (the expectations); the
# script sets $work (absolute) and calls build_route_fixtures.

# The text by which the packaging tool knows the launcher.
launcher_text=com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher

on_failure() {
    print_last_run
}

# build_route_fixtures JDK WORK: the demo modules and the packaging tool (compiled for 17) in
# WORK/demo, and the module test.platform in WORK/fixture/modules: its tool "platform" prints
# os.arch, java.home, java.version and its arguments after the first, and returns the first
# as its status.
build_route_fixtures() {
    local jdk=$1 dir=$2
    out=$dir/stdout
    err=$dir/stderr
    if ! "$source_dir/demo/build.sh" "$jdk" "$dir/demo" >"$dir/build.log" 2>&1; then
        fail_now "the demo modules and the packaging tool build" "$(cat "$dir/build.log")"
        return 1
    fi
    local src=$dir/fixture/src/test.platform
    mkdir -p "$src/test/platform" "$dir/fixture/modules"
    cat >"$src/module-info.java" <<'JAVA'
module test.platform {
    requires com.corvane.tools.launcher;
    provides com.corvane.tools.launcher.Tool with test.platform.Platform;
}
JAVA
    cat >"$src/test/platform/Platform.java" <<'JAVA'
package test.platform;
public final class Platform implements com.corvane.tools.launcher.Tool {
    public String name() { return "platform"; }
    public int run(String[] args) {
        System.out.println("os.arch=" + System.getProperty("os.arch"));
        System.out.println("java.home=" + System.getProperty("java.home"));
        System.out.println("java.version=" + System.getProperty("java.version"));
        System.out.println("args=" + String.join("|", java.util.Arrays.asList(args).subList(1, args.length)));
        return Integer.parseInt(args[0]);
    }
}
JAVA
    if ! { "$jdk/bin/javac" --release 17 -d "$dir/fixture/classes" \
            --module-path "$dir/demo/modules/com.corvane.tools.launcher.jar" \
            --module-source-path "$dir/fixture/src" --module test.platform &&
        "$jdk/bin/jar" --create --file "$dir/fixture/modules/test.platform.jar" -C "$dir/fixture/classes/test.platform" .
    } >"$dir/fixture.log" 2>&1; then
        fail_now "the fixture module test.platform builds" "$(cat "$dir/fixture.log")"
        return 1
    fi
}

# package JDK ARG...: runs the packaging tool on that JDK.
package() {
    local jdk=$1
    shift
    run_packager "$jdk" "$work/demo/packager" "$@"
}

# launch [NAME=VALUE...] -- command...: runs an installed tool in a clean environment.
launch() {
    run_clean "$out" "$err" HOME="$work/home" PATH=/usr/bin:/bin -- "$@"
}

# A refused run leaves the output's parent $work/out as it was when the case began
# (expect_nothing_written).
on_begin() {
    out_before=$(ls -A "$work/out" 2>/dev/null)
}

# pe_fixture FILE MACHINE CHARACTERISTICS [TEXT]: a file with the headers of a Windows PE
# file (MZ, the PE signature, the COFF machine and characteristics, four hexadecimal digits
# each) and TEXT behind them; nothing that runs.
pe_fixture() {
    local machine=$2 characteristics=$3
    {
        printf 'MZ'
        head -c 58 /dev/zero
        printf '\x40\x00\x00\x00'                              # e_lfanew: the PE header at 0x40
        printf 'PE\0\0'
        printf "\\x${machine:2:2}\\x${machine:0:2}"            # machine, little-endian
        head -c 16 /dev/zero
        printf "\\x${characteristics:2:2}\\x${characteristics:0:2}"
        head -c 64 /dev/zero
        printf '%s' "${4-}"
        head -c 64 /dev/zero
    } >"$1"
}

# The packaging tool's name of this machine's platform, and the JVM's os.arch here.
host_platform() {
    case $(uname -m) in
        x86_64) echo "Linux x86-64" ;;
        aarch64) echo "Linux aarch64" ;;
        *) uname -m ;;
    esac
}
host_arch() {
    case $(uname -m) in
        x86_64) echo amd64 ;;
        *) uname -m ;;
    esac
}

# release_value HOME KEY: a value of the runtime's release file, without its quotes.
release_value() {
    sed -n "s/^$2=\"\\([^\"]*\\)\".*/\\1/p" "$1/release"
}
