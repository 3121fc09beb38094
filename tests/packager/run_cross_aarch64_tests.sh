#!/usr/bin/env bash
# An installation for another platform, made here and started once: Debian's arm64 JDK 17
# jmods give a Linux aarch64 image through the JDK 17's jlink, the launcher is built for
# Linux aarch64 with Debian's cross compiler (preset linux-aarch64), and a tool of the image
# runs under qemu user emulation on the image's own ARM64 JVM. A launcher and jmods of two
# platforms are refused.
#
# usage: run_cross_aarch64_tests.sh <launcher> <source-dir> <work-dir>
#
# <launcher> is the host's. Needs g++-aarch64-linux-gnu and qemu-user-static
# (scripts/ensure-packages.sh cross-aarch64) and Debian's archive: the arm64 packages
# (openjdk-17-jdk-headless for its jmods; libc6, libgcc-s1, libstdc++6 and zlib1g that the
# JVM's libraries need under emulation) are fetched once into LAUNCHER_AARCH64_ROOT (default
# build/aarch64-linux-root of the checkout) by scripts/debian-arm64-packages.sh and reused;
# the cross-built launcher goes to build/linux-aarch64.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir>" launcher source_dir work -- "$@"
source_dir=$(realpath "$source_dir")
# shellcheck source=SCRIPTDIR/route_fixtures.sh
source "$here/route_fixtures.sh"

require_launcher
missing=()
for program in aarch64-linux-gnu-g++ qemu-aarch64-static readelf cmake; do
    command -v "$program" >/dev/null 2>&1 || missing+=("$program")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    fail_now "the tools of the cross-platform test" "missing: ${missing[*]} (Debian: scripts/ensure-packages.sh cross-aarch64)"
    finish
fi
find_jdks bin/java bin/javac bin/jar bin/jlink lib/libjli.so
if [[ -z ${jdk_home[17]:-} ]]; then
    fail_now "a JDK 17 whose jlink links Debian's arm64 JDK 17 jmods" "none in JAVA_HOME or /usr/lib/jvm:${jdk_note[17]:-}"
    finish
fi
jdk17=${jdk_home[17]}
echo "JDK 17: $jdk17"
qemu=$(command -v qemu-aarch64-static)

clear_work_dir "$work" .packager-cross-tests-work || finish
work=$(realpath "$work")
mkdir -p "$work/out"

root=${LAUNCHER_AARCH64_ROOT:-$source_dir/build/aarch64-linux-root}
if ! "$source_dir/scripts/debian-arm64-packages.sh" "$root" openjdk-17-jdk-headless libc6 libgcc-s1 libstdc++6 zlib1g \
        >"$work/fetch.log" 2>&1; then
    fail_now "Debian's arm64 JDK 17 and C libraries fetched into $root" "$(cat "$work/fetch.log")"
    finish
fi
echo "arm64 packages: $(sed -n 2p "$root/.complete")"
arm_jmods=$(echo "$root"/usr/lib/jvm/java-17-openjdk-arm64/jmods)
if [[ ! -f $arm_jmods/java.base.jmod ]]; then
    fail_now "the arm64 jmods" "no $arm_jmods/java.base.jmod in $root"
    finish
fi

if ! (cd "$source_dir" && { [[ -f build/linux-aarch64/CMakeCache.txt ]] || cmake --preset linux-aarch64; } &&
        cmake --build --preset linux-aarch64 --parallel 4) >"$work/cross-build.log" 2>&1; then
    fail_now "the launcher cross-built for Linux aarch64 (preset linux-aarch64)" "$(tail -n 30 "$work/cross-build.log")"
    finish
fi
arm_launcher=$source_dir/build/linux-aarch64/launcher

if ! build_route_fixtures "$jdk17" "$work"; then
    finish
fi
modules=$work/demo/modules

begin "cross aarch64: the cross-built launcher is a Linux aarch64 program"
readelf -h "$arm_launcher" >"$work/stdout" 2>"$work/stderr"
grep -q 'Machine: *AArch64' "$work/stdout" || problem "$arm_launcher is not an AArch64 ELF file"
end

# Each row: message part | launcher | arguments behind --output, --launcher and the modules.
cross_refusals=(
    "the launcher $launcher is for $(host_platform), but the image's runtime is for Linux aarch64 (the jmods of $arm_jmods): give the launcher built for Linux aarch64, or --jmods or --runtime for $(host_platform)|$launcher|--layout;self-contained;--jmods;$arm_jmods;--tool;hello"
    "the launcher $arm_launcher is for Linux aarch64, but the image's runtime is for $(host_platform) (the runtime that runs launcher-package ($jdk17))|$arm_launcher|--layout;self-contained;--tool;hello"
    "--training-arg needs an image of this platform|$arm_launcher|--layout;self-contained;--jmods;$arm_jmods;--tool;hello;--training-arg;x"
)
for row in "${cross_refusals[@]}"; do
    IFS='|' read -r message file fields <<<"$row"
    IFS=';' read -r -a extra <<<"$fields"
    begin "cross aarch64: refused: ${message:0:110}"
    package "$jdk17" --output "$work/out/inst" --launcher "$file" --module-path "$modules" "${extra[@]}"
    expect_status 1
    expect_stderr_has "$message"
    expect_nothing_written
    end
done

inst=$work/out/arm64
begin "cross aarch64: the arm64 jmods and the aarch64 launcher make a Linux aarch64 image, without running it"
package "$jdk17" --output "$inst" --layout self-contained --jmods "$arm_jmods" --launcher "$arm_launcher" \
    --module-path "$modules" --module-path "$work/fixture/modules" --tool hello --tool platform
expect_status 0
expect_stdout_has "made the self-contained installation $inst for Linux aarch64 with the tools hello (mode off), platform (mode off)"
readelf -h "$inst/lib/server/libjvm.so" 2>/dev/null | grep -q 'Machine: *AArch64' ||
    problem "the image's lib/server/libjvm.so is not an AArch64 library"
cmp -s "$arm_launcher" "$inst/bin/platform" || problem "bin/platform is not a copy of the aarch64 launcher"
# Making a default CDS archive would run the image's java here.
[[ ! -e $inst/lib/server/classes.jsa ]] || problem "the image has a lib/server/classes.jsa made here"
end

begin "cross aarch64: under qemu the tool starts through the aarch64 launcher on the image's ARM64 JVM"
launch PATH=/nonexistent -- "$qemu" -L "$root" "$inst/bin/platform" 7 x "y z"
expect_status 7
expect_stdout_is "os.arch=aarch64" "java.home=$inst" "java.version=$(release_value "$inst" JAVA_VERSION)" "args=x|y z"
launch -- "$qemu" -L "$root" "$inst/bin/hello" Arm
expect_status 0
expect_stdout_is "Hello, Arm!"
end

finish
