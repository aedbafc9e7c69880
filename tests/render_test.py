#!/usr/bin/env python3
"""Renders the tool's chart with real SVG renderers and checks its pixels.

usage: render_test.py HISTOGRAM_COMMAND...
The command is the tool's path, after the words of an emulator where it needs one.
Draws a small chart with rsvg-convert and checks its bars, then, with rsvg-convert and, where it
is installed, headless Chromium (found on PATH, or named by the environment variable CHROMIUM),
a chart with a count of seven digits, whose label must be drawn whole, and a chart of twenty
bins, whose last row must be drawn inside the image.
Exits 77 (skipped) when rsvg-convert is missing, unless CI is set, where that fails.
"""
import os
import re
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


def write_chart(svg, tmp):
    """Writes the SVG document `svg` (bytes) into the folder `tmp` and returns its path."""
    path = os.path.join(tmp, "chart.svg")
    with open(path, "wb") as f:
        f.write(svg)
    return path


def render_rsvg(renderer, svg, tmp):
    """The pixels of `svg` as rsvg-convert draws it, unscaled."""
    path = write_chart(svg, tmp)
    return decode_png(subprocess.run([renderer, path], capture_output=True, check=True).stdout)


def render_chromium(browser, svg, tmp, width, height=300):
    """The pixels of `svg` as headless Chromium shows it, in a window larger than the image."""
    path = write_chart(svg, tmp)
    shot = os.path.join(tmp, "shot.png")
    command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", f"--user-data-dir={os.path.join(tmp, 'profile')}",
               f"--window-size={width + 100},{height + 100}", f"--screenshot={shot}",
               "file://" + path]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium will not start as root without it
    subprocess.run(command, capture_output=True, check=True, timeout=120)
    with open(shot, "rb") as f:
        return decode_png(f.read())


def label_ink_end(pixels, is_ink, row=0):
    """One past the rightmost column of ink in the label of row `row`, counted from 0
    (x >= 358, 30 * row <= y < 30 * (row + 1)); 0 when it has none."""
    end = 0
    for y in range(30 * row, min(30 * (row + 1), len(pixels))):
        for x in range(358, len(pixels[y])):
            if is_ink(pixels[y][x]):
                end = max(end, x + 1)
    return end


def widened(svg, width):
    """`svg` with its image `width` units wide, and nothing else changed."""
    return re.sub(rb"width='\d+' height='300' viewBox='0 0 \d+ 300'",
                  b"width='%d' height='300' viewBox='0 0 %d 300'" % (width, width), svg, count=1)


def renderers(rsvg, browser, width, height):
    """The renderers to draw with, each as (name, render(svg, tmp) giving the pixels, is_ink):
    rsvg-convert, and headless Chromium where it is installed, in a window larger than `width`
    by `height`."""
    found = [("rsvg-convert", lambda doc, tmp: render_rsvg(rsvg, doc, tmp), lambda p: p[3] > 0)]
    if browser:
        found.append(("Chromium",
                      lambda doc, tmp: render_chromium(browser, doc, tmp, width, height),
                      lambda p: p[0] < 160 and p[1] < 160 and p[2] < 160))
    return found


def check_long_label(tool, rsvg, browser):
    """A count of seven digits: the image is wide enough for its label to be drawn whole, so
    its ink ends where it ends in a much wider image, and before the image's right edge."""
    count = 1234567
    run = subprocess.run(tool, input=b"%d\n" % count + b"1\n" * count + b"1\n",
                         capture_output=True, check=True)
    svg = run.stdout
    width = int(re.search(rb"<svg width='(\d+)'", svg).group(1))
    failures = []
    if not browser:
        print("Chromium is not installed: the long label is checked with rsvg-convert alone")
    for name, render, is_ink in renderers(rsvg, browser, width, 300):
        with tempfile.TemporaryDirectory() as tmp:
            end = label_ink_end(render(svg, tmp), is_ink)
            room_end = label_ink_end(render(widened(svg, 1000), tmp), is_ink)
        if room_end <= 400:
            failures.append(f"{name}: the label of {count} ends at x = {room_end}, inside the "
                            "label column: the check would not see a cut label")
        if end != room_end or end >= width:
            failures.append(f"{name}: the label of {count} ends at x = {end} in an image {width} "
                            f"wide; drawn with room to spare it ends at x = {room_end}")
        else:
            print(f"{name}: the label of {count} ends at x = {end}, in an image {width} wide")
    return failures


def is_bar(pixel):
    """Whether a pixel has the bar's colour, give or take a renderer's colour management."""
    return all(abs(a - b) <= 3 for a, b in zip(pixel[:3], BAR[:3])) and pixel[3] == 255


def check_last_of_twenty_rows(tool, rsvg, browser):
    """A chart of twenty bins: the image is 600 high, so its twentieth row, a full bar labelled
    2, is drawn inside it: bar pixels across the row and the label's ink."""
    run = subprocess.run(tool, input=b"3 0 19 19 20", capture_output=True, check=True)
    svg = run.stdout
    failures = []
    for name, render, is_ink in renderers(rsvg, browser, 400, 600):
        with tempfile.TemporaryDirectory() as tmp:
            pixels = render(svg, tmp)
        if len(pixels) < 600:
            failures.append(f"{name}: the chart of twenty rows is {len(pixels)} pixels high")
            continue
        y = 19 * 30 + 15  # mid-height of row 20
        bar = sum(1 for x in range(3, 348) if is_bar(pixels[y][x]))
        ink = label_ink_end(pixels, is_ink, row=19)
        if bar < 340 or ink == 0:
            failures.append(f"{name}: row 20 shows {bar} bar pixels of 345 at y = {y}, and its "
                            f"label's ink ends at x = {ink}")
        else:
            print(f"{name}: row 20 shows its bar and its label, ending at x = {ink}")
    return failures


def main():
    tool = sys.argv[1:]
    renderer = shutil.which("rsvg-convert")
    if renderer is None:
        print("SKIPPED: rsvg-convert (Debian package librsvg2-bin) is not installed")
        return 1 if os.environ.get("CI") else 77
    browser = os.environ.get("CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")
    # Counts 3, 1 and 2: bars of 350, 116.667 and 233.333 units, ending at x = 350.
    run = subprocess.run(tool, input=b"6 0 0 0 1.5 2.5 3 3", capture_output=True, check=True)
    with tempfile.TemporaryDirectory() as tmp:
        pixels = render_rsvg(renderer, run.stdout, tmp)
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
    failures += check_long_label(tool, renderer, browser)
    failures += check_last_of_twenty_rows(tool, renderer, browser)
    if failures:
        print("\n".join(failures[:20]))
        return 1
    print("rendered charts match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
