#!/usr/bin/python3
"""The job done the way a data person would with numpy: parse, np.histogram, write the SVG.

Reads the tool's input on standard input and writes the same chart to standard output.
"""
import sys

import numpy as np

data = np.fromstring(sys.stdin.buffer.read(), sep=" ")
n = int(data[0])
numbers = data[1:1 + n]
k = int(data[1 + n])
counts, _ = np.histogram(numbers, bins=k)

top = counts.max()
# 400 by 300, wider for a label of more than four digits, taller for more than ten rows.
digits = len(str(top))
width = 400 if digits <= 4 else -(-(360 + 11 * digits) // 10) * 10
height = 300 if k <= 10 else 30 * k
parts = ["<?xml version='1.0' encoding='UTF-8'?>\n",
         "<svg width='%g' height='%g' viewBox='0 0 %g %g' "
         "xmlns='http://www.w3.org/2000/svg'>\n" % (width, height, width, height)]
for row, c in enumerate(counts.tolist()):
    y = row * 30
    bar = c / top * 350
    blank = 350 - bar
    parts.append("<rect x='0' y='%g' width='%g' height='30' stroke='white' fill='#ffffff' />"
                 "<text x='360' y='%g'>%d</text>"
                 "<rect x='%g' y='%g' width='%g' height='30' stroke='red' fill='#aaffaa' />"
                 % (y, blank, y + 20, c, blank, y, bar))
parts.append("</svg>\n")
sys.stdout.write("".join(parts))
