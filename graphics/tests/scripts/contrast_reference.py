#!/usr/bin/env python3
"""Reference of the contrast effect on premultiplied sRGB colours.

For each setting "grayscale mode amount" prints the setting on a line of its own, then 4096 lines
"r g b a -> r g b a": a random premultiplied colour (a quarter opaque) and the effect's result:
unpremultiply, optionally replace the colour by its luminance (Rec. 709 weights), adjust the
contrast by the factor (1 + c) / (1 - c) (c held to [-1, 1 - 1/4096]) every channel about 0.5
(mode 0), the luminance about 0.5 (mode 1) or the channels about their mean (mode 2), clamp to
[0, 1], premultiply.
"""
import numpy as np

settings = [(0, 0, 0.5), (1, 1, -0.3), (0, 2, 0.9), (0, 0, 1.0), (0, 1, -1.0), (1, 0, 0.25)]
weights = np.array([0.2126, 0.7152, 0.0722])
rng = np.random.default_rng(195)
count = 4096
for grayscale, mode, amount in settings:
    print(grayscale, mode, '%.9g' % amount)
    alpha = rng.uniform(0, 1, size=count)
    alpha[:count // 4] = 1
    rgb = rng.uniform(0, 1, size=(count, 3))
    premultiplied = np.column_stack([rgb * alpha[:, None], alpha]).astype(np.float32).astype(np.float64)
    a = premultiplied[:, 3:4]
    c = np.where(a == 0, 0, premultiplied[:, :3] / np.where(a == 0, 1, a))
    if grayscale:
        c = np.repeat((c @ weights)[:, None], 3, axis=1)
    held = min(max(amount, -1.0), 1 - 1 / 4096)
    factor = (1 + held) / (1 - held)
    if mode == 0:
        c = (c - 0.5) * factor + 0.5
    elif mode == 1:
        luma = (c @ weights)[:, None]
        c = c + ((luma - 0.5) * factor + 0.5 - luma)
    else:
        mean = c.mean(axis=1, keepdims=True)
        c = (c - mean) * factor + mean
    out = np.column_stack([np.clip(c, 0, 1) * a, a])
    for source, result in zip(premultiplied, out):
        print('%s -> %s' % (' '.join('%.9g' % v for v in source), ' '.join('%.9g' % v for v in result)))
