#!/usr/bin/env python3
"""Reference blurs of the mask-blur tests, by scipy.ndimage.gaussian_filter.

Usage: mask_blur_reference.py DIR
DIR/cases.txt has one case a line: "<index> <width> <height> <sigma x> <sigma y> <margin x> <margin y>";
DIR/<index>.u8 holds the source's width x height coverage bytes, row by row. For each case this writes
DIR/<index>.f64: the source blurred with zero outside it, over the source grown by the margins
((width + 2 margin x) x (height + 2 margin y) doubles, row by row, in coverage units 0 to 255).
"""
import math
import os
import sys

import numpy as np
from scipy import ndimage


def main():
    directory = sys.argv[1]
    with open(os.path.join(directory, 'cases.txt')) as cases:
        for line in cases:
            if not line.strip():
                continue
            index, width, height, sx, sy, mx, my = line.split()
            width, height, mx, my = int(width), int(height), int(mx), int(my)
            sx, sy = float(sx), float(sy)
            source = np.fromfile(os.path.join(directory, index + '.u8'), dtype=np.uint8)
            source = source.reshape(height, width).astype(np.float64)
            # Room for the whole kernel beyond the margins, so the zero outside is real.
            ex = mx + int(math.ceil(4 * sx)) + 1
            ey = my + int(math.ceil(4 * sy)) + 1
            canvas = np.zeros((height + 2 * ey, width + 2 * ex))
            canvas[ey:ey + height, ex:ex + width] = source
            blurred = ndimage.gaussian_filter(canvas, sigma=(sy, sx), mode='constant', cval=0.0, truncate=4.0)
            out = blurred[ey - my:ey + height + my, ex - mx:ex + width + mx]
            np.ascontiguousarray(out).tofile(os.path.join(directory, index + '.f64'))


if __name__ == '__main__':
    main()
