#!/usr/bin/env bash
# Soak of the API server (not in CI): the program, built in release mode, with the signal
# generator running and a recording, under the clients of bench/api_soak.py for N minutes.
# Runs in private network, process and mount namespaces (root), so it owns ports 4336/1336, only
# loopback addresses exist, and nothing it started outlives it (namespaced.sh). Usage: bench/api_soak.sh [minutes] [path to orvex]
set -euo pipefail
minutes="${1:-30}"
orvex="${2:-$(dirname "$0")/../build/release/app/orvex}"
orvex="$(realpath "$orvex")"
script="$(realpath "$(dirname "$0")/api_soak.py")"
source "$(dirname "$0")/namespaced.sh"
run_in_namespaces "$minutes" "$orvex" "$script" <<'INNER'
set -euo pipefail
minutes="$1"; orvex="$2"; script="$3"
ip link set lo up
home="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.local/share/Calvarin"
cat > "$home/.local/share/Calvarin/Settings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<OrvexSettings>
 <DeviceDebug>true</DeviceDebug>
 <FavoriteDevice>GeneratorDevice</FavoriteDevice>
</OrvexSettings>
XML
HOME="$home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.bluetooth*=false;orvex.app.info=true" \
  "$orvex" > "$home/orvex.log" 2>&1 &
pid=$!
# The generator starts after its countdown; then a recording runs through the whole soak.
for _ in $(seq 60); do
  if curl -s "http://127.0.0.1:4336/currentdeviceinfo" | grep -q '"result":true'; then break; fi
  sleep 1
done
curl -s "http://127.0.0.1:4336/startrecord"; echo
ulimit -n 8192
status=0
/usr/bin/python3 "$script" --pid "$pid" --minutes "$minutes" || status=$?
curl -s "http://127.0.0.1:4336/stoprecord" | head -c 300; echo
grep -E "Open-file limit|refused a client" "$home/orvex.log" | tail -20
kill -0 "$pid" && echo "program still running after the soak"
exit "$status"
INNER
