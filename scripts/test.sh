#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest: first the
# normal build, then the code without Qt (parsers, encoders, file layers) once more under
# ASan + UBSan. ORVANTA_WERROR=ON turns warnings into errors (OFF back again).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror="-DORVANTA_WERROR=${ORVANTA_WERROR:-OFF}"
jobs=$(nproc)

# The same build as scripts/run.sh, which builds only the program in it.
bash scripts/configure.sh
cmake --build build -j "$jobs"
# The map libraries that the capture tests' pages use, pinned in tests/webmaps.
bash tests/webmaps/install.sh build/webmaps
(cd build && ctest --output-on-failure -j "$jobs")

if [ "${ORVANTA_SKIP_SANITIZE:-0}" != "1" ]; then
  # Chromium runs inside the window's process and is not built for the sanitizers, so the
  # Qt parts are left out of this pass.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON \
    -DORVANTA_GUI=OFF -DORVANTA_BENCH=OFF "$werror" >/dev/null
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ctest --output-on-failure -j "$jobs")
fi
