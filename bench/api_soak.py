#!/usr/bin/python3
"""Soak of the API server under careless and hostile clients (not run in CI; see bench/README.md).

Against a running program on 127.0.0.1 (HTTP 4336, WebSocket 1336 unless given), for --minutes:
  - 100 WebSocket clients, each polling `version` every 30 ms and checking every reply arrives;
  - 1,000 idle TCP connections (500 per port) from 127.0.0.2-127.0.0.5, opened again when closed;
  - 50 slowloris HTTP connections from 127.0.0.6 (one header byte every 5 s), opened again when closed;
  - one client from 127.0.0.7 sending garbage to both ports, over and over;
  - an HTTP GET /version every 100 ms from 127.0.0.1, timed.
It samples the program's resident memory (--pid) every 10 s and prints start, end and maximum,
the WebSocket requests sent and answered, and the /version latency (median, p99, maximum).
Only loopback addresses are used.
"""
import argparse
import asyncio
import json
import os
import random
import socket
import statistics
import sys
import threading
import time

import websockets


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return -1
    return -1


class Figures:
    def __init__(self):
        self.ws_sent = 0
        self.ws_answered = 0
        self.ws_lost_connections = 0
        self.http_times = []
        self.http_failed = 0
        self.idle_opened = 0
        self.slow_opened = 0
        self.garbage_sent = 0
        self.rss = []


async def poller(port, end, figures):
    async with websockets.connect(f"ws://127.0.0.1:{port}", max_size=None,
                                  ping_interval=None) as socket:
        while time.monotonic() < end:
            await socket.send('{"command":"version"}')
            figures.ws_sent += 1
            reply = json.loads(await asyncio.wait_for(socket.recv(), 10))
            if reply.get("command") == "version" and reply.get("result") is True:
                figures.ws_answered += 1
            await asyncio.sleep(0.03)


async def poller_guarded(port, end, figures):
    try:
        await poller(port, end, figures)
    except Exception as error:  # a well-behaved client must never lose its connection
        figures.ws_lost_connections += 1
        print(f"poller lost: {error!r}", file=sys.stderr)


async def open_from(source, port):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


async def idle(source, port, end, figures):
    while time.monotonic() < end:
        try:
            reader, writer = await open_from(source, port)
            figures.idle_opened += 1
            await asyncio.wait_for(reader.read(), max(0.1, end - time.monotonic()))
            writer.close()
        except (OSError, asyncio.TimeoutError):
            pass
        await asyncio.sleep(1)


async def slowloris(source, port, end, figures):
    request = b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 10000
    while time.monotonic() < end:
        try:
            reader, writer = await open_from(source, port)
            figures.slow_opened += 1
            for byte in request:
                if time.monotonic() >= end or reader.at_eof():
                    break
                writer.write(bytes([byte]))
                await writer.drain()
                await asyncio.sleep(5)
            writer.close()
        except OSError:
            pass
        await asyncio.sleep(1)


async def garbage(source, ports, end, figures):
    rng = random.Random(1)
    while time.monotonic() < end:
        for port in ports:
            try:
                reader, writer = await open_from(source, port)
                writer.write(rng.randbytes(rng.randint(1, 70000)))
                await writer.drain()
                figures.garbage_sent += 1
                await asyncio.wait_for(reader.read(65536), 2)
                writer.close()
            except (OSError, asyncio.TimeoutError):
                pass
        await asyncio.sleep(0.2)


def version_probe(port, end, figures):
    """Blocking, on a thread of its own, so that the time is the server's, not this loop's."""
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
                connection.sendall(b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   b"Connection: close\r\n\r\n")
                data = b""
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            if b'"result":true' in data:
                figures.http_times.append(time.monotonic() - start)
            else:
                figures.http_failed += 1
        except OSError:
            figures.http_failed += 1
        time.sleep(0.1)


async def sampler(pid, end, figures):
    while time.monotonic() < end:
        figures.rss.append(rss_kb(pid))
        await asyncio.sleep(10)
    figures.rss.append(rss_kb(pid))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--http-port", type=int, default=4336)
    parser.add_argument("--ws-port", type=int, default=1336)
    args = parser.parse_args()
    figures = Figures()
    end = time.monotonic() + args.minutes * 60
    probe = threading.Thread(target=version_probe, args=(args.http_port, end, figures))
    probe.start()
    tasks = [sampler(args.pid, end, figures)]
    tasks += [poller_guarded(args.ws_port, end, figures) for _ in range(100)]
    for i in range(1000):
        source = f"127.0.0.{2 + i % 4}"
        tasks.append(idle(source, args.http_port if i % 2 else args.ws_port, end, figures))
    tasks += [slowloris("127.0.0.6", args.http_port, end, figures) for _ in range(50)]
    tasks.append(garbage("127.0.0.7", [args.http_port, args.ws_port], end, figures))
    await asyncio.gather(*tasks)
    probe.join()

    times = sorted(figures.http_times)
    p99 = times[int(len(times) * 0.99)] if times else float("nan")
    print(f"minutes: {args.minutes}")
    print(f"resident memory kB: start {figures.rss[0]}, end {figures.rss[-1]}, "
          f"max {max(figures.rss)}; samples {figures.rss}")
    print(f"websocket: {figures.ws_sent} sent, {figures.ws_answered} answered, "
          f"{figures.ws_lost_connections} pollers lost")
    print(f"http /version: {len(times)} answered, {figures.http_failed} failed; "
          f"median {statistics.median(times) * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms, "
          f"max {times[-1] * 1000:.1f} ms")
    print(f"hostile: {figures.idle_opened} idle opened, {figures.slow_opened} slowloris opened, "
          f"{figures.garbage_sent} garbage sends")
    ok = figures.ws_lost_connections == 0 and figures.ws_answered >= figures.ws_sent - 100 \
        and figures.http_failed == 0
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    asyncio.run(main())
