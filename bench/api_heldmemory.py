#!/usr/bin/python3
"""Resident memory of the API server under the held-bytes load (not run in CI).

Starts the test program apiserverchild (a bare API server on free ports of 127.0.0.1), reads its
resident memory, then holds just under the held-bytes maximum (256 MiB) in one of two shapes and
reads it again once the server holds it all:
  - http: 17 connections each sending 15 MiB of a body announced as 60 MB (HTTP bytes count
    twice, so the server refuses those past the maximum: they are counted as refused);
  - websocket: 65 connections each sending 3.9 MB of a frame announced as 4,000,000 bytes.
Prints the growth of resident memory against the bytes held and the 256 MiB maximum. Only
loopback is used.
Usage: bench/api_heldmemory.py <path to apiserverchild> [http|websocket]
"""
import socket
import subprocess
import sys
import time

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


def frame_head(length):
    # A masked text frame (mask zero) announcing length bytes.
    return bytes([0x81, 0x80 | 127]) + length.to_bytes(8, "big") + bytes(4)


def main():
    child = sys.argv[1]
    shape = sys.argv[2] if len(sys.argv) > 2 else "http"
    server = subprocess.Popen([child], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        http_port, ws_port = (int(p) for p in server.stdout.readline().split())
        time.sleep(1)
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
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
