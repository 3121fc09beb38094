#!/usr/bin/env bash
# Fetches Debian's arm64 binary packages of the system's own archive and
# release and unpacks them, side by side, into one directory: a root that
# qemu user emulation takes as its prefix (qemu-aarch64-static -L ROOT), with
# Debian's arm64 JDK packages in it at their own paths.
#
#   scripts/debian-arm64-packages.sh ROOT PACKAGE...
#
# The packages come through a private apt configuration (a source list for
# the archive that scripts/debian-archive.sh names, for arm64 only, and lists
# and a package cache under ROOT.apt/); apt checks them against the archive's
# signed index. The system's apt configuration, lists and packages stay
# untouched, and nothing is installed: each package is only unpacked
# (dpkg-deb -x), its maintainer scripts never run. ROOT carries a stamp with
# the packages asked for and the versions unpacked; a second run that asks
# for the same packages only checks it, so the downloads are made once.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "debian-arm64-packages: $*" >&2
  exit 1
}

[ $# -ge 2 ] || fail "usage: scripts/debian-arm64-packages.sh ROOT PACKAGE..."
root=$1
shift
case "$root" in /*) ;; *) root="$(pwd)/$root" ;; esac
recipe="arm64 packages 1: $*"
stamp="$root/.complete"
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$recipe" ]; then
  exit 0
fi

for program in apt-get dpkg-deb flock; do
  command -v "$program" >/dev/null 2>&1 || fail "missing: $program"
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || fail "no Debian archive keyring at $keyring (Debian: apt-get install debian-archive-keyring)"

mkdir -p "$(dirname "$root")"
# One maker at a time; a second one waits and then finds the stamp.
exec 9>"$root.lock"
flock 9
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$recipe" ]; then
  exit 0
fi
# A root of an earlier recipe or a half-made one goes; any other directory stays.
if [ -e "$root" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
  [ -f "$root/.arm64-packages" ] ||
    fail "$root exists and is not a directory of this script; remove it or choose another"
  rm -rf --one-file-system "$root"
fi
mkdir -p "$root"
touch "$root/.arm64-packages"

archive_line=$("$source_dir/scripts/debian-archive.sh") || fail "cannot tell the system's Debian archive"
read -r archive codename <<<"$archive_line"
apt_dir="$root.apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
echo "deb [arch=arm64 signed-by=$keyring] $archive $codename main" >"$apt_dir/sources.list"
: >"$apt_dir/status"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache=$apt_dir/cache"
  -o APT::Architecture=arm64
  -o APT::Architectures=arm64
  -o APT::Sandbox::User=root
  -qq)
echo "debian-arm64-packages: fetching $* (arm64, $archive $codename) into $root" >&2
apt-get "${apt_options[@]}" update || fail "cannot fetch the arm64 package index of $archive $codename"
rm -f "$apt_dir/debs"/*.deb
(cd "$apt_dir/debs" && apt-get "${apt_options[@]}" download "$@") || fail "cannot download: $*"
versions=()
for deb in "$apt_dir/debs"/*.deb; do
  dpkg-deb -x "$deb" "$root" || fail "cannot unpack $deb"
  versions+=("$(dpkg-deb -f "$deb" Package)=$(dpkg-deb -f "$deb" Version)")
done
rm -rf "$apt_dir"
printf '%s\n%s\n' "$recipe" "${versions[*]}" >"$stamp"
echo "debian-arm64-packages: unpacked ${versions[*]} ($(du -sh "$root" | cut -f1))" >&2
