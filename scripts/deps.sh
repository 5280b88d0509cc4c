#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev qt6-svg-dev libgl-dev qcoro-qt6-dev
  zlib1g-dev libjpeg62-turbo-dev libtiff-dev libgeotiff-dev
  libgtest-dev libbenchmark-dev libpng-dev gettext gdal-bin imagemagick
  xvfb xauth fonts-dejavu-core qt6-translations-l10n
  xdotool x11-utils libx11-dev gdb
  dpkg-dev file desktop-file-utils appstream
  libcli11-dev libcsv-dev slurm-wlm munge python3
  libgdal-dev poppler-utils haproxy
  qt6-httpserver-dev curl
)
if [ "${1:-}" = "--dev" ]; then
  packages+=(clang libclang-rt-14-dev imagemagick pngcheck libjpeg-turbo-progs chromium)
fi
# npm installs the map libraries of the capture tests (tests/webmaps); a machine's own
# Node.js is taken when there is one.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
