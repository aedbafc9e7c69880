#!/usr/bin/env python3
"""Renders the tool's chart with a real SVG renderer and checks its pixels.

usage: render_test.py HISTOGRAM_EXE
Exits 77 (skipped) when rsvg-convert is missing, unless CI is set, where that fails.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

BAR = (0xAA, 0xFF, 0xAA, 255)
WHITE = (255, 255, 255, 255)


def decode_png(data):
    """The pixels of an 8-bit RGB or RGBA PNG, as rows of (r, g, b, a)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(cur[x * channels:(x + 1) * channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        prev = cur
    return rows


def main():
    tool = sys.argv[1]
    renderer = shutil.which("rsvg-convert")
    if renderer is None:
        print("SKIPPED: rsvg-convert (Debian package librsvg2-bin) is not installed")
        return 1 if os.environ.get("CI") else 77
    # Counts 3, 1 and 2: bars of 350, 116.667 and 233.333 units, ending at x = 350.
    run = subprocess.run([tool], input=b"6 0 0 0 1.5 2.5 3 3", capture_output=True, check=True)
    with tempfile.TemporaryDirectory() as tmp:
        svg = os.path.join(tmp, "chart.svg")
        with open(svg, "wb") as f:
            f.write(run.stdout)
        png = subprocess.run([renderer, svg], capture_output=True, check=True).stdout
    pixels = decode_png(png)
    assert len(pixels) == 300 and len(pixels[0]) == 400, "image is not 400 by 300"

    failures = []

    def expect(x, y, colour, what):
        if pixels[y][x] != colour:
            failures.append(f"({x}, {y}) {what}: expected {colour}, got {pixels[y][x]}")

    rows = [(15, 0), (45, 233.333), (75, 116.667)]  # mid-height of each row, bar start
    for y, start in rows:
        for x in range(3, 348, 4):
            if x < start - 2:
                expect(x, y, WHITE, "blank rectangle")
            elif x > start + 2:
                expect(x, y, BAR, "bar")
    for x, y in [(395, 15), (10, 120), (200, 200), (399, 299)]:
        if pixels[y][x][3] != 0:
            failures.append(f"({x}, {y}) outside the chart: expected nothing, got {pixels[y][x]}")
    if failures:
        print("\n".join(failures[:20]))
        return 1
    print("rendered chart matches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
