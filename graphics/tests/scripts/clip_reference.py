#!/usr/bin/env python3
"""Reference clips of the raster-clip test, from cairo's fills.

Usage: clip_reference.py OUT_DIR
Writes, for every case i, OUT_DIR/<i>.clip: line 1 "width height", then per clip operation a line
"intersect|difference aa|aliased nonzero|evenodd" followed by the path in verb lines ("M x y",
"L x y", "Q x1 y1 x y", "C x1 y1 x2 y2 x y"), closed by "Z". Starting from full coverage, each
operation combines the clip a with the path's fill b: intersect a x b / 255, difference
a x (255 - b) / 255, rounded. b is cairo's anti-aliased fill for "aa" and the exact centre-sampled
fill for "aliased" (as the fill test compares them). OUT_DIR/<i>.expected.a8 holds the result,
OUT_DIR/<i>.near one byte per pixel: 2 where the pixel centre lies on an aliased path's outline
(the aliased fill may go either way), 1 within 1 px of any outline, 0 elsewhere.
"""
import os
import random
import sys

import cairo
import numpy as np

import fill_reference as fr


def cases():
    rng = random.Random(123)
    W, H = fr.W, fr.H
    out = []
    shapes = [
        lambda: fr.star(rng, rng.uniform(40, 120), rng.uniform(30, 100), rng.uniform(30, 60), rng.uniform(10, 25),
                        rng.randint(5, 9)),
        lambda: fr.polygon(rng, rng.randint(3, 9), -10, W + 10, -10, H + 10),
        lambda: fr.curves(rng, rng.randint(2, 5), 'LQC'),
    ]
    for i in range(12):
        ops = []
        for k in range(1 + i % 3):
            op = 'intersect' if k == 0 or rng.random() < 0.5 else 'difference'
            mode = 'aliased' if i in (0, 3) else rng.choice(['aa', 'aliased'])
            rule = rng.choice(['nonzero', 'evenodd'])
            ops.append((op, mode, rule, rng.choice(shapes)()))
        out.append(ops)
    return out


def combine(a, b, op):
    a = a.astype(np.uint32)
    b = b.astype(np.uint32)
    if op == 'difference':
        b = 255 - b
    product = a * b + 128
    return ((product + (product >> 8)) >> 8).astype(np.uint8)


def main():
    out_dir = sys.argv[1]
    for i, ops in enumerate(cases()):
        clip = np.full((fr.H, fr.W), 255, dtype=np.uint8)
        near = np.zeros((fr.H, fr.W), dtype=np.uint8)
        with open(os.path.join(out_dir, f'{i}.clip'), 'w') as f:
            f.write(f'{fr.W} {fr.H}\n')
            for op, mode, rule, verbs in ops:
                verbs = [(v, [float(np.float32(x)) for x in p]) for v, p in verbs]
                f.write(f'{op} {mode} {rule}\n')
                for v, p in verbs:
                    f.write(' '.join([v] + [repr(float(x)) for x in p]) + '\n')
                if mode == 'aa':
                    b = fr.render(verbs, rule, cairo.ANTIALIAS_GRAY)
                else:
                    b = fr.centre_fill(verbs, rule)
                clip = combine(clip, b, op)
                n = fr.near_map(verbs)
                near = np.maximum(near, np.minimum(n, 1))
                if mode == 'aliased':
                    near[n == 2] = 2
        clip.tofile(os.path.join(out_dir, f'{i}.expected.a8'))
        near.tofile(os.path.join(out_dir, f'{i}.near'))


if __name__ == '__main__':
    main()
