#!/usr/bin/env python3
"""Prints the verb and point sequences of the builder's shapes for every start index and direction,
from the point orders of the shapes: rect corners, oval points and round-rect points, walked +1
clockwise and -1 counter-clockwise, "next" stepping first. One line per shape:
  <name> <direction> <start>: <verbs> | <x,y> ...
Verbs: M move, L line, C conic, Z close. Numbers are printed with repr() of floats."""

RECT = (0.0, 0.0, 10.0, 20.0)  # left, top, right, bottom
RADII = ((1.0, 2.0), (3.0, 1.0), (2.0, 4.0), (1.5, 3.0))  # upper-left, upper-right, lower-right, lower-left


def corners(r):
    l, t, rt, b = r
    return [(l, t), (rt, t), (rt, b), (l, b)]


def oval_points(r):
    l, t, rt, b = r
    cx, cy = (l + rt) * 0.5, (t + b) * 0.5
    return [(cx, t), (rt, cy), (cx, b), (l, cy)]


def rrect_points(r, radii):
    l, t, rt, b = r
    (r0x, r0y), (r1x, r1y), (r2x, r2y), (r3x, r3y) = radii
    return [(l + r0x, t), (rt - r1x, t), (rt, t + r1y), (rt, b - r2y),
            (rt - r2x, b), (l + r3x, b), (l, b - r3y), (l, t + r0y)]


class Iterator:
    def __init__(self, points, start, direction):
        self.points, self.index = points, start % len(points)
        self.step = 1 if direction == 0 else len(points) - 1

    def current(self):
        return self.points[self.index]

    def next(self):
        self.index = (self.index + self.step) % len(self.points)
        return self.points[self.index]


def rect(r, direction, start):
    it = Iterator(corners(r), start & 3, direction)
    pts = [it.current(), it.next(), it.next(), it.next()]
    return "MLLLZ", pts


def oval(r, direction, start):
    o = Iterator(oval_points(r), start & 3, direction)
    c = Iterator(corners(r), (start & 3) + (0 if direction == 0 else 1), direction)
    pts = [o.current()]
    for _ in range(4):
        control = c.next()
        pts += [control, o.next()]
    return "MCCCCZ", pts


def rrect(r, radii, direction, start):
    starts_with_conic = (start & 1) == 1 if direction == 0 else (start & 1) == 0
    rr = Iterator(rrect_points(r, radii), start & 7, direction)
    c = Iterator(corners(r), (start // 2 + direction) & 3, direction)
    verbs, pts = "M", [rr.current()]
    if starts_with_conic:
        for _ in range(3):
            control = c.next()
            pts += [control, rr.next()]
            pts += [rr.next()]
            verbs += "CL"
        control = c.next()
        pts += [control, rr.next()]
        verbs += "C"
    else:
        for _ in range(4):
            pts += [rr.next()]
            control = c.next()
            pts += [control, rr.next()]
            verbs += "LC"
    return verbs + "Z", pts


def show(name, direction, start, shape):
    verbs, pts = shape
    print("%s %d %d: %s | %s" % (name, direction, start, verbs,
                                " ".join("%r,%r" % (float(x), float(y)) for x, y in pts)))


for direction in (0, 1):
    for start in range(8):
        show("rect", direction, start, rect(RECT, direction, start))
        show("oval", direction, start, oval(RECT, direction, start))
        show("rrect1", direction, start, rect(RECT, direction, (start + 1) // 2))
        show("rrect2", direction, start, oval(RECT, direction, start // 2))
        show("rrect", direction, start, rrect(RECT, RADII, direction, start))
