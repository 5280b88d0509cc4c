#!/usr/bin/env bash
# Installs the map libraries the capture tests' pages use (versions pinned in
# package-lock.json) into the folder given, when they are not there yet or the lock changed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
into="${1:?usage: install.sh FOLDER}"
mkdir -p "$into"
if [ -d "$into/node_modules" ] && cmp -s "$here/package-lock.json" "$into/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$into/"
(cd "$into" && npm ci --no-audit --no-fund --loglevel=error)
