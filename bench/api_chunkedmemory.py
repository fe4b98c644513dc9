#!/usr/bin/python3
"""Resident memory and responsiveness of the API server under bodies of one-byte chunks (not run
in CI).

Starts the test program apiserverchild (a bare API server on free ports of 127.0.0.1) and runs
one hostile phase, while a probe asks GET /version on a connection of its own every 50 ms:
  - unfinished: two connections each send 60 MB of "1\\r\\na\\r\\n" chunks and never end them;
  - finished: one connection sends a 50 MB body of such chunks and its last chunk;
  - many: as unfinished, with six connections (past the bound together, not each).
Prints the highest resident memory above the start against the 256 MiB held-bytes bound, how
each connection ended (answered, refused with its status, cut), and the slowest /version answer.
Only loopback is used.
Usage: bench/api_chunkedmemory.py <path to apiserverchild> [unfinished|finished|many]
"""
import socket
import subprocess
import sys
import threading
import time

import benchprocesses
from api_heldmemory import rss_kb

MIB = 1024 * 1024
BOUND = 256 * MIB
CHUNK = b"1\r\na\r\n"


class Probe(threading.Thread):
    """GET /version every 50 ms on one connection; notes the slowest answer."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.slowest = 0.0
        self.answers = 0
        self.failures = 0
        self.running = True

    def run(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        sock.settimeout(30)
        while self.running:
            start = time.monotonic()
            try:
                sock.sendall(b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                data = b""
                while b"\r\n\r\n" not in data:
                    data += sock.recv(4096)
                head, _, body = data.partition(b"\r\n\r\n")
                length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
                while len(body) < length:
                    body += sock.recv(4096)
                self.answers += 1
            except OSError:
                self.failures += 1
                sock.close()
                sock = socket.create_connection(("127.0.0.1", self.port))
                sock.settimeout(30)
            self.slowest = max(self.slowest, time.monotonic() - start)
            time.sleep(0.05)
        sock.close()


def send_chunks(port, total, finish, outcome, index):
    sock = socket.create_connection(("127.0.0.1", port))
    block = CHUNK * (MIB // len(CHUNK))
    sent = 0
    try:
        sock.sendall(b"POST /version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n")
        while sent < total:
            sock.sendall(block)
            sent += len(block)
        if finish:
            sock.sendall(b"0\r\n\r\n")
        sock.settimeout(60 if finish else 5)
        answer = sock.recv(64)
        outcome[index] = (answer.split(b"\r\n")[0].decode() if answer else "closed") + \
            f" after {sent / 1e6:.0f} MB"
    except socket.timeout:
        outcome[index] = f"held, no answer, after {sent / 1e6:.0f} MB"
    except OSError as error:
        outcome[index] = f"cut ({error.strerror}) after {sent / 1e6:.0f} MB"
    return sock


def main():
    child = sys.argv[1]
    phase = sys.argv[2] if len(sys.argv) > 2 else "unfinished"
    benchprocesses.end_on_signals()
    server = benchprocesses.start([child], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        http_port, _ = (int(p) for p in server.stdout.readline().split())
        time.sleep(1)
        before = rss_kb(server.pid)
        probe = Probe(http_port)
        probe.start()
        time.sleep(0.5)
        count, total, finish = {"unfinished": (2, 60_000_000, False),
                                "finished": (1, 50_000_000, True),
                                "many": (6, 60_000_000, False)}[phase]
        outcome = [None] * count
        senders = [threading.Thread(target=send_chunks,
                                    args=(http_port, total, finish, outcome, i))
                   for i in range(count)]
        peak = before
        for sender in senders:
            sender.start()
        while any(sender.is_alive() for sender in senders):
            peak = max(peak, rss_kb(server.pid))
            time.sleep(0.05)
        for _ in range(20):
            peak = max(peak, rss_kb(server.pid))
            time.sleep(0.05)
        probe.running = False
        probe.join()
        growth = (peak - before) * 1024
        print(f"{phase}: {count} x {total / 1e6:.0f} MB of one-byte chunks; "
              f"connections: {'; '.join(outcome)}")
        print(f"  resident {before} kB before, highest {peak} kB: +{growth / MIB:.1f} MiB "
              f"= {growth / BOUND:.2f} x the 256 MiB bound")
        print(f"  /version: {probe.answers} answers, {probe.failures} failures, "
              f"slowest {probe.slowest * 1000:.0f} ms")
    finally:
        benchprocesses.end(server)


if __name__ == "__main__":
    main()
