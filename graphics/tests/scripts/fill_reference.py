#!/usr/bin/env python3
"""Reference fills of the scan-conversion test, drawn by cairo.

Usage: fill_reference.py OUT_DIR [stars SEED COUNT]
With "stars", the cases are COUNT self-crossing star polygons of about 40 edges at 256 x 256, drawn
from SEED (even cases nonzero, odd ones evenodd); OUT_DIR/<i>.cairo.a8 is then written too.
Writes, for every case i, OUT_DIR/<i>.path (line 1 "width height rule", then one verb a line:
"M x y", "L x y", "Q x1 y1 x y", "C x1 y1 x2 y2 x y", "Z"), OUT_DIR/<i>.cairo.a8 (cairo's aliased
fill), OUT_DIR/<i>.cairo.aa8 (its anti-aliased fill) and OUT_DIR/<i>.centre.a8 (the exact aliased
fill: a pixel is covered when the fill rule holds at its centre, the left and top edges included),
width x height coverage bytes, top row first; inverse rules are the complement of the plain fill.
Cairo's own aliased fill is not centre-sampled near vertices (a notch whose tip lies 0.7 px below a
row's centre is filled on that row), so the aliased test compares with the exact fill. OUT_DIR/<i>.near holds one byte per
pixel: 2 where the pixel centre lies within 1/64 px of a line or 0.25 px of a curve of the outline,
1 where it lies within 1 px of it, 0 elsewhere.
"""
import math
import os
import random
import sys

import cairo
import numpy as np

from stroke_reference import trace

W, H = 160, 128
LINE_NEAR, CURVE_NEAR, FAR = 1 / 64, 0.25, 1.0


def star(rng, cx, cy, r_outer, r_inner, points):
    verbs = []
    for k in range(2 * points):
        r = r_outer if k % 2 == 0 else r_inner
        a = math.pi * k / points + rng.uniform(-0.05, 0.05)
        verbs.append(('M' if k == 0 else 'L', [cx + r * math.cos(a), cy + r * math.sin(a)]))
    verbs.append(('Z', []))
    return verbs


def polygon(rng, n, lo_x, hi_x, lo_y, hi_y):
    verbs = [('M' if k == 0 else 'L', [rng.uniform(lo_x, hi_x), rng.uniform(lo_y, hi_y)]) for k in range(n)]
    return verbs + [('Z', [])]


def curves(rng, n, kinds):
    pts = lambda: [rng.uniform(-20, W + 20), rng.uniform(-20, H + 20)]
    verbs = [('M', pts())]
    for _ in range(n):
        kind = rng.choice(kinds)
        if kind == 'L':
            verbs.append(('L', pts()))
        elif kind == 'Q':
            verbs.append(('Q', pts() + pts()))
        else:
            verbs.append(('C', pts() + pts() + pts()))
    return verbs + [('Z', [])]


def cases():
    rng = random.Random(122)
    out = []
    for i in range(6):
        rule = ['nonzero', 'evenodd'][i % 2]
        out.append((rule, star(rng, rng.uniform(40, 120), rng.uniform(30, 100), rng.uniform(40, 70),
                               rng.uniform(10, 30), rng.randint(5, 12))))
    for i in range(6):
        out.append((['nonzero', 'evenodd'][i % 2], polygon(rng, rng.randint(5, 14), -10, W + 10, -10, H + 10)))
    for i in range(6):
        out.append((['nonzero', 'evenodd'][i % 2], curves(rng, rng.randint(2, 5), ['Q'])))
    for i in range(6):
        out.append((['nonzero', 'evenodd'][i % 2], curves(rng, rng.randint(2, 5), ['C', 'L'])))
    for i in range(4):
        out.append((['inverse-nonzero', 'inverse-evenodd'][i % 2], curves(rng, 4, ['L', 'Q', 'C'])))
    # Coordinates to +-30,000 and paths wider than 8192.
    for i in range(4):
        out.append((['nonzero', 'evenodd', 'inverse-nonzero', 'inverse-evenodd'][i],
                    polygon(rng, 7, -30000, 30000, -30000, 30000)))
    out.append(('nonzero', [('M', [-9000, 10]), ('L', [9000, 40]), ('L', [9000, 100]), ('L', [-9000, 90]), ('Z', [])]))
    out.append(('evenodd', [('M', [-12000, -5000]), ('C', [W / 2, 300, W / 2, -200, 12000, 5000]),
                            ('L', [20, 120]), ('Z', [])]))
    out.append(('nonzero', [('M', [10, 10]), ('Q', [30000, 64, 10, 118]), ('Z', [])]))
    return out


def star_polygons(seed, count):
    """Vertices on a circle visited with a stride coprime to their count, radii and angles jittered:
    every edge crosses many others, and long edges run across the whole picture."""
    rng = random.Random(seed)
    out = []
    for i in range(count):
        n = rng.randint(36, 44)
        stride = rng.choice([k for k in range(n // 4, n // 2) if math.gcd(k, n) == 1])
        cx, cy = rng.uniform(100, W - 100), rng.uniform(100, H - 100)
        verbs = []
        for k in range(n):
            a = 2 * math.pi * (k * stride % n) / n + rng.uniform(-0.04, 0.04)
            r = rng.uniform(60, 150)
            verbs.append(('M' if k == 0 else 'L', [cx + r * math.cos(a), cy + r * math.sin(a)]))
        out.append((['nonzero', 'evenodd'][i % 2], verbs + [('Z', [])]))
    return out


def path_text(verbs):
    return ' '.join(' '.join([op] + [repr(float(x)) for x in v]) for op, v in verbs)


def render(verbs, rule, antialias):
    surface = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
    ctx = cairo.Context(surface)
    ctx.set_antialias(antialias)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if 'evenodd' in rule else cairo.FILL_RULE_WINDING)
    trace(ctx, path_text(verbs))
    ctx.fill()
    surface.flush()
    stride = surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(H, stride)[:, :W].copy()
    if rule.startswith('inverse'):
        data = 255 - data
    return data


def segments(verbs):
    """The outline as (x0, y0, x1, y1, is_curve) pieces, curves flattened finely."""
    out = []
    cur = start = None
    for op, v in verbs:
        if op == 'M':
            if cur is not None and cur != start:
                out.append((*cur, *start, False))
            cur = start = (v[0], v[1])
        elif op == 'L':
            out.append((*cur, v[0], v[1], False))
            cur = (v[0], v[1])
        elif op in 'QC':
            p = [cur] + [(v[i], v[i + 1]) for i in range(0, len(v), 2)]
            ctrl = sum(math.hypot(p[k + 1][0] - p[k][0], p[k + 1][1] - p[k][1]) for k in range(len(p) - 1))
            n = int(min(max(ctrl, 32), 4096))
            t = np.linspace(0, 1, n + 1)
            if op == 'Q':
                xs = (1 - t) ** 2 * p[0][0] + 2 * (1 - t) * t * p[1][0] + t ** 2 * p[2][0]
                ys = (1 - t) ** 2 * p[0][1] + 2 * (1 - t) * t * p[1][1] + t ** 2 * p[2][1]
            else:
                xs = ((1 - t) ** 3 * p[0][0] + 3 * (1 - t) ** 2 * t * p[1][0] + 3 * (1 - t) * t ** 2 * p[2][0]
                      + t ** 3 * p[3][0])
                ys = ((1 - t) ** 3 * p[0][1] + 3 * (1 - t) ** 2 * t * p[1][1] + 3 * (1 - t) * t ** 2 * p[2][1]
                      + t ** 3 * p[3][1])
            for k in range(n):
                out.append((xs[k], ys[k], xs[k + 1], ys[k + 1], True))
            cur = p[-1]
        else:
            if cur != start:
                out.append((*cur, *start, False))
            cur = start
    if cur is not None and cur != start:
        out.append((*cur, *start, False))
    return out


def centre_fill(verbs, rule):
    """Winding numbers at the pixel centres, from the finely flattened outline."""
    delta = np.zeros((H, W + 1), dtype=np.int32)
    rows = np.arange(H) + 0.5
    for x0, y0, x1, y1, _ in segments(verbs):
        if y0 == y1:
            continue
        direction = 1
        if y0 > y1:
            x0, y0, x1, y1, direction = x1, y1, x0, y0, -1
        hit = (rows >= y0) & (rows < y1)
        if not hit.any():
            continue
        ys = rows[hit]
        xs = x0 + (ys - y0) * (x1 - x0) / (y1 - y0)
        first = np.clip(np.ceil(xs - 0.5), 0, W).astype(np.int64)
        np.add.at(delta, (np.nonzero(hit)[0], first), direction)
    winding = np.cumsum(delta, axis=1)[:, :W]
    inside = (winding & 1) != 0 if 'evenodd' in rule else winding != 0
    if rule.startswith('inverse'):
        inside = ~inside
    return np.where(inside, 255, 0).astype(np.uint8)


def near_map(verbs):
    line_d = np.full((H, W), np.inf)
    curve_d = np.full((H, W), np.inf)
    for x0, y0, x1, y1, is_curve in segments(verbs):
        # Only the pixels within FAR of the piece's box can be near it.
        c0 = max(int(math.floor(min(x0, x1) - FAR - 0.5)), 0)
        c1 = min(int(math.ceil(max(x0, x1) + FAR + 0.5)), W)
        r0 = max(int(math.floor(min(y0, y1) - FAR - 0.5)), 0)
        r1 = min(int(math.ceil(max(y0, y1) + FAR + 0.5)), H)
        if c0 >= c1 or r0 >= r1:
            continue
        gx, gy = np.meshgrid(np.arange(c0, c1) + 0.5, np.arange(r0, r1) + 0.5)
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy
        if length2 == 0:
            d = np.hypot(gx - x0, gy - y0)
        else:
            t = np.clip(((gx - x0) * dx + (gy - y0) * dy) / length2, 0, 1)
            d = np.hypot(gx - (x0 + t * dx), gy - (y0 + t * dy))
        target = curve_d if is_curve else line_d
        np.minimum(target[r0:r1, c0:c1], d, out=target[r0:r1, c0:c1])
    near = np.zeros((H, W), dtype=np.uint8)
    near[np.minimum(line_d, curve_d) <= FAR] = 1
    near[(line_d <= LINE_NEAR) | (curve_d <= CURVE_NEAR)] = 2
    return near


def main():
    global W, H
    out_dir = sys.argv[1]
    stars = len(sys.argv) == 5 and sys.argv[2] == 'stars'
    if stars:
        W, H = 256, 256
    for i, (rule, verbs) in enumerate(star_polygons(int(sys.argv[3]), int(sys.argv[4])) if stars else cases()):
        # The coordinates the test's paths hold.
        verbs = [(op, [float(np.float32(x)) for x in v]) for op, v in verbs]
        with open(os.path.join(out_dir, f'{i}.path'), 'w') as f:
            f.write(f'{W} {H} {rule}\n')
            for op, v in verbs:
                f.write(' '.join([op] + [repr(float(x)) for x in v]) + '\n')
        render(verbs, rule, cairo.ANTIALIAS_NONE).tofile(os.path.join(out_dir, f'{i}.cairo.a8'))
        if not stars:
            render(verbs, rule, cairo.ANTIALIAS_GRAY).tofile(os.path.join(out_dir, f'{i}.cairo.aa8'))
        centre_fill(verbs, rule).tofile(os.path.join(out_dir, f'{i}.centre.a8'))
        near_map(verbs).tofile(os.path.join(out_dir, f'{i}.near'))


if __name__ == '__main__':
    main()
