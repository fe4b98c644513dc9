#!/usr/bin/python3
"""CPU of the steady recording path (not run in CI; root: each program runs in private namespaces).

The release program records the signal generator's 128 channels at 1 kHz while 3 WebSocket
clients take live data as the web interface does (`enabledatagrabmode`, then `grabfiltereddata`
with one request in flight, at most one every 30 ms). Two copies run side by side, each in private
network, process and mount namespaces with a HOME of its own, and the CPU seconds and minor page
faults each spends in the same minute are read from /proc/PID/stat.

The program sets nothing in the C library's allocator, so "as built" is the build with glibc's
defaults. Each round runs two pairs, in alternating order:
  - as built against an identical second copy of it: the 1.05x check (the same build with glibc's
    defaults, so the ratio shows what side-by-side runs differ by on their own);
  - as built against the same binary with the fixed mmap threshold the program once set at start
    (GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072: every block of 128 KiB or more mapped and
    unmapped by the kernel each time), which shows what that setting costs.
Prints each pair, then the median ratio (second copy over the first) and range of each kind, and
the load average before and after.

Everything a pair starts (its copies' programs, clients and namespaces) ends with the pair, and
with the benchmark however it ends (bench/benchprocesses.py). RECORDING_CPU_FAIL_CLIENTS=first (or
second) makes that copy fail once its clients run, before it measures, to check that a failed
pair leaves nothing behind.

Usage: bench/recording_cpu.py [--rounds 5] [--seconds 60] [--orvex build/release/app/orvex]
"""
import argparse
import asyncio
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import benchprocesses

CHANNELS = 128
RATE_HZ = 1000
CLIENTS = 3
GRAB_EVERY_S = 0.030
# The engine's buffers fill for the first seconds of a recording (the program's memory grows
# meanwhile, page by page): the measurement waits until the resident memory holds still.
WARM_UP_S = 10
SETTLED_S = 5
SETTLED_BYTES = 1 << 20
WARM_UP_LIMIT_S = 120
TUNABLE_THRESHOLD = "glibc.malloc.mmap_threshold=131072"


# --- One copy, inside its own namespaces -------------------------------------------------------

def write_home(home):
    config = os.path.join(home, ".local/share/Calvarin")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "Documents"))
    with open(os.path.join(config, "Settings.xml"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<OrvexSettings>\n'
                  " <DeviceDebug>true</DeviceDebug>\n <CheckForNewVersion>false</CheckForNewVersion>\n"
                  " <FavoriteDevice>GeneratorDevice</FavoriteDevice>\n</OrvexSettings>\n")
    names = ",".join(f"E{i + 1}" for i in range(CHANNELS))
    with open(os.path.join(config, "VirtualDevices.xml"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<VirtualDevicesSettings>\n'
                  " <IsEnabled>true</IsEnabled>\n <SignalType>DoubleSine</SignalType>\n"
                  f" <GeneratorSamplingRate>{RATE_HZ}</GeneratorSamplingRate>\n"
                  f" <GeneratorChannelNames>{names}</GeneratorChannelNames>\n"
                  "</VirtualDevicesSettings>\n")


def command(name):
    with urllib.request.urlopen(f"http://127.0.0.1:4336/{name}", timeout=10) as reply:
        return json.loads(reply.read())


def wait_for(what, condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if condition():
                return
        except OSError:
            pass
        time.sleep(0.5)
    raise RuntimeError(f"timed out waiting for {what}")


def process_figures(pid):
    """CPU seconds (user + system) and minor faults of the process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    # After the name: state is field 3, minflt 10, utime 14, stime 15 (counted from 1).
    return (int(fields[11]) + int(fields[12])) / ticks, int(fields[7])


async def grabber(stop, counts):
    import websockets
    async with websockets.connect("ws://127.0.0.1:1336", max_size=None, ping_interval=None) as ws:
        async def request(name):
            await ws.send(json.dumps({"command": name}))
            return json.loads(await asyncio.wait_for(ws.recv(), 10))
        await request("enabledatagrabmode")
        while not stop.is_set():
            sent = time.monotonic()
            reply = await request("grabfiltereddata")
            if reply.get("result") is True:
                counts["replies"] += 1
                data = reply.get("data") or []
                counts["samples"] += len(data[0]) if data and data[0] else 0
            elif "enableDataGrabMode" in (reply.get("error") or ""):
                await request("enabledatagrabmode")
            await asyncio.sleep(max(0.0, GRAB_EVERY_S - (time.monotonic() - sent)))


async def measure(pid, shared, name, seconds, counts):
    with open(os.path.join(shared, f"{name}.ready"), "w"):
        pass
    go = os.path.join(shared, "go")
    while not os.path.exists(go):
        await asyncio.sleep(0.05)
    cpu0, faults0 = process_figures(pid)
    samples0 = counts["samples"]
    await asyncio.sleep(seconds)
    cpu1, faults1 = process_figures(pid)
    return {"cpu": cpu1 - cpu0, "faults": faults1 - faults0, "samples": counts["samples"] - samples0}


def resident_bytes(pid):
    with open(f"/proc/{pid}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


async def settle(pid):
    await asyncio.sleep(WARM_UP_S)
    end = time.monotonic() + WARM_UP_LIMIT_S
    history = [resident_bytes(pid)]
    while time.monotonic() < end:
        await asyncio.sleep(1)
        history.append(resident_bytes(pid))
        if len(history) > SETTLED_S and history[-1] - history[-1 - SETTLED_S] < SETTLED_BYTES:
            return
    raise RuntimeError(f"the program's memory still grows after {WARM_UP_LIMIT_S} s")


async def run_clients(pid, shared, name, seconds):
    stop = asyncio.Event()
    counts = {"replies": 0, "samples": 0}
    clients = [asyncio.create_task(grabber(stop, counts)) for _ in range(CLIENTS)]
    await settle(pid)
    for client in clients:
        if client.done():
            client.result()  # a client that failed says why
    # A failure on demand, to check that a failed pair leaves nothing behind.
    if os.environ.get("RECORDING_CPU_FAIL_CLIENTS") == name:
        raise RuntimeError(f"RECORDING_CPU_FAIL_CLIENTS={name}: the clients do not start")
    result = await measure(pid, shared, name, seconds, counts)
    stop.set()
    await asyncio.gather(*clients)
    return result


def copy_main(orvex, shared, name, seconds, tunables):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = tempfile.mkdtemp(prefix="orvex-cpu-", dir=shared)
    write_home(home)
    env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
    env.update(HOME=home, QT_QPA_PLATFORM="offscreen", QT_LOGGING_RULES="qt.bluetooth*=false")
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    log = open(os.path.join(home, "orvex.log"), "w")
    program = subprocess.Popen([orvex], env=env, cwd=home, stdout=log, stderr=subprocess.STDOUT)
    try:
        # The favourite (the generator) starts after its countdown; then a recording runs (refused
        # until the device counts as connected).
        wait_for("the generator", lambda: command("currentdeviceinfo").get("currentFrequency") == RATE_HZ, 90)
        wait_for("the recording", lambda: command("startrecord").get("result") is True, 60)
        result = asyncio.run(run_clients(program.pid, shared, name, seconds))
        result["recording"] = command("currentdeviceinfo").get("isRecording") is True
        command("stoprecord")
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(30)
        except subprocess.TimeoutExpired:
            program.kill()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    with open(os.path.join(shared, f"{name}.json"), "w") as out:
        json.dump(result, out)


# --- The pairs -----------------------------------------------------------------------------------

def run_pair(args, first_tunables, second_tunables):
    """Both copies at once; {cpu, faults, samples, recording} for each, in order."""
    shared = tempfile.mkdtemp(prefix="orvex-cpu-pair-")
    copies = []
    try:
        for name, tunables in (("first", first_tunables), ("second", second_tunables)):
            copies.append(benchprocesses.start_namespaced(
                [sys.executable, os.path.abspath(__file__), "--copy", name, "--shared", shared,
                 "--seconds", str(args.seconds), "--orvex", args.orvex, "--tunables", tunables]))
        ready = [os.path.join(shared, f"{name}.ready") for name in ("first", "second")]
        end = time.monotonic() + 90 + WARM_UP_LIMIT_S
        while not all(os.path.exists(path) for path in ready):
            if any(copy.poll() not in (None, 0) for copy in copies) or time.monotonic() > end:
                raise RuntimeError("a copy did not start its clients")
            time.sleep(0.05)
        with open(os.path.join(shared, "go"), "w"):
            pass
        for copy in copies:
            if copy.wait(args.seconds + 120) != 0:
                raise RuntimeError("a copy failed")
        results = []
        for name in ("first", "second"):
            with open(os.path.join(shared, f"{name}.json")) as data:
                results.append(json.load(data))
        return results
    finally:
        # Each copy's program, clients and namespaces, also when the copy still runs; the files
        # go only once nothing writes them any more.
        for copy in copies:
            benchprocesses.end(copy)
        shutil.rmtree(shared, ignore_errors=True)


def per_minute(value, seconds):
    return value * 60.0 / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--orvex", default=os.path.join(os.path.dirname(__file__), "../build/release/app/orvex"))
    parser.add_argument("--copy")
    parser.add_argument("--shared")
    parser.add_argument("--tunables", default="")
    args = parser.parse_args()
    args.orvex = os.path.realpath(args.orvex)
    # Also for a copy: the first process of its pid namespace gets SIGTERM only with a handler.
    benchprocesses.end_on_signals()
    if args.copy:
        copy_main(args.orvex, args.shared, args.copy, args.seconds, args.tunables)
        return
    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}; {os.cpu_count()} processors")
    print(f"{CHANNELS} channels at {RATE_HZ} Hz recorded, {CLIENTS} live clients; {args.seconds} s measured per pair")
    ratios = {"identical": [], "threshold": []}
    faults = {"built": [], "threshold": []}
    for round_index in range(args.rounds):
        kinds = ["identical", "threshold"] if round_index % 2 == 0 else ["threshold", "identical"]
        for kind in kinds:
            second = TUNABLE_THRESHOLD if kind == "threshold" else ""
            # The reference starts first in every other pair.
            swap = (round_index // 2) % 2 == 1
            pair = run_pair(args, second, "") if swap else run_pair(args, "", second)
            built, other = (pair[1], pair[0]) if swap else (pair[0], pair[1])
            for result in pair:
                if not result["recording"] or result["samples"] < 0.5 * RATE_HZ * args.seconds:
                    raise RuntimeError(f"the load did not run: {result}")
            ratio = other["cpu"] / built["cpu"]
            ratios[kind].append(ratio)
            faults["built"].append(per_minute(built["faults"], args.seconds))
            if kind == "threshold":
                faults["threshold"].append(per_minute(other["faults"], args.seconds))
            label = "identical copy" if kind == "identical" else "fixed threshold"
            print(f"round {round_index + 1}, as built against {label}: CPU "
                  f"{per_minute(built['cpu'], args.seconds):.2f} / {per_minute(other['cpu'], args.seconds):.2f} s per minute "
                  f"(ratio {ratio:.3f}), minor faults {per_minute(built['faults'], args.seconds):.0f} / "
                  f"{per_minute(other['faults'], args.seconds):.0f} per minute, samples taken "
                  f"{built['samples']} / {other['samples']}", flush=True)
    for kind, label in (("identical", "identical copy over as built (the 1.05x check)"),
                        ("threshold", "fixed 128 KiB threshold over as built")):
        values = ratios[kind]
        print(f"{label}: median {statistics.median(values):.3f}, range {min(values):.3f}-{max(values):.3f}")
    print(f"minor faults per minute: as built median {statistics.median(faults['built']):.0f}, "
          f"with the fixed threshold median {statistics.median(faults['threshold']):.0f}")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
