#!/usr/bin/env python3
"""Draws the launcher's splash picture and its window icons.

The pictures are synthetic: a sonar fan over a dark sea for the splash
(273 x 140, RGB) and a ring sonar mark for the icon (16, 32, 48, 64 and 256
pixels, RGBA).  Every pixel comes from the small functions below, so the
files can be reviewed here and rebuilt the same.

Usage: make-launcher-images.py DIR          write the PNG files into DIR
       make-launcher-images.py --check DIR  fail when a file's pixels differ

The files are DIR/splash.png and DIR/icon-SIZE.png.
"""

import math
import os
import struct
import sys
import zlib

SPLASH_W, SPLASH_H = 273, 140
ICON_SIZES = (16, 32, 48, 64, 256)

SEA_TOP = (8, 24, 48)
SEA_BOTTOM = (16, 56, 92)
RING = (120, 210, 220)
BEAM = (40, 110, 130)
SEABED = (92, 72, 44)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def splash_pixel(x, y):
    """The fan opens upwards from a point under the picture's bottom edge."""
    colour = mix(SEA_TOP, SEA_BOTTOM, y / (SPLASH_H - 1))
    cx, cy = SPLASH_W / 2, SPLASH_H + 20
    dx, dy = x + 0.5 - cx, cy - (y + 0.5)
    r = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(dx, dy))
    if abs(angle) < 40 and r < 150:
        colour = mix(colour, BEAM, 0.5)
        if r > 30 and (r % 24) < 1.5:
            colour = RING
    # A seabed ridge across the upper third, shown only inside the fan.
    bed = 38 + 6 * math.sin(x / 19.0)
    if abs(angle) < 40 and r < 150 and abs(y - bed) < 2:
        colour = SEABED
    return colour


def icon_pixel(x, y, size):
    """Rings on a round teal disc; transparent outside the disc."""
    c = (size - 1) / 2
    r = math.hypot(x - c, y - c) / (size / 2)
    if r > 1.0:
        return (0, 0, 0, 0)
    colour = mix((20, 90, 110), (8, 30, 52), r)
    if r < 0.12 or abs(r - 0.45) < 0.06 or abs(r - 0.8) < 0.06:
        colour = RING
    return colour + (255,)


def raw_rows(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type None
        for x in range(width):
            rows.extend(pixel(x, y))
    return bytes(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, channels, rows):
    colour_type = {3: 2, 4: 6}[channels]
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def png_rows(data):
    """The header and unfiltered rows of a PNG this tool wrote."""
    pos, header, idat = 8, None, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return header, zlib.decompress(idat)


def images():
    out = {"splash.png": (SPLASH_W, SPLASH_H, 3,
                          raw_rows(SPLASH_W, SPLASH_H, splash_pixel))}
    for size in ICON_SIZES:
        out["icon-%d.png" % size] = (
            size, size, 4, raw_rows(size, size, lambda x, y: icon_pixel(x, y, size)))
    return out


def main(args):
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    failed = False
    for name, (w, h, channels, rows) in images().items():
        path = os.path.join(args[0], name)
        data = png(w, h, channels, rows)
        if check:
            try:
                with open(path, "rb") as f:
                    header, committed = png_rows(f.read())
            except (OSError, zlib.error) as e:
                print("%s: %s" % (path, e))
                failed = True
                continue
            if header != data[16:29] or committed != rows:
                print("%s differs from its drawing: run make-launcher-images.py %s"
                      % (path, args[0]))
                failed = True
        else:
            with open(path, "wb") as f:
                f.write(data)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
