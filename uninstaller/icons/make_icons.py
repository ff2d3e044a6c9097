#!/usr/bin/env python3
"""Draws the launcher's icons and writes them as Windows icon files.

The picture is our own: a small music player (blue case, green display, grey
wheel) with a red round "remove" badge. It is drawn from a few shapes with
4 x 4 supersampling, so the same script gives the same bytes on every run.

  launcher-16-colour.ico  one 32 x 32 image in the 16 standard colours
  launcher.ico            16 x 16, 32 x 32 and 48 x 48, each in 256 colours
                          and in 32-bit colour (with alpha)

Usage: make_icons.py [--preview] [output directory]   (default: this folder)
--preview also writes a PNG of every image, for looking at them.
"""

import os
import struct
import sys
import zlib

SUPERSAMPLE = 4

# The 16 standard colours of a 4-bit Windows bitmap, in palette order.
STANDARD_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette_256():
    """A 6 x 6 x 6 colour cube followed by 40 greys."""
    levels = [0, 51, 102, 153, 204, 255]
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_circle(x, y, cx, cy, radius):
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shade(x, y):
    """Colour (r, g, b) of the point (x, y) of the unit square, or None."""
    # Remove badge, in front of everything.
    if inside_circle(x, y, 0.73, 0.74, 0.245):
        if not inside_circle(x, y, 0.73, 0.74, 0.205):
            return (255, 255, 255)
        if abs(x - 0.73) <= 0.125 and abs(y - 0.74) <= 0.045:
            return (255, 255, 255)
        return (204, 32, 32)
    # Player case with its outline, display and wheel.
    if not inside_rounded_rect(x, y, 0.16, 0.04, 0.68, 0.96, 0.11):
        return None
    if not inside_rounded_rect(x, y, 0.20, 0.08, 0.64, 0.92, 0.08):
        return (24, 40, 88)
    if 0.26 <= x <= 0.58 and 0.14 <= y <= 0.42:
        if 0.31 <= x <= 0.53 and (0.21 <= y <= 0.25 or 0.31 <= y <= 0.35):
            return (24, 72, 40)
        return (150, 220, 150)
    if inside_circle(x, y, 0.42, 0.66, 0.15):
        if inside_circle(x, y, 0.42, 0.66, 0.055):
            return (96, 104, 128)
        return (214, 218, 228)
    return (56, 100, 176)


def render(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / (n * n))))
        rows.append(row)
    return rows


def nearest(palette, colour):
    best = 0
    best_distance = None
    for index, entry in enumerate(palette):
        distance = sum((a - b) ** 2 for a, b in zip(entry, colour))
        if best_distance is None or distance < best_distance:
            best, best_distance = index, distance
    return best


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def and_mask(rows):
    """1-bit mask, bottom row first: 1 where the pixel is transparent."""
    out = b""
    for row in reversed(rows):
        bits = bytearray((len(row) + 7) // 8)
        for x, pixel in enumerate(row):
            if pixel[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += padded(bytes(bits))
    return out


def icon_image(rows, bit_count):
    """One icon image: BITMAPINFOHEADER, palette, colour bitmap, mask."""
    size = len(rows)
    if bit_count == 32:
        palette = []
        pixels = b""
        for row in reversed(rows):
            pixels += b"".join(bytes((b, g, r, a)) for r, g, b, a in row)
    else:
        palette = STANDARD_16 if bit_count == 4 else palette_256()
        pixels = b""
        for row in reversed(rows):
            indices = [nearest(palette, p[:3]) if p[3] >= 128 else 0 for p in row]
            if bit_count == 4:
                packed = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
            else:
                packed = bytes(indices)
            pixels += padded(packed)
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bit_count, 0,
                         len(pixels) + len(mask), 0, 0, len(palette), 0)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + colours + pixels + mask


def icon_file(images):
    """An .ico file from (size, bit count, image bytes) entries."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, bit_count, image in images:
        colour_count = 16 if bit_count == 4 else 0
        out += struct.pack("<BBBBHHII", size, size, colour_count, 0, 1, bit_count, len(image),
                           offset + len(data))
        data += image
    return out + data


def png(rows):
    """A PNG (8-bit RGBA) of the pixels, for previews."""
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload)))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    preview = "--preview" in argv
    args = [a for a in argv if a != "--preview"]
    out_dir = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out_dir, exist_ok=True)

    pictures = {size: render(size) for size in (16, 32, 48)}
    files = {
        "launcher-16-colour.ico": [(32, 4)],
        "launcher.ico": [(16, 8), (32, 8), (48, 8), (16, 32), (32, 32), (48, 32)],
    }
    for name, layout in files.items():
        images = [(size, bits, icon_image(pictures[size], bits)) for size, bits in layout]
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(icon_file(images))
    if preview:
        for size, rows in pictures.items():
            with open(os.path.join(out_dir, "preview-%d.png" % size), "wb") as f:
                f.write(png(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
