#!/usr/bin/env python3
"""Cairo's drawing of a canvas scene file (the format canvas_scene reads).

Usage: canvas_scene_reference.py SCENE OUT_DIR
Writes OUT_DIR/reference.rgba, cairo's drawing on opaque white (width x height x 4 bytes: red,
green, blue, alpha, top row first), and OUT_DIR/near.u8, one byte per pixel: 2 within 2 px of an
outline of something drawn or clipped without anti-aliasing (cairo's aliased rasteriser does not
sample pixel centres, so those pixels are not compared), else 1 within 2 px of any other outline,
0 elsewhere. Layers are groups painted back with their alpha; a clip without anti-aliasing is a
group masked by the clip's aliased fill, since cairo snaps anti-aliased drawing under an aliased
clip to whole pixels.
"""
import math
import os
import sys

import cairo
import numpy as np

import stroke_reference
from scene_reference import not_uniform_nearby

JOINS = {'miter': cairo.LINE_JOIN_MITER, 'round': cairo.LINE_JOIN_ROUND, 'bevel': cairo.LINE_JOIN_BEVEL}
CAPS = {'butt': cairo.LINE_CAP_BUTT, 'round': cairo.LINE_CAP_ROUND, 'square': cairo.LINE_CAP_SQUARE}
RULES = {'nonzero': cairo.FILL_RULE_WINDING, 'evenodd': cairo.FILL_RULE_EVEN_ODD}


def read_scene(path):
    lines = []
    for raw in open(path):
        words = raw.split('#', 1)[0].split()
        if words:
            lines.append(words)
    return lines


def read_verbs(lines, i):
    verbs = []
    while lines[i][0] != 'end':
        verbs.extend(lines[i])
        i += 1
    return ' '.join(verbs), i + 1


class Scene:
    def __init__(self, path, width, height):
        self.dir = os.path.dirname(path)
        self.width, self.height = width, height
        self.surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
        self.ctx = cairo.Context(self.surface)
        self.ctx.set_source_rgb(1, 1, 1)
        self.ctx.paint()
        self.near = np.zeros((height, width), dtype=np.uint8)
        self.color = (0, 0, 0, 1)
        self.aa = True
        self.stroke = None  # (width, join, cap, miter) or None for fill
        self.dash = None  # (intervals, phase) or None
        self.frames = []  # per save or layer: [layer alpha or None, aliased clip mask or None]

    def coverage(self, draw, aa):
        """An op's own coverage under the current transform, without clips, marked into `near`."""
        surface = cairo.ImageSurface(cairo.FORMAT_A8, self.width, self.height)
        ctx = cairo.Context(surface)
        ctx.set_matrix(self.ctx.get_matrix())
        ctx.set_antialias(cairo.ANTIALIAS_GRAY if aa else cairo.ANTIALIAS_NONE)
        draw(ctx)
        surface.flush()
        data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(self.height, surface.get_stride())
        data = data[:, :self.width].copy()
        near = not_uniform_nearby(data)
        self.near[near] = np.maximum(self.near[near], 1 if aa else 2)
        return data

    def shape(self, ctx, trace):
        trace(ctx)
        if self.stroke:
            width, join, cap, miter = self.stroke
            ctx.set_line_width(width)
            ctx.set_line_join(JOINS[join])
            ctx.set_line_cap(CAPS[cap])
            ctx.set_miter_limit(miter)
            ctx.set_dash(*(self.dash if self.dash else ([], 0)))
            ctx.stroke()
        else:
            ctx.fill()

    def draw_shape(self, trace):
        self.coverage(lambda ctx: self.shape(ctx, trace), self.aa)
        ctx = self.ctx
        ctx.new_path()
        ctx.set_antialias(cairo.ANTIALIAS_GRAY if self.aa else cairo.ANTIALIAS_NONE)
        ctx.set_source_rgba(*self.color)
        self.shape(ctx, trace)

    def clip(self, trace, aa, rule):
        def fill(ctx):
            ctx.set_fill_rule(rule)
            trace(ctx)
            ctx.fill()
        mask = self.coverage(fill, aa)
        if aa:
            self.ctx.new_path()
            self.ctx.set_antialias(cairo.ANTIALIAS_GRAY)
            self.ctx.set_fill_rule(rule)
            trace(self.ctx)
            self.ctx.clip()
            return
        frame = self.frames[-1] if self.frames else None
        if frame is None:
            # An aliased clip on the first level: everything after it is a masked group.
            frame = [None, None, False]
            self.frames.insert(0, frame)
        if frame[1] is None:
            self.ctx.push_group()
            frame[1] = mask
        else:
            frame[1] = np.minimum(frame[1], mask)

    def pop(self):
        alpha, mask, _ = self.frames.pop()
        ctx = self.ctx
        if mask is not None:
            ctx.pop_group_to_source()
            surface = cairo.ImageSurface.create_for_data(bytearray(mask.tobytes()), cairo.FORMAT_A8, self.width,
                                                         self.height, self.width)
            ctx.save()
            ctx.identity_matrix()
            ctx.mask_surface(surface, 0, 0)
            ctx.restore()
        if alpha is not None:
            ctx.pop_group_to_source()
            ctx.paint_with_alpha(alpha)
        ctx.restore()

    def image(self, w, h, name, x, y):
        raw = np.fromfile(os.path.join(self.dir, name), dtype=np.uint8).reshape(h, w, 4).astype(np.uint32)
        a = raw[:, :, 3]
        premul = [(raw[:, :, c] * a + 127) // 255 for c in range(3)]
        argb = (a << 24) | (premul[0] << 16) | (premul[1] << 8) | premul[2]
        data = bytearray(argb.astype('<u4').tobytes())
        surface = cairo.ImageSurface.create_for_data(data, cairo.FORMAT_ARGB32, w, h, w * 4)
        self.coverage(lambda ctx: (ctx.rectangle(x, y, w, h), ctx.fill()), False)
        ctx = self.ctx
        ctx.set_source_surface(surface, x, y)
        ctx.get_source().set_filter(cairo.FILTER_NEAREST)
        ctx.new_path()
        ctx.rectangle(x, y, w, h)
        ctx.fill()

    def run(self, lines):
        i = 1
        while i < len(lines):
            words = lines[i]
            op, args = words[0], words[1:]
            i += 1
            if op == 'color':
                r, g, b, a = (int(v) / 255 for v in args)
                self.color = (r, g, b, a)
            elif op == 'aa':
                self.aa = args[0] == '1'
            elif op == 'fill':
                self.stroke = None
            elif op == 'stroke':
                self.stroke = (float(args[0]), args[1], args[2], float(args[3]))
            elif op == 'dash':
                self.dash = None if args[0] == 'none' else ([float(v) for v in args[1:]], float(args[0]))
            elif op == 'rect':
                l, t, r, b = map(float, args)
                self.draw_shape(lambda ctx: ctx.rectangle(l, t, r - l, b - t))
            elif op == 'path':
                verbs, i = read_verbs(lines, i)
                rule = RULES[args[0]]
                self.draw_shape(lambda ctx: (ctx.set_fill_rule(rule), stroke_reference.trace(ctx, verbs)))
            elif op == 'image':
                self.image(int(args[0]), int(args[1]), args[2], int(args[3]), int(args[4]))
            elif op == 'clip-rect':
                l, t, r, b = map(float, args[:4])
                self.clip(lambda ctx: ctx.rectangle(l, t, r - l, b - t), args[4] == 'aa', cairo.FILL_RULE_WINDING)
            elif op == 'clip-path':
                verbs, i = read_verbs(lines, i)
                self.clip(lambda ctx: stroke_reference.trace(ctx, verbs), args[0] == 'aa', RULES[args[1]])
            elif op == 'save':
                self.ctx.save()
                self.frames.append([None, None, True])
            elif op == 'layer':
                self.ctx.save()
                self.ctx.push_group()
                self.frames.append([float(args[0]), None, True])
            elif op == 'restore':
                if self.frames and self.frames[-1][2]:
                    self.pop()
            elif op == 'translate':
                self.ctx.translate(float(args[0]), float(args[1]))
            elif op == 'scale':
                self.ctx.scale(float(args[0]), float(args[1]))
            elif op == 'rotate':
                self.ctx.rotate(math.radians(float(args[0])))
            else:
                raise ValueError(f'unknown operation {op}')
        while self.frames:
            frame = self.frames[-1]
            if frame[2]:
                self.pop()
            else:
                # The first level's aliased clip.
                self.ctx.save()
                self.pop()


def main():
    scene_path, out_dir = sys.argv[1], sys.argv[2]
    lines = read_scene(scene_path)
    assert lines[0][0] == 'size'
    width, height = int(lines[0][1]), int(lines[0][2])
    scene = Scene(scene_path, width, height)
    scene.run(lines)
    scene.surface.flush()
    stride = scene.surface.get_stride()
    bgra = np.frombuffer(scene.surface.get_data(), dtype=np.uint8).reshape(height, stride)[:, :width * 4]
    bgra = bgra.reshape(height, width, 4)
    rgba = np.ascontiguousarray(bgra[:, :, [2, 1, 0, 3]])
    rgba.tofile(os.path.join(out_dir, 'reference.rgba'))
    scene.near.tofile(os.path.join(out_dir, 'near.u8'))


if __name__ == '__main__':
    main()
