#!/usr/bin/env bash
# Installs what is missing, builds the program, makes its Debian package with cpack and
# installs that with apt-get, which brings in what the package depends on. Afterwards the
# program is in the desktop's menu and starts with `orvanta`; `apt-get remove orvanta`
# takes it away again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_TESTS=OFF \
  -DORVANTA_BENCH=OFF >/dev/null
cmake --build build-package
rm -f build-package/orvanta_*.deb
(cd build-package && cpack -G DEB)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y ./build-package/orvanta_*.deb
