#!/usr/bin/env python3
"""Generates the graphical program's pictures and default theme into a resources folder:

  icons/<name>.png         32 x 32 RGBA tool-bar and badge icons: open, close, render, pause, stop,
                           save, options, update, network, reload, and the 64 x 64 TavrinLogo.png
  resources/tavrin.png     the 128 x 128 window logo
  resources/TavrinLogo.gif the about box's 200 x 60 logo (GIF, LZW-coded)
  config/themes/default/theme.css  the default style sheet (empty rules: the platform look)

Every picture is drawn here from simple shapes; nothing is read from elsewhere.

Usage: make_gui_resources.py [output folder]   (default: Resources beside the sources)
"""

import math
import os
import struct
import sys
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [0] * (w * h * 4)

    def set(self, x, y, rgba):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.px[i:i + 4] = list(rgba)

    def fill(self, inside, rgba):
        for y in range(self.h):
            for x in range(self.w):
                if inside(x + 0.5, y + 0.5):
                    self.set(x, y, rgba)


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s = [side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)]
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)
    return inside


BLUE = (60, 110, 200, 255)
GREEN = (50, 170, 80, 255)
RED = (200, 60, 50, 255)
GREY = (90, 90, 90, 255)
ORANGE = (230, 140, 40, 255)
WHITE = (255, 255, 255, 255)


def icon(name, shapes, out_dir, size=32):
    c = Canvas(size, size)
    for inside, colour in shapes:
        c.fill(inside, colour)
    write_png(os.path.join(out_dir, name), size, size, c.px)


def make_icons(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    icon("open.png", [(rect(3, 9, 29, 27), ORANGE), (rect(3, 6, 13, 9), ORANGE)], out_dir)
    icon("close.png", [(lambda x, y: abs(x - y) < 3 and 5 < x < 27, RED),
                       (lambda x, y: abs(x + y - 32) < 3 and 5 < x < 27, RED)], out_dir)
    icon("render.png", [(triangle((8, 5), (8, 27), (27, 16)), GREEN)], out_dir)
    icon("pause.png", [(rect(8, 6, 13, 26), BLUE), (rect(19, 6, 24, 26), BLUE)], out_dir)
    icon("stop.png", [(rect(7, 7, 25, 25), RED)], out_dir)
    icon("save.png", [(rect(5, 5, 27, 27), BLUE), (rect(10, 5, 22, 13), WHITE), (rect(9, 18, 23, 27), WHITE)],
         out_dir)
    icon("options.png", [(ring(16, 16, 6, 12), GREY), (lambda x, y: abs(x - 16) < 2.5 or abs(y - 16) < 2.5, GREY),
                         (circle(16, 16, 4), (0, 0, 0, 0))], out_dir)
    icon("update.png", [(ring(16, 16, 8, 12), GREEN), (triangle((22, 4), (30, 12), (20, 14)), GREEN)], out_dir)
    icon("reload.png", [(ring(16, 16, 8, 12), BLUE), (triangle((22, 4), (30, 12), (20, 14)), BLUE)], out_dir)
    icon("network.png", [(circle(16, 8, 5), BLUE), (circle(7, 25, 5), BLUE), (circle(25, 25, 5), BLUE),
                         (lambda x, y: abs((x - 16) * 17 + (y - 8) * 9) < 20 and 8 <= y <= 25, GREY),
                         (lambda x, y: abs((x - 16) * 17 - (y - 8) * 9) < 20 and 8 <= y <= 25, GREY)], out_dir)
    logo = logo_canvas(64)
    write_png(os.path.join(out_dir, "TavrinLogo.png"), 64, 64, logo.px)


def logo_canvas(size):
    c = Canvas(size, size)
    s = size / 64.0
    c.fill(circle(32 * s, 32 * s, 30 * s), (30, 40, 70, 255))
    c.fill(triangle((32 * s, 10 * s), (12 * s, 50 * s), (52 * s, 50 * s)), (240, 200, 80, 255))
    c.fill(triangle((32 * s, 24 * s), (22 * s, 44 * s), (42 * s, 44 * s)), (30, 40, 70, 255))
    return c


def lzw_gif_data(indices, min_code_size):
    """LZW-codes palette indices as GIF image data (with a clear code before every dictionary reset)."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bit_buf, bit_count = bytearray(), 0, 0
    code_size = min_code_size + 1

    def emit(code):
        nonlocal bit_buf, bit_count
        bit_buf |= code << bit_count
        bit_count += code_size
        while bit_count >= 8:
            out.append(bit_buf & 0xFF)
            bit_buf >>= 8
            bit_count -= 8

    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w])
        if next_code < 4096:
            table[wk] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            code_size = min_code_size + 1
        w = (k,)
    if w:
        emit(table[w])
    emit(end)
    if bit_count:
        out.append(bit_buf & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks.append(len(chunk))
        blocks += chunk
    return bytes([min_code_size]) + bytes(blocks) + b"\x00"


def write_gif(path, width, height, palette, indices):
    bits = 8
    pal = b"".join(bytes(c) for c in palette) + b"\x00\x00\x00" * (256 - len(palette))
    data = (b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF0 | (bits - 1), 0, 0) + pal
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + lzw_gif_data(indices, bits) + b";")
    with open(path, "wb") as f:
        f.write(data)


def make_pictures(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    logo = logo_canvas(128)
    write_png(os.path.join(out_dir, "tavrin.png"), 128, 128, logo.px)
    # About box logo: the emblem on white beside a row of bars.
    w, h = 200, 60
    palette = [(255, 255, 255), (30, 40, 70), (240, 200, 80)]
    emblem = logo_canvas(56)
    indices = []
    for y in range(h):
        for x in range(w):
            idx = 0
            if 2 <= x < 58 and 2 <= y < 58:
                r, g, b, a = emblem.px[((y - 2) * 56 + (x - 2)) * 4:((y - 2) * 56 + (x - 2)) * 4 + 4]
                if a:
                    idx = 1 if (r, g, b) == (30, 40, 70) else 2
            elif 70 <= x < 190 and 20 <= y < 40 and (x - 70) % 24 < 18:
                idx = 1
            indices.append(idx)
    write_gif(os.path.join(out_dir, "TavrinLogo.gif"), w, h, palette, indices)


def make_theme(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "theme.css"), "w", newline="\n") as f:
        f.write("/* Default theme: the platform's own look. */\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "..", "Resources"))
    make_icons(os.path.join(out, "icons"))
    make_pictures(os.path.join(out, "resources"))
    make_theme(os.path.join(out, "config", "themes", "default"))


if __name__ == "__main__":
    main()
