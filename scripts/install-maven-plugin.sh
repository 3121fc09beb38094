#!/usr/bin/env bash
# Builds what the Maven plugin com.corvane.tools:launcher-maven-plugin carries and installs
# it into a local Maven repository, with the launcher module as com.corvane.tools:launcher
# (for the Tool service providers of a project's own module):
#
#   the launcher for linux-x64      preset ci             build/ci/launcher
#   the launcher for linux-aarch64  preset linux-aarch64  build/linux-aarch64/launcher
#   the launcher for windows-x64    preset windows-x64    build/windows-x64/launcher.exe
#   the launcher for windows-arm64  preset windows-arm64  build/windows-arm64/launcher.exe
#   the packaging tool and the launcher module, java/build.sh with the JDK of scripts/find-jdk.sh
#
# each build configured when it has no CMake cache yet (the ARM64 toolchain made first when
# it is missing: scripts/arm64-toolchain.sh, LAUNCHER_ARM64_TOOLCHAIN), gathered in
# build/maven-plugin/carried, which the plugin's build (maven-plugin/pom.xml) takes as its
# resources.
#
# usage: scripts/install-maven-plugin.sh [MVN-ARGUMENT...]
#
# The arguments go to each mvn run, before its goal (install): -Dmaven.repo.local=DIR or
# -s settings.xml, say. Without a -s or --settings of its own, mvn runs offline against
# Debian's Maven repository (-o -Daether.offline.protocols=file -s maven-plugin/debian-settings.xml),
# so that a fresh Debian machine needs no network; the plugin then goes to ~/.m2/repository
# unless -Dmaven.repo.local says otherwise.
set -euo pipefail
# Relative paths among the arguments stay the caller's: this script works from where it is
# started, with the checkout's paths absolute.
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$source_dir/scripts/ensure-packages.sh" native windows arm64 cross-aarch64 maven

say() { echo "install-maven-plugin: $*"; }

mvn_args=("$@")
own_settings=
for arg in "$@"; do
  case $arg in -s|--settings|-s*|--settings=*) own_settings=1 ;; esac
done
if [[ -z $own_settings ]]; then
  mvn_args=(-o -Daether.offline.protocols=file -s "$source_dir/maven-plugin/debian-settings.xml" "${mvn_args[@]}")
fi
version=$(grep -m 1 '<version>' "$source_dir/maven-plugin/pom.xml" | sed 's:.*<version>\(.*\)</version>.*:\1:')

carried=$source_dir/build/maven-plugin/carried
java_jars=$source_dir/build/maven-plugin/java
jdk=$("$source_dir/scripts/find-jdk.sh")
say "the packaging tool, built with $jdk"
"$source_dir/java/build.sh" "$jdk" "$java_jars"

[[ -f ${LAUNCHER_ARM64_TOOLCHAIN:-$source_dir/build/arm64-toolchain}/.complete ]] || "$source_dir/scripts/arm64-toolchain.sh"
declare -A preset_of=([linux-x64]=ci [linux-aarch64]=linux-aarch64 [windows-x64]=windows-x64 [windows-arm64]=windows-arm64)
rm -rf "$carried"
mkdir -p "$carried/packager"
for platform in linux-x64 linux-aarch64 windows-x64 windows-arm64; do
  preset=${preset_of[$platform]}
  say "the $platform launcher (preset $preset)"
  (cd "$source_dir" && { [[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null; } &&
    cmake --build --preset "$preset" --target launcher)
  file=launcher
  [[ $platform == windows-* ]] && file=launcher.exe
  mkdir -p "$carried/$platform"
  cp "$source_dir/build/$preset/$file" "$carried/$platform/$file"
done
cp "$java_jars/com.corvane.tools.packager.jar" "$java_jars/com.corvane.tools.launcher.jar" "$carried/packager/"

say "mvn ${mvn_args[*]} install (launcher-maven-plugin $version)"
mvn -B -f "$source_dir/maven-plugin/pom.xml" "${mvn_args[@]}" -Dlauncher.carried="$carried" install
mvn -B -f "$source_dir/maven-plugin/pom.xml" "${mvn_args[@]}" org.apache.maven.plugins:maven-install-plugin:3.1.0:install-file \
  -Dfile="$java_jars/com.corvane.tools.launcher.jar" \
  -DgroupId=com.corvane.tools -DartifactId=launcher -Dversion="$version" -Dpackaging=jar
say "installed com.corvane.tools:launcher-maven-plugin:$version and com.corvane.tools:launcher:$version"
