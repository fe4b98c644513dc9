#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test.
# Idempotent: when everything is installed already it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-websockets-dev qt6-httpserver-dev
  qt6-connectivity-dev qt6-5compat-dev qt6-tools-dev qt6-l10n-tools
  libquazip1-qt6-dev libeigen3-dev libssl-dev libedf-dev libfftw3-dev libbenchmark-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtwebengine xvfb xauth libgl1-mesa-dri libxcb1-dev
  libclang-rt-14-dev clang-format
  python3-numpy python3-scipy python3-mne python3-sklearn libxml2-utils python3-websockets
  dbus-daemon openssl iproute2 git e2fsprogs btrfs-progs xfsprogs mount bindfs
  chromium nodejs
)
# npm comes with Debian's nodejs as a package of its own; a nodejs from elsewhere brings its own
# npm and conflicts with Debian's.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
