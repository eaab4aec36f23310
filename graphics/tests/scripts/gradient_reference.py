#!/usr/bin/env python3
"""Reference linear gradients drawn by cairo.

Usage: gradient_reference.py WIDTH HEIGHT X0 Y0 X1 Y1 EXTEND STOPS
EXTEND is pad, repeat or reflect; STOPS is "pos:r:g:b,pos:r:g:b,..." (opaque colours). Writes the
WIDTH x HEIGHT image as r, g, b, a bytes.
"""
import sys

import cairo
import numpy as np

width, height = int(sys.argv[1]), int(sys.argv[2])
x0, y0, x1, y1 = (float(v) for v in sys.argv[3:7])
extend = {'pad': cairo.EXTEND_PAD, 'repeat': cairo.EXTEND_REPEAT, 'reflect': cairo.EXTEND_REFLECT}[sys.argv[7]]
surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
context = cairo.Context(surface)
gradient = cairo.LinearGradient(x0, y0, x1, y1)
gradient.set_extend(extend)
for stop in sys.argv[8].split(','):
    pos, r, g, b = (float(v) for v in stop.split(':'))
    gradient.add_color_stop_rgb(pos, r, g, b)
context.set_source(gradient)
context.paint()
surface.flush()
data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(height, surface.get_stride())[:, :width * 4]
bgra = data.reshape(height, width, 4)
sys.stdout.buffer.write(bgra[..., [2, 1, 0, 3]].tobytes())
