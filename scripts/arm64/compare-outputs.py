#!/usr/bin/env python3
"""compare-outputs.py A B: compares two output files of the host program
value by value (8-bit PNG samples, or the bytes of any other file) and
passes when they are equal, or when at most 1 in 1000 values differ and
none by more than 1. The OpenCL kernels of the two builds are compiled by
different PoCL targets with -cl-fast-relaxed-math, whose code may round a
half result the other way; a difference of the CPU code (SIMDe against NEON)
fails unless it is as small."""
import struct
import sys
import zlib


def png_samples(data):
    """The samples of a non-interlaced 8-bit PNG, row after row."""
    pos, idat = 8, b""
    while pos < len(data):
        (size,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
    if depth != 8:
        raise ValueError("not an 8-bit PNG")
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    stride = width * bpp
    raw = zlib.decompress(idat)
    out, prev, at = bytearray(), bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return (width, height, bpp), out


def values(path):
    data = open(path, "rb").read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return png_samples(data)
    return len(data), data


def main():
    shape_a, a = values(sys.argv[1])
    shape_b, b = values(sys.argv[2])
    if shape_a != shape_b:
        print(f"{sys.argv[2]}: shape {shape_b} instead of {shape_a}")
        return 1
    diffs = [abs(x - y) for x, y in zip(a, b) if x != y]
    if not diffs:
        print(f"{sys.argv[2]}: identical")
        return 0
    print(f"{sys.argv[2]}: {len(diffs)} of {len(a)} values differ, by at most {max(diffs)}")
    return 0 if max(diffs) <= 1 and len(diffs) * 1000 <= len(a) else 1


if __name__ == "__main__":
    sys.exit(main())
