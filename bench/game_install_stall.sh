#!/usr/bin/env bash
# Responsiveness during a large game install (not in CI): the program installs a package that
# unpacks to 400 MiB (deflated zeros, so the request itself is small) five times in a row through
# /gamemanage, while /version is asked every 10 ms on another connection. Prints /version's
# latency (median, 99th percentile, maximum) before any install and during the installs, each
# install's time, and the size of the game's folder after the last one. Runs in private network,
# process and mount namespaces (root), so it owns ports 4336/1336, only loopback addresses exist,
# and nothing it started outlives it (namespaced.sh).
# Usage: bench/game_install_stall.sh [path to orvex] [MiB unpacked]
set -euo pipefail
orvex="$(realpath "${1:-$(dirname "$0")/../build/release/app/orvex}")"
mib="${2:-400}"
source "$(dirname "$0")/namespaced.sh"
run_in_namespaces "$orvex" "$mib" <<'INNER'
set -euo pipefail
orvex="$1"; mib="$2"
ip link set lo up
home="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"; rm -rf "$home"' EXIT
HOME="$home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.bluetooth*=false" \
  "$orvex" > "$home/orvex.log" 2>&1 &
pid=$!
until curl -s -m 1 "http://127.0.0.1:4336/version" | grep -q '"result":true'; do sleep 0.05; done
/usr/bin/python3 - "$mib" "$home" <<'PY'
import base64, io, os, statistics, sys, threading, time, urllib.request, zipfile
mib, home = int(sys.argv[1]), sys.argv[2]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
    package.writestr("version.txt", "1.0")
    for i in range(mib // 100 or 1):
        package.writestr(f"data/{i}.bin", bytes(min(mib, 100) << 20))
body = base64.b64encode(buffer.getvalue())
print(f"package: {len(buffer.getvalue())} bytes, unpacking to {mib} MiB")

def probe(seconds=None, until=None):
    times = []
    end = time.monotonic() + seconds if seconds else None
    while (end and time.monotonic() < end) or (until and not until.is_set()):
        t = time.monotonic()
        urllib.request.urlopen("http://127.0.0.1:4336/version", timeout=60).read()
        times.append((time.monotonic() - t) * 1000)
        time.sleep(0.01)
    return times

def summary(name, times):
    times = sorted(times)
    print(f"{name}: {len(times)} requests, median {statistics.median(times):.1f} ms, "
          f"99th {times[int(len(times) * 0.99) - 1]:.1f} ms, max {times[-1]:.1f} ms")

summary("/version, no install", probe(seconds=5))
done = threading.Event()
during = []
prober = threading.Thread(target=lambda: during.extend(probe(until=done)))
prober.start()
for round in range(5):
    t = time.monotonic()
    request = urllib.request.Request("http://127.0.0.1:4336/gamemanage?action=install&game=big",
                                     data=body, method="POST")
    answer = urllib.request.urlopen(request, timeout=600).read().decode()
    print(f"install {round + 1}: {time.monotonic() - t:.2f} s, {answer[:80]}")
done.set()
prober.join()
summary("/version during the installs", during)
folder = next((os.path.join(r, d) for r, ds, _ in os.walk(home) for d in ds if d == "big"), None)
size = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(folder) for f in fs)
print(f"game folder after 5 installs: {size} bytes ({size / (1 << 20):.1f} MiB)")
PY
kill -0 "$pid" && echo "program still running"
INNER
