#!/usr/bin/env python3
"""Reference of the 4x5 colour-matrix effect on premultiplied colours.

Prints the twenty matrix values on one line, then 1000 lines "r g b a -> r g b a": a random
premultiplied colour (a quarter of them opaque) and the effect's premultiplied result: unpremultiply,
the matrix (the fifth column a constant), clamp to [0, 1], premultiply.
"""
import numpy as np

rng = np.random.default_rng(120)
matrix = np.eye(4, 5) + rng.uniform(-0.4, 0.4, size=(4, 5))
matrix = matrix.astype(np.float32).astype(np.float64)
print(' '.join('%.9g' % v for v in matrix.flatten()))
count = 1000
alpha = rng.uniform(0, 1, size=count)
alpha[:count // 4] = 1
rgb = rng.uniform(0, 1, size=(count, 3))
colors = np.column_stack([rgb, alpha]).astype(np.float32).astype(np.float64)
premultiplied = colors.copy()
premultiplied[:, :3] *= premultiplied[:, 3:4]
premultiplied = premultiplied.astype(np.float32).astype(np.float64)
safe = np.where(premultiplied[:, 3:4] == 0, 1, premultiplied[:, 3:4])
unpremultiplied = premultiplied.copy()
unpremultiplied[:, :3] = np.where(premultiplied[:, 3:4] == 0, 0, premultiplied[:, :3] / safe)
result = np.clip(unpremultiplied @ matrix[:, :4].T + matrix[:, 4], 0, 1)
result[:, :3] *= result[:, 3:4]
for source, out in zip(premultiplied, result):
    print('%s -> %s' % (' '.join('%.9g' % v for v in source), ' '.join('%.9g' % v for v in out)))
