#!/usr/bin/env bash
# Responsiveness while the online service hangs or answers heavily (not in CI). The program
# starts with both online hosts pointed at a local service; the script measures how long the API
# takes to answer /version after the start, /version's latency (median, maximum) for the given
# seconds, and the program's resident memory (at the first answer, at the end, and its peak); at
# the end it sends SIGTERM and measures the time to the program's exit and its exit status.
# Runs in a private network and process namespace (root), so it owns ports 4336/1336, only
# loopback addresses exist, no other copy of the program is in sight, and nothing it started
# outlives it (namespaced.sh).
#
# Scenarios:
#   stall         the service accepts connections and never answers; a login and a game-list
#                 request wait on it meanwhile (the start-up's web update waits on it too, so
#                 with fewer than 30 s of measuring the SIGTERM comes during the start-up)
#   stallonly:P   requests for the path P never get an answer, every other one a 404 (for
#                 instance /downloads/version.php, the version check)
#   check:N       the recording check is answered with N distinct unsynced items
#   algorithms:N  the algorithm definitions are N visible rhythm lines; the program is then
#                 started a second time with the same home and measured again
# Usage: bench/online_stall.sh [path to orvex] [seconds of measuring] [scenario]
set -euo pipefail
orvex="$(realpath "${1:-$(dirname "$0")/../build/release/app/orvex}")"
seconds="${2:-20}"
scenario="${3:-stall}"
# Its own process list too: the program refuses to start beside another copy it can see.
source "$(dirname "$0")/namespaced.sh"
run_in_namespaces "$orvex" "$seconds" "$scenario" <<'INNER'
set -euo pipefail
orvex="$1"; seconds="$2"; scenario="$3"
ip link set lo up
home="$(mktemp -d)"
export TMPDIR="$home"
pid=""; service=""
# The program is waited for, so that no copy outlives the run (a second start would wait for it).
trap 'kill $service 2>/dev/null || true; [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"; rm -rf "$home"' EXIT
config="$home/.local/share/Calvarin"
mkdir -p "$config"
printf '[General]\nProductHost=http://127.0.0.1:8099\nAccountHost=http://127.0.0.1:8099\n' \
  > "$config/OnlineService.ini"
/usr/bin/python3 - "$scenario" <<'PY' &
import json, socket, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
scenario = sys.argv[1]
if scenario == "stall":
    # Accepts every connection, reads what comes, answers nothing.
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 8099))
    server.listen(128)
    held = []
    while True:
        connection, _ = server.accept()
        held.append(connection)
kind, count = scenario.split(":")
if kind == "stallonly":
    class Stalling(BaseHTTPRequestHandler):
        def answer(self):
            if self.path.split("?")[0] == count:
                held.append(self.connection)
                threading.Event().wait()
            body = b"not here"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        do_GET = do_POST = answer
        def log_message(self, *args):
            pass
    held = []
    ThreadingHTTPServer(("127.0.0.1", 8099), Stalling).serve_forever()
count = int(count)
if kind == "check":
    # Items as long as the service's (a GUID, "/" and an MD5): 68 bytes each in the list.
    body = json.dumps({"unsynced": [f"{i % 97:032x}/{i:032x}" for i in range(count)],
                       "synced": []}).encode()
    route = ("/ajax.restore.php", body)
else:
    lines = [json.dumps({"name": f"r{i}", "type": "Rhythm", "frequencyLow": 8,
                         "frequencyHigh": 12, "color": "#123456", "channels": "O1,O2",
                         "mode": "Average"}) for i in range(count)]
    route = ("/http-updates/coefs.php", "\r\n".join(lines).encode())
print(f"service: {route[0]} answers {len(route[1])} bytes", flush=True)
class Handler(BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        path = self.path.split("?")[0]
        if path == route[0] and ("check_these" in self.path or kind != "check"):
            body, status = route[1], 200
        else:
            body, status = b"not here", 404
        try:
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError as error:  # the program gave up on the reply
            print(f"service: {path}: {error}", flush=True)
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass
ThreadingHTTPServer(("127.0.0.1", 8099), Handler).serve_forever()
PY
service=$!
# The program's start-up requests must find the service listening.
until curl -s -m 1 -o /dev/null "http://127.0.0.1:8099/" || [ "$scenario" = stall ]; do sleep 0.1; done
sleep 0.5

rss() { awk '/^VmRSS/ {print $2 / 1024 " MB"}' "/proc/$pid/status"; }
peak() { awk '/^VmHWM/ {print $2 / 1024 " MB"}' "/proc/$pid/status"; }

run() {
  start=$(date +%s.%N)
  HOME="$home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.bluetooth*=false" \
    "$orvex" >> "$home/orvex.log" 2>&1 &
  pid=$!
  until curl -s -m 1 "http://127.0.0.1:4336/version" | grep -q '"result":true'; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before it answered:"; tail -20 "$home/orvex.log"; exit 1
    fi
    sleep 0.05
  done
  echo "first /version answered $(echo "$(date +%s.%N) - $start" | bc) s after the start;" \
    "resident $(rss)"
  if [ "$scenario" = stall ]; then
    # Requests that wait on the hanging service, each on its own connection.
    curl -s -m 120 "http://127.0.0.1:4336/usermanage?action=login&email=a@b.c&password=x" > /dev/null &
    curl -s -m 120 "http://127.0.0.1:4336/gamemanage?action=serverlist" > /dev/null &
    sleep 0.2
  fi
  /usr/bin/python3 - "$seconds" "$scenario" <<'PY'
import statistics, sys, time, urllib.request
end = time.monotonic() + float(sys.argv[1])
times = []
while time.monotonic() < end:
    t = time.monotonic()
    urllib.request.urlopen("http://127.0.0.1:4336/version", timeout=120).read()
    times.append((time.monotonic() - t) * 1000)
    time.sleep(0.05)
print(f"/version during {sys.argv[2]}: {len(times)} requests, median "
      f"{statistics.median(times):.1f} ms, max {max(times):.1f} ms")
PY
  kill -0 "$pid" && echo "program still running; resident $(rss), peak $(peak)"
  echo "settings file: $(du -k "$(find "$home" -name Settings.xml | head -1)" | cut -f1) KiB"
  grep -i "refused\|cut:\|queue full" "$home/orvex.log" | sort | uniq -c | head -5 || true
}

# SIGTERM, then the time until the program has ended (it must end on its own, whatever it
# still waits for).
stop() {
  local start status=0
  start=$(date +%s.%N)
  kill "$pid"
  wait "$pid" || status=$?
  pid=""
  echo "SIGTERM to exit: $(echo "$(date +%s.%N) - $start" | bc) s, exit status $status;" \
    "$(grep -c "Running; start-up took" "$home/orvex.log") of the runs had finished the start-up"
}

run
case "$scenario" in
algorithms:*)
  stop
  echo "second start with the same home:"
  run
  ;;
esac
stop
INNER
