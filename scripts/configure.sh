#!/usr/bin/env bash
# Configures build/ the one way that scripts/run.sh and scripts/test.sh share, so that
# either finds the other's work done instead of building everything again. Every cache
# option they depend on is named here: a folder configured by hand another way comes back.
# ORVANTA_WERROR=ON or OFF in the environment sets warnings as errors; unset, the folder
# keeps what it had (a change of it rebuilds every step).
set -euo pipefail
cd "$(dirname "$0")/.."
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_GUI=ON -DORVANTA_TESTS=ON
  -DORVANTA_BENCH=ON -DORVANTA_SANITIZE=OFF -DORVANTA_FUZZ=OFF)
[ -n "${ORVANTA_WERROR:-}" ] && options+=("-DORVANTA_WERROR=$ORVANTA_WERROR")
cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
