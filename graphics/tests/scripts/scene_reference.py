#!/usr/bin/env python3
"""The mixed scene of the raster device test and cairo's drawing of it.

Usage: scene_reference.py OUT_DIR [WIDTH HEIGHT]
Writes OUT_DIR/scene.txt: line 1 "width height", then one drawing operation a line:
  "save", "restore",
  "cliprrect l t r b radius"            (anti-aliased intersect),
  "clippath <verbs> Z"                   (aliased intersect, non-zero),
  "rect aa|aliased l t r b",
  "frame width l t r b"                  (anti-aliased, miter joins),
  "fill aa|aliased nonzero|evenodd <verbs> Z",
  "stroke width cap join <verbs>"        (anti-aliased; cap 0 butt 1 round 2 square, join 0 miter
                                          1 round 2 bevel, miter limit 4),
  "bitmap x y w h"                        (an opaque bitmap at an integer offset, never clipped),
with verbs "M x y", "L x y", "Q x1 y1 x y", "C x1 y1 x2 y2 x y", "Z" on the same line. Every paint
is opaque. OUT_DIR/scene.a8 holds the alpha of cairo's drawing (width x height bytes, top row
first) and OUT_DIR/scene.near one byte per pixel: 2 within 1 px of an aliased outline (cairo's
aliased fills are not centre-sampled, so those pixels are not compared), else 1 where cairo's alpha
is not uniform within 2 px (an edge is near), 0 elsewhere.
"""
import math
import os
import random
import sys

import cairo
import numpy as np

import stroke_reference
from fill_reference import star


def blob(rng, x0, w, h):
    p = lambda: [x0 + rng.uniform(0, w), rng.uniform(5, h - 5)]
    return [('M', p()), ('Q', p() + p()), ('C', p() + p() + p()), ('L', p()), ('Z', [])]


def polyline(rng, x0, w, h):
    return [('M' if k == 0 else 'L', [x0 + k * w / 4 + rng.uniform(-8, 8), rng.uniform(15, h - 15)])
            for k in range(5)]


def verbs_text(verbs):
    return ' '.join(' '.join([v] + [repr(float(np.float32(x))) for x in p]) for v, p in verbs)


def scene(width, height):
    rng = random.Random(124)
    ops = []
    f = lambda a, b: round(rng.uniform(a, b) * 4) / 4 + rng.choice([0, 0.3, 0.5])

    # Bitmaps stay out of clipped sections: a bitmap the clip cuts needs the image colour source.
    def shapes(x0, x1, step, bitmaps=True):
        k = 0
        x = x0
        while x + step <= x1:
            kind = k % 7
            if kind == 0:
                ops.append(('rect', 'aliased', [x + f(0, 20), f(5, 30), x + f(60, step), f(70, height - 5)]))
            elif kind == 1:
                ops.append(('rect', 'aa', [x + f(0, 20), f(5, 30), x + f(60, step), f(70, height - 5)]))
            elif kind == 2:
                ops.append(('frame', rng.choice([2, 3.5, 6]), [x + f(5, 20), f(10, 30), x + f(60, step - 10),
                                                               f(70, height - 10)]))
            elif kind == 3:
                ops.append(('fill', 'aa', rng.choice(['nonzero', 'evenodd']),
                            star(rng, x + step / 2, height / 2, rng.uniform(30, 50), rng.uniform(10, 25),
                                 rng.randint(5, 8))))
            elif kind == 4:
                ops.append(('fill', rng.choice(['aa', 'aliased']), 'nonzero', blob(rng, x, step, height)))
            elif kind == 5:
                ops.append(('stroke', rng.choice([3, 5, 8]), (k // 7) % 3, (k // 21) % 3,
                            polyline(rng, x + 10, step - 20, height)))
            elif not bitmaps:
                ops.append(('rect', 'aliased', [x + 10, 20, x + 50, 60]))
            else:
                ops.append(('bitmap', [x + rng.randint(0, 20), rng.randint(0, 40), rng.randint(20, 60),
                                       rng.randint(20, 60)]))
            k += 1
            x += step

    shapes(0, 2000, 110)
    # Across the halves' seam and the first tile's edge.
    ops.append(('rect', 'aa', [4400.25, 20.5, 4620.75, 60.25]))
    ops.append(('stroke', 7, 1, 1, [('M', [8100.5, 30]), ('L', [8250, 90]), ('L', [8300, 20])]))
    ops.append(('fill', 'aa', 'nonzero', star(rng, 8191, 60, 45, 20, 7)))
    ops.append(('bitmap', [4420, 70, 40, 30]))
    ops.append(('save',))
    ops.append(('cliprrect', [2000.5, 8.25, 6000.5, height - 8.5, 30]))
    shapes(1950, 6050, 130, False)
    ops.append(('restore',))
    ops.append(('save',))
    clip = [('M', [6900, 2]), ('L', [8800.5, 10.5]), ('L', [8700.25, height - 3]), ('L', [7050.75, height - 20]),
            ('Z', [])]
    ops.append(('clippath', clip))
    shapes(6850, 8900, 120, False)
    ops.append(('restore',))
    shapes(8900, width, 100)
    return ops


def trace(ctx, verbs):
    # The float32 text the test reads, so that both draw the same coordinates.
    stroke_reference.trace(ctx, verbs_text(verbs))


def rrect(ctx, l, t, r, b, radius):
    ctx.new_sub_path()
    ctx.arc(r - radius, t + radius, radius, -math.pi / 2, 0)
    ctx.arc(r - radius, b - radius, radius, 0, math.pi / 2)
    ctx.arc(l + radius, b - radius, radius, math.pi / 2, math.pi)
    ctx.arc(l + radius, t + radius, radius, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def draw(ctx, ops):
    # Under an aliased clip path cairo snaps anti-aliased drawing to whole pixels, so the aliased
    # clip is drawn as a group masked by the clip's aliased fill.
    masks = []
    ctx.set_source_rgba(0.2, 0.4, 0.6, 1)
    caps = [cairo.LINE_CAP_BUTT, cairo.LINE_CAP_ROUND, cairo.LINE_CAP_SQUARE]
    joins = [cairo.LINE_JOIN_MITER, cairo.LINE_JOIN_ROUND, cairo.LINE_JOIN_BEVEL]
    ctx.set_miter_limit(4)
    for op in ops:
        kind = op[0]
        ctx.new_path()
        if kind == 'save':
            ctx.save()
            masks.append(None)
        elif kind == 'restore':
            mask = masks.pop()
            if mask is not None:
                ctx.pop_group_to_source()
                ctx.mask_surface(mask, 0, 0)
            ctx.restore()
        elif kind == 'cliprrect':
            ctx.set_antialias(cairo.ANTIALIAS_GRAY)
            rrect(ctx, *op[1])
            ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
            ctx.clip()
        elif kind == 'clippath':
            target = ctx.get_target()
            mask = cairo.ImageSurface(cairo.FORMAT_A8, target.get_width(), target.get_height())
            mctx = cairo.Context(mask)
            mctx.set_antialias(cairo.ANTIALIAS_NONE)
            trace(mctx, op[1])
            mctx.fill()
            mask.flush()
            masks[-1] = mask
            ctx.push_group()
            ctx.set_source_rgba(0.2, 0.4, 0.6, 1)
        elif kind == 'rect':
            l, t, r, b = op[2]
            ctx.set_antialias(cairo.ANTIALIAS_GRAY if op[1] == 'aa' else cairo.ANTIALIAS_NONE)
            ctx.rectangle(l, t, r - l, b - t)
            ctx.fill()
        elif kind == 'frame':
            l, t, r, b = op[2]
            ctx.set_antialias(cairo.ANTIALIAS_GRAY)
            ctx.set_line_width(op[1])
            ctx.set_line_join(cairo.LINE_JOIN_MITER)
            ctx.rectangle(l, t, r - l, b - t)
            ctx.stroke()
        elif kind == 'fill':
            ctx.set_antialias(cairo.ANTIALIAS_GRAY if op[1] == 'aa' else cairo.ANTIALIAS_NONE)
            ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if op[2] == 'evenodd' else cairo.FILL_RULE_WINDING)
            trace(ctx, op[3])
            ctx.fill()
        elif kind == 'stroke':
            ctx.set_antialias(cairo.ANTIALIAS_GRAY)
            ctx.set_line_width(op[1])
            ctx.set_line_cap(caps[op[2]])
            ctx.set_line_join(joins[op[3]])
            trace(ctx, op[4])
            ctx.stroke()
        elif kind == 'bitmap':
            x, y, w, h = op[1]
            ctx.set_antialias(cairo.ANTIALIAS_NONE)
            ctx.rectangle(x, y, w, h)
            ctx.fill()


def aliased_outlines(ops, width, height):
    """Pixels within 1 px of the outline of an aliased fill or clip."""
    surface = cairo.ImageSurface(cairo.FORMAT_A8, width, height)
    ctx = cairo.Context(surface)
    ctx.set_line_width(2)
    for op in ops:
        ctx.new_path()
        if op[0] == 'clippath':
            trace(ctx, op[1])
        elif op[0] == 'rect' and op[1] == 'aliased':
            l, t, r, b = op[2]
            ctx.rectangle(l, t, r - l, b - t)
        elif op[0] == 'fill' and op[1] == 'aliased':
            trace(ctx, op[3])
        else:
            continue
        ctx.stroke()
    surface.flush()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(height, surface.get_stride())[:, :width]
    return data != 0


def line(op):
    kind = op[0]
    if kind in ('save', 'restore'):
        return kind
    if kind == 'cliprrect':
        return 'cliprrect ' + ' '.join(repr(float(v)) for v in op[1])
    if kind == 'clippath':
        return 'clippath ' + verbs_text(op[1])
    if kind == 'rect':
        return f'rect {op[1]} ' + ' '.join(repr(float(v)) for v in op[2])
    if kind == 'frame':
        return f'frame {float(op[1])!r} ' + ' '.join(repr(float(v)) for v in op[2])
    if kind == 'fill':
        return f'fill {op[1]} {op[2]} ' + verbs_text(op[3])
    if kind == 'stroke':
        return f'stroke {float(op[1])!r} {op[2]} {op[3]} ' + verbs_text(op[4])
    return 'bitmap ' + ' '.join(str(v) for v in op[1])


def not_uniform_nearby(values):
    """Where the 8-bit values are not all the same within 2 px (an edge is near)."""
    height, width = values.shape
    padded = np.pad(values.astype(np.int16), 2, mode='edge')
    lo = np.full(values.shape, 255, dtype=np.int16)
    hi = np.zeros(values.shape, dtype=np.int16)
    for dy in range(5):
        for dx in range(5):
            window = padded[dy:dy + height, dx:dx + width]
            lo = np.minimum(lo, window)
            hi = np.maximum(hi, window)
    return hi != lo


def main():
    out_dir = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (9000, 120)
    ops = scene(width, height)
    with open(os.path.join(out_dir, 'scene.txt'), 'w') as f:
        f.write(f'{width} {height}\n')
        for op in ops:
            f.write(line(op) + '\n')
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    draw(cairo.Context(surface), ops)
    surface.flush()
    stride = surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(height, stride)[:, :width * 4]
    alpha = np.ascontiguousarray(data.reshape(height, width, 4)[:, :, 3])
    alpha.tofile(os.path.join(out_dir, 'scene.a8'))
    near = not_uniform_nearby(alpha).astype(np.uint8)
    near[aliased_outlines(ops, width, height)] = 2
    near.tofile(os.path.join(out_dir, 'scene.near'))


if __name__ == '__main__':
    main()
