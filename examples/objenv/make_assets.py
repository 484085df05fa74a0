#!/usr/bin/env python3
"""Writes the assets of objenv.tvs: a tetrahedron OBJ and a small latitude-longitude sky picture (PNG)."""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(here, "tetra.obj"), "w", newline="\n") as f:
    f.write("# A regular tetrahedron of edge 2*sqrt(2) about the origin, one material.\n")
    f.write("mtllib none.mtl\n")
    for v in [(1, 1, 1), (-1, -1, 1), (-1, 1, -1), (1, -1, -1)]:
        f.write("v %d %d %d\n" % v)
    for uv in [(0, 0), (1, 0), (0.5, 1)]:
        f.write("vt %g %g\n" % uv)
    f.write("usemtl clay\n")
    for face in [(1, 2, 3), (1, 4, 2), (1, 3, 4), (2, 4, 3)]:
        f.write("f %d/1 %d/2 %d/3\n" % face)

# 32 x 16 latitude-longitude picture: blue sky above the horizon, brown ground below, a bright sun patch.
w, h = 32, 16
rows = []
for y in range(h):
    row = bytearray([0])  # filter type none
    for x in range(w):
        if y < h // 2:
            t = y / (h // 2)
            pixel = (int(90 + 110 * t), int(140 + 90 * t), 255)
        else:
            pixel = (110, 85, 60)
        if 3 <= y <= 4 and 6 <= x <= 7:
            pixel = (255, 250, 235)
        row += bytes(pixel)
    rows.append(bytes(row))


def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
png += chunk(b"IEND", b"")
with open(os.path.join(here, "sky_latlong.png"), "wb") as f:
    f.write(png)
