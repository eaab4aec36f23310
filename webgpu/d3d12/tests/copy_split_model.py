#!/usr/bin/env python3
"""Where WebGPU puts each byte of a buffer-texture copy, for the copy-splitting tests.

Reads one case per line:
    block_bytes block_width block_height x y z width height depth offset bytes_per_row rows_per_image
(sizes in texels; depth is the layer count of a 2-D array copy or the depth of a 3-D box) and
prints, per case, the number of bytes the copy moves and an order-free digest of the pairs
(texel x, texel y, texel z or layer, byte in the block) -> buffer byte offset.
"""
import sys

MASK = (1 << 64) - 1


def splitmix64(v):
    v = (v + 0x9E3779B97F4A7C15) & MASK
    v = ((v ^ (v >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    v = ((v ^ (v >> 27)) * 0x94D049BB133111EB) & MASK
    return v ^ (v >> 31)


def entry(tx, ty, tz, k, offset):
    v = 0
    for part in (tx, ty, tz, k, offset):
        v = (v * 1000003 + part) & MASK
    return splitmix64(v)


def model(b, bw, bh, x, y, z, w, h, d, offset, bytes_per_row, rows_per_image):
    count = 0
    digest = 0
    for image in range(d):
        for row in range(h // bh):
            for col in range(w // bw):
                start = offset + image * bytes_per_row * rows_per_image + row * bytes_per_row + col * b
                for k in range(b):
                    digest = (digest + entry(x + col * bw, y + row * bh, z + image, k, start + k)) & MASK
                    count += 1
    return count, digest


def main():
    for line in sys.stdin:
        fields = [int(f) for f in line.split()]
        if not fields:
            continue
        count, digest = model(*fields)
        print(count, digest)


if __name__ == "__main__":
    main()
