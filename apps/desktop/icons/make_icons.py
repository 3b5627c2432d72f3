#!/usr/bin/python3
"""Draws the application's icons (a blue tile with a white vane) and writes them in the
formats packaging takes: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico.
Run it again after changing the drawing; the files are committed."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel(x, y, size):
    """RGBA of one pixel, sampled 4x4 for smooth edges."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            r = 0.18
            dx = max(abs(u - 0.5) - (0.5 - r - 0.04), 0)
            dy = max(abs(v - 0.5) - (0.5 - r - 0.04), 0)
            if math.hypot(dx, dy) > r:
                continue
            color = (0.16, 0.38, 0.78)
            # The vane: a white arrow from lower left to upper right.
            t = u + v - 1  # distance across the diagonal
            along = (u + (1 - v)) / 2
            if abs(t) < 0.07 and 0.2 < along < 0.8:
                color = (1.0, 1.0, 1.0)
            if 0.62 < along < 0.82 and abs(t) < 0.22 * (0.82 - along) / 0.2:
                color = (1.0, 1.0, 1.0)
            for i in range(3):
                acc[i] += color[i]
            acc[3] += 1
    n = acc[3]
    if n == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(255 * acc[i] / n)) for i in range(3)) + (int(round(255 * n / 16)),)


def image(size):
    return [[pixel(x, y, size) for x in range(size)] for y in range(size)]


def png(img):
    size = len(img)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in img)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_entry(img):
    """A 32-bit DIB as an icon directory image: BGRA rows bottom-up, then the AND mask."""
    size = len(img)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0], p[3])) for row in reversed(img))
    mask_row = ((size + 31) // 32) * 4
    mask = b"\x00" * (mask_row * size)
    return header + rows + mask


def ico(images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for img in images:
        size = len(img)
        blob = png(img) if size >= 256 else bmp_entry(img)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    images = {s: image(s) for s in (16, 24, 32, 48, 64, 128, 256)}
    files = {
        "32x32.png": png(images[32]),
        "128x128.png": png(images[128]),
        "128x128@2x.png": png(images[256]),
        "icon.icns": icns([(b"ic07", png(images[128])), (b"ic08", png(images[256]))]),
        "icon.ico": ico([images[s] for s in (16, 24, 32, 48, 64, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
