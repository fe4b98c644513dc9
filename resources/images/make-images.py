#!/usr/bin/python3
"""Draws the window's images (splash, loader, no-connection, icon) as PNG files.

Run from this folder; the PNG files it writes are the ones in the resources. Plain Python:
each image is a function of the pixel position, written with zlib.
"""
import math
import struct
import zlib

TEAL = (0, 204, 255)
GREY = (150, 150, 150)


def write_png(path, size, pixel):
    width, height = size
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def ring(cx, cy, r_in, r_out, colour, arc=None):
    def pixel(x, y):
        d = math.hypot(x - cx, y - cy)
        a = 0.0
        if r_in <= d <= r_out:
            a = 1.0
            if arc is not None:
                angle = (math.degrees(math.atan2(y - cy, x - cx)) + 360) % 360
                a = angle / 360.0 if angle < arc else 0.0
        return (*colour, int(255 * a))
    return pixel


def wave(size, colour):
    def pixel(x, y):
        s = size
        d = math.hypot(x - s / 2, y - s / 2)
        on = d <= s * 0.45 and d >= s * 0.40
        w = s / 2 + math.sin((x / s) * 4 * math.pi) * s * 0.12
        on = on or (abs(y - w) < s * 0.025 and s * 0.12 < x < s * 0.88)
        return (*colour, 255 if on else 0)
    return pixel


write_png("splash-x2.png", (300, 300), wave(300, TEAL))
write_png("icon.png", (64, 64), wave(64, TEAL))
write_png("loader.png", (32, 32), ring(16, 16, 11, 15, TEAL, arc=300))


def no_connection(x, y):
    base = ring(50, 50, 38, 45, GREY)(x, y)
    if abs((x - 50) - (y - 50)) < 4 and math.hypot(x - 50, y - 50) < 45:
        return (*GREY, 255)
    return base


write_png("no-connection.png", (100, 100), no_connection)
