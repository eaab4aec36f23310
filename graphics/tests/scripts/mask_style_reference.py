#!/usr/bin/env python3
"""The mask-blur styles of a black integer rect on white, by scipy.ndimage.gaussian_filter.

Usage: mask_style_reference.py W H L T R B SIGMA STYLE OUT
OUT gets W x H doubles (row by row): the expected grey (0 black to 255 white) of every pixel.
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    w, h, l, t, r, b = (int(v) for v in sys.argv[1:7])
    sigma, style, out = float(sys.argv[7]), sys.argv[8], sys.argv[9]
    pad = int(6 * sigma) + 2
    c = np.zeros((h + 2 * pad, w + 2 * pad))
    c[t + pad:b + pad, l + pad:r + pad] = 1.0
    blurred = ndimage.gaussian_filter(c, sigma, mode='constant', cval=0.0, truncate=6.0)
    if style == 'normal':
        m = blurred
    elif style == 'solid':
        m = np.maximum(blurred, c)
    elif style == 'outer':
        m = blurred * (1 - c)
    else:
        m = blurred * c
    m = m[pad:pad + h, pad:pad + w]
    (255.0 * (1 - m)).astype(np.float64).tofile(out)


if __name__ == '__main__':
    main()
