#!/usr/bin/python3
"""Independent reader and writer of the scrambled text form, for the scrambler's tests.

scrambler_reference.py KEYHEX decode   < base64 text   -> plain bytes (exit 1 on damage)
scrambler_reference.py KEYHEX encode   < plain bytes   -> base64 text (CRC-16/X-25, zlib when shorter)
"""
import base64
import os
import sys
import zlib


def crc16_x25(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def main():
    key = int(sys.argv[1], 16)
    key_bytes = [(key >> (8 * i)) & 0xFF for i in range(8)]
    assert crc16_x25(b"123456789") == 0x906E
    if sys.argv[2] == "decode":
        raw = base64.b64decode(sys.stdin.read())
        if raw[0] != 3:
            sys.exit(1)
        flags = raw[1]
        plain, feedback = [], 0
        for i, c in enumerate(raw[2:]):
            plain.append(c ^ key_bytes[i % 8] ^ feedback)
            feedback = c
        rest = bytes(plain[1:])
        if flags & 2:
            stored = int.from_bytes(rest[:2], "big")
            rest = rest[2:]
            if stored != crc16_x25(rest):
                sys.exit(1)
        if flags & 1:
            length = int.from_bytes(rest[:4], "big")
            rest = zlib.decompress(rest[4:])
            if len(rest) != length:
                sys.exit(1)
        sys.stdout.buffer.write(rest)
    else:
        data = sys.stdin.buffer.read()
        flags = 2
        compressed = len(data).to_bytes(4, "big") + zlib.compress(data, 9)
        if len(compressed) < len(data):
            data, flags = compressed, 3
        buffer = os.urandom(1) + crc16_x25(data).to_bytes(2, "big") + data
        out, feedback = [], 0
        for i, b in enumerate(buffer):
            feedback = b ^ key_bytes[i % 8] ^ feedback
            out.append(feedback)
        sys.stdout.write(base64.b64encode(bytes([3, flags]) + bytes(out)).decode("ascii"))


main()
