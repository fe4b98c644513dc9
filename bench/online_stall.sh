#!/usr/bin/env bash
# Responsiveness while the online service hangs (not in CI): the program starts with both online
# hosts pointed at a server that accepts connections and never answers. Measures how long the
# API takes to answer /version after the start, and /version's latency (median, maximum) while a
# login, a game-list request and the start-up's own requests hang. Runs in a private network
# namespace (root), so it owns ports 4336/1336 and only loopback addresses exist.
# Usage: bench/online_stall.sh [path to orvex] [seconds of measuring]
set -euo pipefail
orvex="$(realpath "${1:-$(dirname "$0")/../build/release/app/orvex}")"
seconds="${2:-20}"
exec unshare -n -- bash -s "$orvex" "$seconds" <<'INNER'
set -euo pipefail
orvex="$1"; seconds="$2"
ip link set lo up
home="$(mktemp -d)"
pid=""; stall=""
# The program is waited for, so that no copy outlives the run (a second start would wait for it).
trap 'kill $stall 2>/dev/null || true; [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"; rm -rf "$home"' EXIT
config="$home/.local/share/Calvarin"
mkdir -p "$config"
printf '[General]\nProductHost=http://127.0.0.1:8099\nAccountHost=http://127.0.0.1:8099\n' \
  > "$config/OnlineService.ini"
# Accepts every connection, reads what comes, answers nothing.
/usr/bin/python3 - <<'PY' &
import socket, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 8099))
server.listen(128)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
PY
stall=$!
sleep 0.5
start=$(date +%s.%N)
HOME="$home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.bluetooth*=false" \
  "$orvex" > "$home/orvex.log" 2>&1 &
pid=$!
until curl -s -m 1 "http://127.0.0.1:4336/version" | grep -q '"result":true'; do sleep 0.05; done
echo "first /version answered $(echo "$(date +%s.%N) - $start" | bc) s after the start"
# Requests that wait on the hanging service, each on its own connection.
curl -s -m 120 "http://127.0.0.1:4336/usermanage?action=login&email=a@b.c&password=x" > /dev/null &
curl -s -m 120 "http://127.0.0.1:4336/gamemanage?action=serverlist" > /dev/null &
sleep 0.2
/usr/bin/python3 - "$seconds" <<'PY'
import statistics, sys, time, urllib.request
end = time.monotonic() + float(sys.argv[1])
times = []
while time.monotonic() < end:
    t = time.monotonic()
    urllib.request.urlopen("http://127.0.0.1:4336/version", timeout=60).read()
    times.append((time.monotonic() - t) * 1000)
    time.sleep(0.05)
print(f"/version while the service hangs: {len(times)} requests, median "
      f"{statistics.median(times):.1f} ms, max {max(times):.1f} ms")
PY
kill -0 "$pid" && echo "program still running"
INNER
