#!/usr/bin/env python3
"""Generates the overlay resources of the picture code into a resources folder:

  font.png       the text overlay's bitmap font: a 16 x 6 grid of 8 x 12 cells holding the
                 ASCII glyphs 32 to 127 (white on black; coverage is the red channel)
  font.ini       "cell_width cell_height" and the 96 advance widths
  watermark.png  the logo overlay: a 40 x 40 RGBA picture

The glyphs are this project's own 5 x 7 dot-matrix design, written out below row by row
(5-bit rows, the most significant bit the leftmost column). Nothing is read from elsewhere.

Usage: make_overlay_resources.py [output folder]   (default: Resources beside the sources)
"""

import math
import os
import struct
import sys
import zlib

GLYPHS = {
    ' ': "00 00 00 00 00 00 00", '!': "04 04 04 04 04 00 04", '"': "0A 0A 00 00 00 00 00",
    '#': "0A 0A 1F 0A 1F 0A 0A", '$': "04 0F 14 0E 05 1E 04", '%': "18 19 02 04 08 13 03",
    '&': "0C 12 14 08 15 12 0D", "'": "04 04 00 00 00 00 00", '(': "02 04 08 08 08 04 02",
    ')': "08 04 02 02 02 04 08", '*': "00 04 15 0E 15 04 00", '+': "00 04 04 1F 04 04 00",
    ',': "00 00 00 00 0C 04 08", '-': "00 00 00 1F 00 00 00", '.': "00 00 00 00 00 0C 0C",
    '/': "00 01 02 04 08 10 00", '0': "0E 11 13 15 19 11 0E", '1': "04 0C 04 04 04 04 0E",
    '2': "0E 11 01 02 04 08 1F", '3': "1F 02 04 02 01 11 0E", '4': "02 06 0A 12 1F 02 02",
    '5': "1F 10 1E 01 01 11 0E", '6': "06 08 10 1E 11 11 0E", '7': "1F 01 02 04 08 08 08",
    '8': "0E 11 11 0E 11 11 0E", '9': "0E 11 11 0F 01 02 0C", ':': "00 0C 0C 00 0C 0C 00",
    ';': "00 0C 0C 00 0C 04 08", '<': "02 04 08 10 08 04 02", '=': "00 00 1F 00 1F 00 00",
    '>': "08 04 02 01 02 04 08", '?': "0E 11 01 02 04 00 04", '@': "0E 11 01 0D 15 15 0E",
    'A': "0E 11 11 11 1F 11 11", 'B': "1E 11 11 1E 11 11 1E", 'C': "0E 11 10 10 10 11 0E",
    'D': "1C 12 11 11 11 12 1C", 'E': "1F 10 10 1E 10 10 1F", 'F': "1F 10 10 1E 10 10 10",
    'G': "0E 11 10 17 11 11 0F", 'H': "11 11 11 1F 11 11 11", 'I': "0E 04 04 04 04 04 0E",
    'J': "07 02 02 02 02 12 0C", 'K': "11 12 14 18 14 12 11", 'L': "10 10 10 10 10 10 1F",
    'M': "11 1B 15 15 11 11 11", 'N': "11 11 19 15 13 11 11", 'O': "0E 11 11 11 11 11 0E",
    'P': "1E 11 11 1E 10 10 10", 'Q': "0E 11 11 11 15 12 0D", 'R': "1E 11 11 1E 14 12 11",
    'S': "0F 10 10 0E 01 01 1E", 'T': "1F 04 04 04 04 04 04", 'U': "11 11 11 11 11 11 0E",
    'V': "11 11 11 11 11 0A 04", 'W': "11 11 11 15 15 15 0A", 'X': "11 11 0A 04 0A 11 11",
    'Y': "11 11 11 0A 04 04 04", 'Z': "1F 01 02 04 08 10 1F", '[': "0E 08 08 08 08 08 0E",
    '\\': "00 10 08 04 02 01 00", ']': "0E 02 02 02 02 02 0E", '^': "04 0A 11 00 00 00 00",
    '_': "00 00 00 00 00 00 1F", '`': "08 04 02 00 00 00 00", 'a': "00 00 0E 01 0F 11 0F",
    'b': "10 10 16 19 11 11 1E", 'c': "00 00 0E 10 10 11 0E", 'd': "01 01 0D 13 11 11 0F",
    'e': "00 00 0E 11 1F 10 0E", 'f': "06 09 08 1C 08 08 08", 'g': "00 0F 11 11 0F 01 0E",
    'h': "10 10 16 19 11 11 11", 'i': "04 00 0C 04 04 04 0E", 'j': "02 00 06 02 02 12 0C",
    'k': "10 10 12 14 18 14 12", 'l': "0C 04 04 04 04 04 0E", 'm': "00 00 1A 15 15 11 11",
    'n': "00 00 16 19 11 11 11", 'o': "00 00 0E 11 11 11 0E", 'p': "00 00 1E 11 1E 10 10",
    'q': "00 00 0D 13 0F 01 01", 'r': "00 00 16 19 10 10 10", 's': "00 00 0E 10 0E 01 1E",
    't': "08 08 1C 08 08 09 06", 'u': "00 00 11 11 11 13 0D", 'v': "00 00 11 11 11 0A 04",
    'w': "00 00 11 11 15 15 0A", 'x': "00 00 11 0A 04 0A 11", 'y': "00 00 11 11 0F 01 0E",
    'z': "00 00 1F 02 04 08 1F", '{': "02 04 04 08 04 04 02", '|': "04 04 04 04 04 04 04",
    '}': "08 04 04 02 04 04 08", '~': "00 00 08 15 02 00 00", '\x7f': "1F 1F 1F 1F 1F 1F 1F",
}

CELL_W, CELL_H = 8, 12
GLYPH_X, GLYPH_Y = 1, 3  # where the 5 x 7 glyph sits in its cell


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, channels, pixels):
    """pixels: bytes, rows top first; channels 3 (RGB) or 4 (RGBA), 8 bits."""
    colour_type = {3: 2, 4: 6}[channels]
    row = width * channels
    raw = b"".join(b"\x00" + pixels[y * row:(y + 1) * row] for y in range(height))
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def make_font(out_dir):
    width, height = 16 * CELL_W, 6 * CELL_H
    px = bytearray(width * height * 3)
    advances = []
    for code in range(32, 128):
        rows = [int(v, 16) for v in GLYPHS[chr(code)].split()]
        assert len(rows) == 7
        idx = code - 32
        cx, cy = (idx % 16) * CELL_W, (idx // 16) * CELL_H
        rightmost = -1
        for gy, bits in enumerate(rows):
            for gx in range(5):
                if bits & (0x10 >> gx):
                    rightmost = max(rightmost, gx)
                    o = ((cy + GLYPH_Y + gy) * width + cx + GLYPH_X + gx) * 3
                    px[o:o + 3] = b"\xff\xff\xff"
        # One column of space after the glyph; a space is 4 pixels wide.
        advances.append(4 if rightmost < 0 else GLYPH_X + rightmost + 2)
    write_png(os.path.join(out_dir, "font.png"), width, height, 3, bytes(px))
    with open(os.path.join(out_dir, "font.ini"), "w") as f:
        f.write("%d %d\n" % (CELL_W, CELL_H))
        for i in range(0, 96, 16):
            f.write(" ".join(str(a) for a in advances[i:i + 16]) + "\n")


def make_watermark(out_dir):
    # A ring around a triangle (a prism splitting light), white, 4 x 4 supersampled coverage.
    size, ss = 40, 4
    c = size / 2.0
    tri = [(c, 9.0), (c + 11.0, 28.0), (c - 11.0, 28.0)]

    def inside_triangle(x, y):
        def side(a, b):
            return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])
        s = [side(tri[i], tri[(i + 1) % 3]) for i in range(3)]
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)

    px = bytearray()
    for y in range(size):
        for x in range(size):
            cover = 0
            for sy in range(ss):
                for sx in range(ss):
                    fx, fy = x + (sx + 0.5) / ss, y + (sy + 0.5) / ss
                    r = math.hypot(fx - c, fy - c)
                    if 16.0 <= r <= 19.0 or inside_triangle(fx, fy):
                        cover += 1
            alpha = int(round(200 * cover / (ss * ss)))
            px += bytes((255, 255, 255, alpha))
    write_png(os.path.join(out_dir, "watermark.png"), size, size, 4, bytes(px))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "Resources")
    os.makedirs(out_dir, exist_ok=True)
    make_font(out_dir)
    make_watermark(out_dir)


if __name__ == "__main__":
    main()
