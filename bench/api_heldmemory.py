#!/usr/bin/python3
"""Resident memory of the API server under the held-bytes load (not run in CI).

Starts the test program apiserverchild (a bare API server on free ports of 127.0.0.1), reads its
resident memory, then loads it in one shape. Two shapes hold just under the held-bytes maximum
(256 MiB) and read the memory again once the server holds it all:
  - http: 17 connections each sending 15 MiB of a body announced as 60 MB (HTTP bytes count
    twice, so the server refuses those past the maximum: they are counted as refused);
  - websocket: 65 connections each sending 3.9 MB of a frame announced as 4,000,000 bytes.
They print the growth of resident memory against the bytes held and the 256 MiB maximum.

The WebSocket clients below run for at most 20 s; they print the highest resident memory seen
(sampled every 50 ms) against the 256 MiB maximum, how many connections the server closed, and
the slowest answer to GET /version asked from loopback every 50 ms meanwhile:
  - pings: 4 connections sending pings of 125 bytes (Qt answers each), never reading;
  - binary: 4 connections sending binary messages of 1 MiB (echoed), never reading (binary50:
    50 such connections);
  - fragments, fragments-binary: 120 connections each sending two 1 MiB frames of a message
    that goes on, then half of a third;
  - flood: 4 connections sending small text commands as fast as they can, never reading;
  - wsbig: 50 connections each sending one whole 3.9 MB text command, never reading;
  - httpunread: 8 connections each pipelining GET /api (an answer of some 20 KB) for 20 s,
    20,000 at a time, never reading.
Only loopback is used.
Usage: bench/api_heldmemory.py <path to apiserverchild>
           [http|websocket|pings|binary|binary50|fragments|fragments-binary|flood|wsbig|httpunread]
"""
import multiprocessing
import socket
import subprocess
import sys
import time

import benchprocesses

MIB = 1024 * 1024


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def websocket_handshake(port):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 b"Sec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return sock


def frame_head(length, opcode=0x1, final=True):
    # A masked frame (mask zero) announcing length bytes.
    first = (0x80 if final else 0) | opcode
    if length < 126:
        return bytes([first, 0x80 | length]) + bytes(4)
    if length <= 0xFFFF:
        return bytes([first, 0x80 | 126]) + length.to_bytes(2, "big") + bytes(4)
    return bytes([first, 0x80 | 127]) + length.to_bytes(8, "big") + bytes(4)


def frame(payload, opcode=0x1, final=True):
    return frame_head(len(payload), opcode, final) + payload


class Watch(multiprocessing.Process):
    # Samples the server's resident memory and times GET /version from loopback, in a process of
    # its own (the senders' loop would hold it back in this one).

    def __init__(self, pid, http_port):
        super().__init__(daemon=True)
        self.server_pid = pid
        self.http_port = http_port
        self._peak_kb = multiprocessing.Value("q", 0)
        self._slowest = multiprocessing.Value("d", 0.0)
        self._failed = multiprocessing.Value("q", 0)
        self._running = multiprocessing.Value("b", 1)
        self.peak_kb = 0
        self.slowest = 0.0
        self.failed = 0

    @property
    def running(self):
        return bool(self._running.value)

    @running.setter
    def running(self, value):
        self._running.value = int(value)

    def join(self, timeout=None):
        super().join(timeout)
        self.peak_kb = self._peak_kb.value
        self.slowest = self._slowest.value
        self.failed = self._failed.value

    def version(self):
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", self.http_port), timeout=10) as sock:
                sock.sendall(b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Connection: close\r\n\r\n")
                data = b""
                while not data.rstrip().endswith(b"}"):
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                if b"child" not in data:
                    self._failed.value += 1
        except OSError:
            self._failed.value += 1
        self._slowest.value = max(self._slowest.value, time.monotonic() - start)

    def run(self):
        last_version = 0.0
        while self.running:
            self._peak_kb.value = max(self._peak_kb.value, rss_kb(self.server_pid))
            if time.monotonic() - last_version >= 0.05:
                last_version = time.monotonic()
                self.version()
            time.sleep(0.05)


def closed_by_server(sock):
    # Reads what waits; true once the server has closed the connection.
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(1 << 20):
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def send_for(sockets, message, seconds):
    # Sends message on every socket, over and over, for seconds or until the server has closed
    # them all; returns the bytes sent.
    end = time.monotonic() + seconds
    sent = 0
    open_sockets = list(sockets)
    pending = {}
    for sock in open_sockets:
        sock.setblocking(False)
        pending[sock] = b""
    while open_sockets and time.monotonic() < end:
        progressed = False
        for sock in list(open_sockets):
            if not pending[sock]:
                pending[sock] = message
            try:
                count = sock.send(pending[sock])
                pending[sock] = pending[sock][count:]
                sent += count
                progressed = progressed or count > 0
            except BlockingIOError:
                pass
            except OSError:
                open_sockets.remove(sock)
        if not progressed:
            time.sleep(0.01)
    return sent


def client_shape(shape, server, http_port, ws_port):
    watch = Watch(server.pid, http_port)
    before = rss_kb(server.pid)
    watch.start()
    sockets = []
    sent = 0
    started = time.monotonic()
    if shape in ("pings", "binary", "binary50", "flood"):
        for _ in range(50 if shape == "binary50" else 4):
            sock = websocket_handshake(ws_port)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sockets.append(sock)
        if shape == "pings":
            batch = frame(b"p" * 125, 0x9) * 2000
        elif shape in ("binary", "binary50"):
            batch = frame(b"b" * MIB, 0x2)
        else:
            batch = frame(b'{"command":"version"}') * 20000
        sent = send_for(sockets, batch, 20)
    elif shape == "httpunread":
        for _ in range(8):
            sock = socket.create_connection(("127.0.0.1", http_port))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sockets.append(sock)
        sent = send_for(sockets, b"GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 20000, 20)
    elif shape in ("fragments", "fragments-binary"):
        opcode = 0x1 if shape == "fragments" else 0x2
        piece = b"f" * MIB
        for _ in range(120):
            try:
                sock = websocket_handshake(ws_port)
                sock.sendall(frame(piece, opcode, final=False) + frame(piece, 0x0, final=False)
                             + frame_head(MIB, 0x0, final=False) + piece[: MIB // 2])
                sent += 2 * MIB + MIB // 2
            except (OSError, AssertionError):
                continue
            sockets.append(sock)
    elif shape == "wsbig":
        message = b"version?p=" + b"p" * (3_900_000 - 10)
        for _ in range(50):
            try:
                sock = websocket_handshake(ws_port)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.sendall(frame(message))
                sent += len(message)
            except (OSError, AssertionError):
                continue
            sockets.append(sock)
    else:
        raise SystemExit(f"unknown shape {shape}")
    # The senders above stop once the server has closed all their connections, or after 20 s;
    # the others give the server time to take what the kernel holds for it.
    if shape not in ("pings", "binary", "binary50", "flood", "httpunread"):
        time.sleep(10)
    watch.running = False
    watch.join()
    closed = sum(1 for sock in sockets if closed_by_server(sock))
    growth = (watch.peak_kb - before) * 1024
    print(f"{shape}: {len(sockets)} connections, {closed} closed by the server; "
          f"{sent / MIB:.0f} MiB sent in {time.monotonic() - started:.1f} s; resident "
          f"{before} kB before, at most {watch.peak_kb} kB: +{growth / MIB:.1f} MiB = "
          f"{growth / (256 * MIB):.2f} x the 256 MiB bound; slowest /version "
          f"{watch.slowest * 1000:.0f} ms ({watch.failed} failed)")
    for sock in sockets:
        sock.close()


def main():
    child = sys.argv[1]
    shape = sys.argv[2] if len(sys.argv) > 2 else "http"
    benchprocesses.end_on_signals()
    server = benchprocesses.start([child], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        http_port, ws_port = (int(p) for p in server.stdout.readline().split())
        time.sleep(1)
        if shape not in ("http", "websocket"):
            client_shape(shape, server, http_port, ws_port)
            return
        before = rss_kb(server.pid)
        sockets = []
        refused = 0
        held = 0
        if shape == "http":
            piece = b"b" * MIB
            for _ in range(17):
                sock = socket.create_connection(("127.0.0.1", http_port))
                try:
                    sock.sendall(b"POST /version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 b"Content-Length: 60000000\r\n\r\n")
                    for _ in range(15):
                        sock.sendall(piece)
                except OSError:
                    refused += 1
                    sock.close()
                    continue
                held += 15 * MIB
                sockets.append(sock)
        else:
            payload = b"p" * 3_900_000
            for _ in range(65):
                sock = websocket_handshake(ws_port)
                sock.sendall(frame_head(4_000_000) + payload)
                held += len(payload)
                sockets.append(sock)
        # The server reads what the kernel holds for it; give it time to take all of it.
        last = -1
        for _ in range(60):
            time.sleep(1)
            now = rss_kb(server.pid)
            if now == last:
                break
            last = now
        after = rss_kb(server.pid)
        # A connection the server closed for the maximum after its bytes were sent.
        for sock in sockets:
            sock.setblocking(False)
            try:
                sock.recv(1, socket.MSG_PEEK)  # an answer (503) or the end: refused
            except BlockingIOError:
                continue  # nothing from the server: still held
            except OSError:
                pass
            refused += 1
            held -= 15 * MIB if shape == "http" else 3_900_000
        growth = (after - before) * 1024
        attempts = 17 if shape == "http" else 65
        print(f"{shape}: {attempts} connections, {refused} refused; the rest hold "
              f"{held / MIB:.1f} MiB; "
              f"resident {before} kB before, {after} kB after: +{growth / MIB:.1f} MiB "
              f"= {growth / held:.2f} x held, {growth / (256 * MIB):.2f} x the 256 MiB bound")
        for sock in sockets:
            sock.close()
    finally:
        benchprocesses.end(server)


if __name__ == "__main__":
    main()
