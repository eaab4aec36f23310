#!/usr/bin/env python3
"""Arc lengths of curves by numerical integration of the speed (scipy.integrate.quad).

Reads lines "quad x0 y0 x1 y1 x2 y2", "cubic x0 y0 ... x3 y3" or "conic x0 y0 x1 y1 x2 y2 w" from
standard input and prints one length a line.
"""
import sys

import numpy as np
from scipy.integrate import quad


def speed(f, t, h=1e-6):
    a, b = f(max(t - h, 0.0)), f(min(t + h, 1.0))
    return np.hypot(*(b - a)) / (min(t + h, 1.0) - max(t - h, 0.0))


for line in sys.stdin:
    parts = line.split()
    kind, v = parts[0], [float(x) for x in parts[1:]]
    if kind == 'quad':
        p = np.array(v).reshape(3, 2)
        f = lambda t: (1 - t) ** 2 * p[0] + 2 * t * (1 - t) * p[1] + t ** 2 * p[2]
    elif kind == 'cubic':
        p = np.array(v).reshape(4, 2)
        f = lambda t: (1 - t) ** 3 * p[0] + 3 * t * (1 - t) ** 2 * p[1] + 3 * t ** 2 * (1 - t) * p[2] + t ** 3 * p[3]
    else:
        p, w = np.array(v[:6]).reshape(3, 2), v[6]
        f = lambda t: ((1 - t) ** 2 * p[0] + 2 * w * t * (1 - t) * p[1] + t ** 2 * p[2]) / ((1 - t) ** 2 + 2 * w * t * (1 - t) + t ** 2)
    length, _ = quad(lambda t: speed(f, t), 0, 1, limit=500, epsabs=1e-10, epsrel=1e-10)
    print('%.12g' % length)
