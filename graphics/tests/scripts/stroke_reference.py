#!/usr/bin/env python3
"""Reference strokes of the stroker test, drawn by cairo.

Usage: stroke_reference.py OUT_DIR
Writes OUT_DIR/cases.txt, one case a line: "<index> <width> <cap> <join> <miter limit> <path>",
the path in SVG-like commands (M, L, Q, C, Z with absolute coordinates), and OUT_DIR/<index>.bin:
141 x 142 bytes, one per sample point at ((i + 0.5) * 2, (j + 0.5) * 2) in path units, row by
row: 1 inside cairo's stroke, 0 outside, 2 within 0.05 units of its outline (the point moved by
+-0.05 in x and y does not answer the same).

Cairo draws each case nine times, moved by +-0.05, without anti-aliasing; within two samples of an
edge of those drawings, where its rasteriser may round, the answer is cairo's in_stroke instead.
"""
import os
import sys

import cairo
import numpy as np

WIDTH, HEIGHT, SPACING, NEAR = 141, 142, 2.0, 0.05
PATHS = [
    'M 40 60 L 150 40 L 100 150 L 240 200 L 200 90',
    'M 60 220 L 140 120 L 230 240 Z',
    'M 40 200 Q 140 20 240 200',
    'M 40 140 C 90 20 190 260 240 120',
    'M 50 50 L 120 80 Q 200 40 220 140 C 230 220 120 250 60 200 Z',
    'M 30 30 L 250 40 L 30 60',
]
WIDTHS = [1, 4, 9, 17, 30]
MITERS = [1, 2, 4, 10]
CAPS = [cairo.LINE_CAP_BUTT, cairo.LINE_CAP_ROUND, cairo.LINE_CAP_SQUARE]
JOINS = [cairo.LINE_JOIN_MITER, cairo.LINE_JOIN_ROUND, cairo.LINE_JOIN_BEVEL]


def trace(ctx, path):
    words = path.split()
    i = 0
    while i < len(words):
        op = words[i]
        n = {'M': 2, 'L': 2, 'Q': 4, 'C': 6, 'Z': 0}[op]
        v = [float(w) for w in words[i + 1:i + 1 + n]]
        i += 1 + n
        if op == 'M':
            ctx.move_to(*v)
        elif op == 'L':
            ctx.line_to(*v)
        elif op == 'Q':
            x0, y0 = ctx.get_current_point()
            ctx.curve_to(x0 + 2 / 3 * (v[0] - x0), y0 + 2 / 3 * (v[1] - y0),
                         v[2] + 2 / 3 * (v[0] - v[2]), v[3] + 2 / 3 * (v[1] - v[3]), v[2], v[3])
        elif op == 'C':
            ctx.curve_to(*v)
        else:
            ctx.close_path()


def render(path, width, cap, join, miter, dx, dy):
    surface = cairo.ImageSurface(cairo.FORMAT_A8, WIDTH, HEIGHT)
    ctx = cairo.Context(surface)
    ctx.set_antialias(cairo.ANTIALIAS_NONE)
    ctx.set_tolerance(0.0005)
    ctx.scale(1 / SPACING, 1 / SPACING)
    ctx.translate(dx, dy)
    trace(ctx, path)
    ctx.set_line_width(width)
    ctx.set_line_cap(cap)
    ctx.set_line_join(join)
    ctx.set_miter_limit(miter)
    ctx.stroke()
    surface.flush()
    stride = surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(HEIGHT, stride)[:, :WIDTH]
    return data > 127


def stroking_context(path, width, cap, join, miter):
    ctx = cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 1, 1))
    ctx.set_tolerance(0.0005)
    trace(ctx, path)
    ctx.set_line_width(width)
    ctx.set_line_cap(cap)
    ctx.set_line_join(join)
    ctx.set_miter_limit(miter)
    return ctx


def near_edge(value):
    """Samples with a sample of another answer (or a near-outline one) within two steps."""
    padded = np.pad(value, 2, mode='edge')
    near = np.zeros(value.shape, dtype=bool)
    for dy in range(5):
        for dx in range(5):
            near |= padded[dy:dy + value.shape[0], dx:dx + value.shape[1]] != value
    return near


def main():
    out_dir = sys.argv[1]
    lines = []
    index = 0
    for p, path in enumerate(PATHS):
        for c, cap in enumerate(CAPS):
            for j, join in enumerate(JOINS):
                width = WIDTHS[(p + c + j) % len(WIDTHS)]
                miter = MITERS[(p + 2 * c + j) % len(MITERS)]
                images = [render(path, width, cap, join, miter, dx, dy)
                          for dx in (-NEAR, 0, NEAR) for dy in (-NEAR, 0, NEAR)]
                stack = np.stack(images)
                value = np.where(stack.all(axis=0), 1, np.where(stack.any(axis=0), 2, 0)).astype(np.uint8)
                ctx = stroking_context(path, width, cap, join, miter)
                for y, x in zip(*np.nonzero(near_edge(value))):
                    if value[y, x] != 2:
                        value[y, x] = 1 if ctx.in_stroke((x + 0.5) * SPACING, (y + 0.5) * SPACING) else 0
                value.tofile(os.path.join(out_dir, '%d.bin' % index))
                lines.append('%d %g %d %d %g %s' % (index, width, c, j, miter, path))
                index += 1
    with open(os.path.join(out_dir, 'cases.txt'), 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
