#!/usr/bin/env python3
"""Makes the sample pair to try mirvane with: a transmitted-light picture of
cells on a light background and a fluorescence picture whose red marks the
nuclei of some of them, both 24-bit BMP files of 400 x 300 pixels. The same
files every time (a fixed seed). Usage: make-sample.py FOLDER"""
import math
import random
import struct
import sys

WIDTH, HEIGHT = 400, 300


def write_bmp(path, pixels):
    """pixels: rows top to bottom of (r, g, b); written bottom-up, 24 bits."""
    stride = (WIDTH * 3 + 3) // 4 * 4
    data = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        data += line.ljust(stride, b"\0")
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 2835, 2835, 0, 0))
        f.write(data)


def clamp(v):
    return max(0, min(255, int(round(v))))


def main(folder):
    rng = random.Random(7)
    cells = []
    while len(cells) < 14:
        x, y = rng.uniform(35, WIDTH - 35), rng.uniform(35, HEIGHT - 35)
        rx, ry = rng.uniform(22, 34), rng.uniform(18, 28)
        if all(math.hypot(x - c[0], y - c[1]) > max(rx, ry) + max(c[2], c[3]) + 4 for c in cells):
            cells.append((x, y, rx, ry, rng.uniform(0, math.pi), rng.random() < 0.6, rng.uniform(0.6, 1.0)))

    transparent, fluorescence = [], []
    for py in range(HEIGHT):
        trow, frow = [], []
        for px in range(WIDTH):
            # A light, slightly uneven field, darker towards the corners.
            vignette = 1 - 0.18 * (((px - WIDTH / 2) / WIDTH) ** 2 + ((py - HEIGHT / 2) / HEIGHT) ** 2) * 2
            r, g, b = 205 * vignette, 210 * vignette, 198 * vignette
            red = 0.0
            for x, y, rx, ry, angle, glows, strength in cells:
                dx, dy = px - x, py - y
                u = (dx * math.cos(angle) + dy * math.sin(angle)) / rx
                v = (-dx * math.sin(angle) + dy * math.cos(angle)) / ry
                d = math.hypot(u, v)
                if d < 1.08:
                    if d > 0.9:  # the membrane, a dark rim
                        r, g, b = r * 0.62, g * 0.64, b * 0.66
                    else:  # the cytoplasm, and a nucleus off its centre
                        r, g, b = r * 0.86, g * 0.88, b * 0.87
                        n = math.hypot(u + 0.15, v - 0.1) / 0.38
                        if n < 1:
                            r, g, b = r * 0.8, g * 0.8, b * 0.86
                if glows:  # the nucleus's stain, with its glow
                    n = math.hypot(u + 0.15, v - 0.1) / 0.38
                    red += 215 * strength * math.exp(-(n ** 2) * 1.6)
            noise = rng.uniform(-3, 3)
            trow.append((clamp(r + noise), clamp(g + noise), clamp(b + noise)))
            frow.append((clamp(red + rng.uniform(0, 6)), clamp(red * 0.08), clamp(red * 0.05)))
        transparent.append(trow)
        fluorescence.append(frow)
    write_bmp(f"{folder}/cells-transparent.bmp", transparent)
    write_bmp(f"{folder}/cells-fluorescence.bmp", fluorescence)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
