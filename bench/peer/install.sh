#!/usr/bin/env bash
# Installs the benchmarks' peer, puppeteer-core as pinned in package-lock.json (every
# package's version and checksum), into FOLDER/node_modules, when it is not there yet or
# the lock changed. It drives Debian's chromium (bash scripts/deps.sh --dev installs it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
into="${1:?usage: install.sh FOLDER}"
mkdir -p "$into"
if [ -d "$into/node_modules" ] && cmp -s "$here/package-lock.json" "$into/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$into/"
(cd "$into" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
