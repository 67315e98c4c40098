#!/usr/bin/env python3
"""Draws the application icon (256 x 256) and writes it as PNG and as ICO.

Run once after changing the design; the outputs are kept in client/res/:
    python3 scripts/make_icon.py
"""
import os
import struct
import zlib

SIZE = 256
OUT = os.path.join(os.path.dirname(__file__), "..", "client", "res")


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_poly(x, y, pts):
    hit = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# The letter K as three polygons, and a chequered flag stripe under it.
STEM = [(70, 58), (106, 58), (106, 198), (70, 198)]
ARM_UP = [(106, 128), (160, 58), (202, 58), (132, 142)]
ARM_DOWN = [(122, 122), (150, 104), (206, 198), (164, 198)]


def pixel(x, y):
    # 4x supersampling for smooth edges.
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            if not inside_rounded(px, py, 8, 8, 248, 248, 44):
                continue
            t = py / SIZE
            r, g, b = 232 - 120 * t, 122 - 60 * t, 36 - 10 * t  # orange into brown
            if any(inside_poly(px, py, p) for p in (STEM, ARM_UP, ARM_DOWN)):
                r, g, b = 255, 248, 238
            elif 212 <= py < 228 and 48 <= px < 208:
                r, g, b = (30, 22, 16) if (int((px - 48) // 16) + int((py - 212) // 8)) % 2 else (255, 248, 238)
            acc[0] += r
            acc[1] += g
            acc[2] += b
            acc[3] += 255
    n = 16
    a = acc[3] / n
    if a == 0:
        return (0, 0, 0, 0)
    cov = acc[3] / 255
    return (round(acc[0] / cov), round(acc[1] / cov), round(acc[2] / cov), round(a))


def png_bytes():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    png = png_bytes()
    with open(os.path.join(OUT, "krv.png"), "wb") as f:
        f.write(png)
    # An icon file holding one 256 x 256 PNG image (width and height 0 mean 256).
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
    with open(os.path.join(OUT, "krv.ico"), "wb") as f:
        f.write(header + entry + png)


if __name__ == "__main__":
    main()
