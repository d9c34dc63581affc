#!/usr/bin/env python3
"""Converts an 8-bit RGB or RGBA PNG (non-interlaced) to an NV12 frame.

    png_to_nv12.py INPUT.png OUTPUT.nv12 [WIDTH HEIGHT]

The image is cropped to WIDTH x HEIGHT from its top-left corner (default: its
own size rounded down to even numbers). The frame is full-range BT.601:
HEIGHT rows of luma, then HEIGHT / 2 rows of interleaved U, V (each the mean
of a 2 x 2 block), rows WIDTH bytes apart. Only the standard library is used.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos = 8
    idat = b""
    width = height = depth = colour = interlace = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: only 8-bit non-interlaced RGB or RGBA is supported")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    row_bytes = width * channels
    rows = []
    prev = bytearray(row_bytes)
    p = 0
    for _ in range(height):
        filt = raw[p]
        line = bytearray(raw[p + 1:p + 1 + row_bytes])
        p += 1 + row_bytes
        for i in range(row_bytes):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if filt == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filt == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filt == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif filt == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            elif filt != 0:
                raise ValueError(f"{path}: bad filter type {filt}")
        rows.append(line)
        prev = line
    return width, height, channels, rows


def clamp(v):
    return 0 if v < 0 else (255 if v > 255 else int(v))


def main(argv):
    if len(argv) not in (3, 5):
        sys.stderr.write(__doc__)
        return 2
    width, height, channels, rows = read_png(argv[1])
    out_w = int(argv[3]) if len(argv) == 5 else width & ~1
    out_h = int(argv[4]) if len(argv) == 5 else height & ~1
    if out_w <= 0 or out_h <= 0 or out_w % 2 or out_h % 2 or out_w > width or out_h > height:
        raise ValueError(f"bad size {out_w} x {out_h} for a {width} x {height} image")

    def rgb(x, y):
        r = rows[y]
        i = x * channels
        return r[i], r[i + 1], r[i + 2]

    luma = bytearray()
    for y in range(out_h):
        for x in range(out_w):
            r, g, b = rgb(x, y)
            luma.append(clamp(round(0.299 * r + 0.587 * g + 0.114 * b)))
    chroma = bytearray()
    for y in range(0, out_h, 2):
        for x in range(0, out_w, 2):
            px = [rgb(x + dx, y + dy) for dy in (0, 1) for dx in (0, 1)]
            r = sum(p[0] for p in px) / 4.0
            g = sum(p[1] for p in px) / 4.0
            b = sum(p[2] for p in px) / 4.0
            chroma.append(clamp(round(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)))
            chroma.append(clamp(round(0.5 * r - 0.418688 * g - 0.081312 * b + 128)))
    with open(argv[2], "wb") as f:
        f.write(luma)
        f.write(chroma)
    print(f"{argv[2]}: NV12 {out_w} x {out_h}, {len(luma) + len(chroma)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
