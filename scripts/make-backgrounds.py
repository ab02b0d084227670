#!/usr/bin/env python3
"""make-backgrounds.py: writes the preset backgrounds of the skin window (skin/skin_bg/) and the
default background (skin/common/background.png): soft gradients with a few faint diagonal
bands, drawn here so that the skin ships only pictures of its own."""
import math
import os
import struct
import zlib

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skin")
WIDTH, HEIGHT = 800, 512

# (file, top-left colour, bottom-right colour, band colour, band strength)
PICTURES = [
    ("common/background.png", (0x14, 0x17, 0x1D), (0x0E, 0x10, 0x14), (0x22, 0xD3, 0xEE), 0.00),
    ("skin_bg/bg_1.png", (0x0F, 0x1C, 0x2E), (0x07, 0x0B, 0x12), (0x22, 0xD3, 0xEE), 0.06),
    ("skin_bg/bg_2.png", (0x24, 0x10, 0x2E), (0x0B, 0x07, 0x12), (0xC0, 0x4C, 0xFD), 0.07),
    ("skin_bg/bg_3.png", (0x2B, 0x14, 0x0C), (0x10, 0x09, 0x07), (0xF9, 0x73, 0x16), 0.06),
    ("skin_bg/bg_4.png", (0x0B, 0x26, 0x1C), (0x06, 0x10, 0x0C), (0x34, 0xD3, 0x99), 0.06),
    ("skin_bg/bg_5.png", (0x2A, 0x0D, 0x16), (0x10, 0x06, 0x09), (0xF4, 0x3F, 0x5E), 0.07),
    ("skin_bg/bg_6.png", (0x20, 0x22, 0x28), (0x0C, 0x0D, 0x10), (0xE5, 0xE7, 0xEB), 0.04),
]


def png(path, pixels):
    rows = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def draw(start, end, band, strength):
    pixels = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            t = (x / WIDTH + y / HEIGHT) / 2
            # Bands run across the picture, fading towards the edges.
            wave = max(0.0, math.sin((x * 0.6 - y) / 90.0)) ** 6 * math.sin(math.pi * x / WIDTH)
            for c in range(3):
                value = start[c] + (end[c] - start[c]) * t
                value += (band[c] - value) * strength * wave
                row.append(max(0, min(255, int(round(value)))))
        pixels.append(row)
    return pixels


for name, start, end, band, strength in PICTURES:
    path = os.path.join(TOP, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    png(path, draw(start, end, band, strength))
    print(path)
