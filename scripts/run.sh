#!/usr/bin/env bash
# Installs the packages, builds the program in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF
cmake --build build/release -j"$(nproc)" --target orvex
# The first run on a machine gets settings that search for the virtual devices too and start
# the signal generator as the favourite device (after its 5 s countdown): without a Bluetooth
# adapter it is the source there is. Later runs keep whatever the settings say.
config="${XDG_DATA_HOME:-$HOME/.local/share}/Calvarin"
if [ ! -e "$config/Settings.xml" ]; then
  mkdir -p "$config"
  cat > "$config/Settings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<OrvexSettings>
 <DeviceDebug>true</DeviceDebug>
 <FavoriteDevice>GeneratorDevice</FavoriteDevice>
</OrvexSettings>
XML
  echo "First run: settings with the signal generator as favourite device written to $config"
fi
# With a display the program opens its window; without one it runs headless (API and web
# interface served all the same).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
echo "API: http://127.0.0.1:4336/version (HTTP, all interfaces), ws://127.0.0.1:1336 (WebSocket)"
exec build/release/app/orvex "$@"
