#!/usr/bin/env python3
"""Reference mipmap levels: reads WIDTH HEIGHT and the RGBA bytes of an image from standard input
(a text header line, then the raw bytes) and writes every level's bytes, level after level.

Level i halves the one before (the image for level 0) with a box of 2 texels on even sides and the
weights 1, 2, 1 over 3 texels on odd ones (a side of 1 keeps its texel), truncated to integers.
"""
import sys
import numpy as np

header = sys.stdin.buffer.readline().split()
width, height = int(header[0]), int(header[1])
image = np.frombuffer(sys.stdin.buffer.read(width * height * 4), dtype=np.uint8).reshape(height, width, 4)
weights = {1: [1], 2: [1, 1], 3: [1, 2, 1]}


def footprint(size):
    return 1 if size == 1 else (2 if size % 2 == 0 else 3)


level = image.astype(np.int64)
out = sys.stdout.buffer
count = int(np.floor(np.log2(max(width, height))))
for i in range(count):
    h, w = level.shape[:2]
    nw, nh = max(1, width >> (i + 1)), max(1, height >> (i + 1))
    fx, fy = footprint(w), footprint(h)
    total = sum(weights[fx]) * sum(weights[fy])
    acc = np.zeros((nh, nw, 4), dtype=np.int64)
    for dy, wy in enumerate(weights[fy]):
        for dx, wx in enumerate(weights[fx]):
            acc += wy * wx * level[dy:dy + 2 * nh:2, dx:dx + 2 * nw:2][:nh, :nw]
    level = acc // total
    out.write(level.astype(np.uint8).tobytes())
