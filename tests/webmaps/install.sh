#!/usr/bin/env bash
# Installs the map libraries the capture tests' pages use (pinned with their checksums in
# libraries.txt) into FOLDER/node_modules, when they are not there yet or the list changed.
# Each is the package file from the npm registry, checked, then unpacked.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
into="${1:?usage: install.sh FOLDER}"
mkdir -p "$into"
if [ -d "$into/node_modules" ] && cmp -s "$here/libraries.txt" "$into/libraries.txt"; then
  exit 0
fi
rm -rf "$into/node_modules" "$into/libraries.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -v '^#' "$here/libraries.txt" | while read -r name version sum; do
  [ -n "$name" ] || continue
  (cd "$work" && npm pack "$name@$version" --silent --loglevel=error >/dev/null)
  file="$work/$name-$version.tgz"
  if [ "$(sha512sum "$file" | cut -d' ' -f1)" != "$sum" ]; then
    echo "install.sh: $name $version is not the package pinned in libraries.txt" >&2
    exit 1
  fi
  mkdir -p "$into/node_modules/$name"
  tar -xzf "$file" -C "$into/node_modules/$name" --strip-components=1
done
cp "$here/libraries.txt" "$into/"
