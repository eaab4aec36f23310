#!/usr/bin/env python3
"""Reference image sampling: reads a header line "W H OUT_W OUT_H FILTER B C" and six numbers
"a b c d e f" of the inverse matrix (device to image: u = a x + b y + c, v = d x + e y + f), then
W x H RGBA bytes (premultiplied). Writes OUT_W x OUT_H pixels of four float32 values: each device
pixel centre mapped to the image and sampled with clamped edges, bilinearly (FILTER 1) or with the
cubic of (B, C) (FILTER 2, then each colour channel held to at most alpha).
"""
import sys
import numpy as np

data = sys.stdin.buffer
header = data.readline().split()
w, h, ow, oh, filt = (int(v) for v in header[:5])
B, C = float(header[5]), float(header[6])
a, b, c, d, e, f = (float(v) for v in data.readline().split())
image = np.frombuffer(data.read(w * h * 4), dtype=np.uint8).reshape(h, w, 4).astype(np.float64) / 255

ys, xs = np.mgrid[0:oh, 0:ow].astype(np.float64)
xs += 0.5
ys += 0.5
u = a * xs + b * ys + c
v = d * xs + e * ys + f


def texel(ix, iy):
    return image[np.clip(iy, 0, h - 1), np.clip(ix, 0, w - 1)]


def cubic(x):
    x = np.abs(x)
    near = ((12 - 9 * B - 6 * C) * x ** 3 + (-18 + 12 * B + 6 * C) * x ** 2 + (6 - 2 * B)) / 6
    far = ((-B - 6 * C) * x ** 3 + (6 * B + 30 * C) * x ** 2 + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6
    return np.where(x < 1, near, np.where(x < 2, far, 0))


x0 = np.floor(u - 0.5).astype(np.int64)
y0 = np.floor(v - 0.5).astype(np.int64)
fx = (u - 0.5) - x0
fy = (v - 0.5) - y0
out = np.zeros((oh, ow, 4))
if filt == 1:
    for dy, wy in ((0, 1 - fy), (1, fy)):
        for dx, wx in ((0, 1 - fx), (1, fx)):
            out += texel(x0 + dx, y0 + dy) * (wx * wy)[..., None]
else:
    for dy in range(-1, 3):
        wy = cubic(fy - dy)
        for dx in range(-1, 3):
            wx = cubic(fx - dx)
            out += texel(x0 + dx, y0 + dy) * (wx * wy)[..., None]
    out[..., :3] = np.minimum(out[..., :3], out[..., 3:4])
sys.stdout.buffer.write(out.astype(np.float32).tobytes())
