#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The same build as scripts/test.sh: only the program is built here.
bash scripts/configure.sh
cmake --build build --target orvanta
# WebGL takes OpenGL where the display has it (a GPU, or Mesa in software); the program
# sets the engine's switches itself. Chromium refuses its sandbox when run as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
exec build/src/app/orvanta "$@"
