#!/usr/bin/env bash
# Prints the Debian archive and release of the system's own apt sources, as
# "<archive URI> <code name>": the first source whose suites hold the
# release's code name (deb822 files first, then one-line lists), else
# Debian's default archive. The ARM64 toolchain and root file system are made
# from the same archive as the system's packages.
set -euo pipefail

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  echo "debian-archive: cannot tell the Debian release (no VERSION_CODENAME in /etc/os-release)" >&2
  exit 1
fi
archive=
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  archive=$(awk -v suite="$codename" '
    /^[ \t]*$/ { if (uri != "" && found) { print uri; exit } uri = ""; found = 0; next }
    tolower($1) == "uris:" { uri = $2 }
    tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
    END { if (uri != "" && found) print uri }' "$file" | head -n 1)
  [ -z "$archive" ] || break
done
if [ -z "$archive" ]; then
  archive=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -E 's/\[[^]]*\]//' |
    awk -v suite="$codename" '$1 == "deb" && $3 == suite { print $2; exit }')
fi
echo "${archive:-http://deb.debian.org/debian} $codename"
