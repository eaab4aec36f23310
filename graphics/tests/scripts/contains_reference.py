#!/usr/bin/env python3
"""Random curved paths and points with cairo's in_fill answers, for the path containment tests.

Usage: contains_reference.py OUT SEED
OUT gets one block per path: "path nonzero|evenodd", its verbs ("M x y", "L x y", "Q x1 y1 x y",
"C x1 y1 x2 y2 x y", "Z"), "points", then "x y 0|1" lines and "end". Points within 0.05 of the outline
(where any of eight neighbours answers differently) are left out.
"""
import random
import sys

import cairo


def main():
    out, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    surface = cairo.ImageSurface(cairo.FORMAT_A8, 4, 4)
    lines = []
    total = 0
    while total < 2000:
        rule = rng.choice(['nonzero', 'evenodd'])
        ctx = cairo.Context(surface)
        ctx.set_fill_rule(cairo.FILL_RULE_WINDING if rule == 'nonzero' else cairo.FILL_RULE_EVEN_ODD)
        verbs = []

        def pt():
            return rng.uniform(0, 100), rng.uniform(0, 100)

        for _ in range(rng.randint(1, 2)):
            x, y = pt()
            ctx.move_to(x, y)
            verbs.append('M %r %r' % (x, y))
            for _ in range(rng.randint(2, 5)):
                kind = rng.choice('LQC')
                if kind == 'L':
                    x1, y1 = pt()
                    ctx.line_to(x1, y1)
                    verbs.append('L %r %r' % (x1, y1))
                    x, y = x1, y1
                elif kind == 'Q':
                    (qx, qy), (x1, y1) = pt(), pt()
                    # The quadratic as the cubic cairo takes.
                    ctx.curve_to(x + 2 / 3 * (qx - x), y + 2 / 3 * (qy - y), x1 + 2 / 3 * (qx - x1),
                                 y1 + 2 / 3 * (qy - y1), x1, y1)
                    verbs.append('Q %r %r %r %r' % (qx, qy, x1, y1))
                    x, y = x1, y1
                else:
                    (ax, ay), (bx, by), (x1, y1) = pt(), pt(), pt()
                    ctx.curve_to(ax, ay, bx, by, x1, y1)
                    verbs.append('C %r %r %r %r %r %r' % (ax, ay, bx, by, x1, y1))
                    x, y = x1, y1
            ctx.close_path()
            verbs.append('Z')
        ctx.set_tolerance(0.001)
        points = []
        for _ in range(40):
            px, py = rng.uniform(-5, 105), rng.uniform(-5, 105)
            inside = ctx.in_fill(px, py)
            near = any(ctx.in_fill(px + dx, py + dy) != inside
                       for dx in (-0.05, 0, 0.05) for dy in (-0.05, 0, 0.05))
            if not near:
                points.append('%r %r %d' % (px, py, 1 if inside else 0))
        lines.append('path ' + rule)
        lines.extend(verbs)
        lines.append('points')
        lines.extend(points)
        lines.append('end')
        total += len(points)
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
