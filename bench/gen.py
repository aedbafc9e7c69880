#!/usr/bin/python3
"""Writes a histogram input of N normally distributed numbers and K bins to standard output.

usage: gen.py N K [DIGITS]
DIGITS: significant digits per number, or 0 (the default) for Python's repr, the shortest text
that reads back as the same double (up to 17 digits).
"""
import sys

import numpy as np

n, k = int(sys.argv[1]), int(sys.argv[2])
digits = int(sys.argv[3]) if len(sys.argv) > 3 else 0
values = np.random.default_rng(1).normal(50.0, 15.0, n)
text = repr if digits == 0 else (lambda x: f"{x:.{digits}g}")
out = sys.stdout
out.write(f"{n}\n")
step = 1 << 16
for start in range(0, n, step):
    out.write("\n".join(map(text, values[start:start + step].tolist())))
    out.write("\n")
out.write(f"{k}\n")
