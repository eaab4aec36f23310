#!/usr/bin/env python3
"""References of the text tests, read with fontTools and filled with cairo.

Usage:
  glyph_reference.py faces FONT...
      one line per font: "<path>\t<glyph count>\t<units per em>"
  glyph_reference.py outlines FONT SIZE SIDE ORIGIN_X ORIGIN_Y OUT GLYPH...
      each glyph's outline at SIZE pixels per em, its origin at (ORIGIN_X, ORIGIN_Y) of a SIDE x SIDE
      8-bit image filled by cairo; the images one after another in OUT (SIDE bytes a row).
  glyph_reference.py bounds FONT SIZE GLYPH...
      one line per glyph at SIZE pixels per em, y down: "<advance> <left> <top> <right> <bottom>"
      (the curves' own bounds), or "<advance> empty".
  glyph_reference.py band FONT SIZE TOP BOTTOM GLYPH...
      one line per glyph: "<left> <right>", the least and greatest x of its outline within the band
      TOP..BOTTOM (y down, origin at the baseline), from the outline cut into 2048 lines a curve; or
      "none".
"""
import sys

import cairo
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class CairoPen(BasePen):
    def __init__(self, glyph_set, context, scale, ox, oy):
        super().__init__(glyph_set)
        self.c, self.s, self.ox, self.oy = context, scale, ox, oy

    def _p(self, pt):
        return self.ox + pt[0] * self.s, self.oy - pt[1] * self.s

    def _moveTo(self, pt):
        self.c.move_to(*self._p(pt))

    def _lineTo(self, pt):
        self.c.line_to(*self._p(pt))

    def _curveToOne(self, p1, p2, p3):
        self.c.curve_to(*self._p(p1), *self._p(p2), *self._p(p3))

    def _qCurveToOne(self, p1, p2):
        x0, y0 = self.c.get_current_point()
        x1, y1 = self._p(p1)
        x2, y2 = self._p(p2)
        self.c.curve_to(x0 + 2 / 3 * (x1 - x0), y0 + 2 / 3 * (y1 - y0), x2 + 2 / 3 * (x1 - x2),
                        y2 + 2 / 3 * (y1 - y2), x2, y2)

    def _closePath(self):
        self.c.close_path()


class PolylinePen(BasePen):
    """The outline as closed polylines, y down, curves cut into `steps` lines."""

    def __init__(self, glyph_set, scale, steps):
        super().__init__(glyph_set)
        self.s, self.steps, self.contours = scale, steps, []

    def _p(self, pt):
        return pt[0] * self.s, -pt[1] * self.s

    def _moveTo(self, pt):
        self.contours.append([self._p(pt)])

    def _lineTo(self, pt):
        self.contours[-1].append(self._p(pt))

    def _qCurveToOne(self, p1, p2):
        (x0, y0), (x1, y1), (x2, y2) = self.contours[-1][-1], self._p(p1), self._p(p2)
        for i in range(1, self.steps + 1):
            t = i / self.steps
            u = 1 - t
            self.contours[-1].append((u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2))

    def _curveToOne(self, p1, p2, p3):
        (x0, y0), (x1, y1), (x2, y2), (x3, y3) = self.contours[-1][-1], self._p(p1), self._p(p2), self._p(p3)
        for i in range(1, self.steps + 1):
            t = i / self.steps
            u = 1 - t
            a, b, c, d = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
            self.contours[-1].append((a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3))


def band_extent(contours, top, bottom):
    xs = []
    for contour in contours:
        for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1]):
            lo, hi = min(y0, y1), max(y0, y1)
            if hi < top or lo > bottom:
                continue
            for y in (max(lo, top), min(hi, bottom)):
                xs.append(x0 if y1 == y0 else x0 + (x1 - x0) * (y - y0) / (y1 - y0))
    return (min(xs), max(xs)) if xs else None


def main():
    if sys.argv[1] in ('bounds', 'band'):
        from fontTools.pens.boundsPen import BoundsPen
        font = TTFont(sys.argv[2])
        glyph_set, order = font.getGlyphSet(), font.getGlyphOrder()
        scale = float(sys.argv[3]) / font['head'].unitsPerEm
        if sys.argv[1] == 'bounds':
            for gid in sys.argv[4:]:
                glyph = glyph_set[order[int(gid)]]
                pen = BoundsPen(glyph_set)
                glyph.draw(pen)
                advance = glyph.width * scale
                if pen.bounds is None:
                    print('%.6f empty' % advance)
                else:
                    x0, y0, x1, y1 = pen.bounds
                    print('%.6f %.6f %.6f %.6f %.6f' % (advance, x0 * scale, -y1 * scale, x1 * scale, -y0 * scale))
            return
        top, bottom = float(sys.argv[4]), float(sys.argv[5])
        for gid in sys.argv[6:]:
            pen = PolylinePen(glyph_set, scale, 2048)
            glyph_set[order[int(gid)]].draw(pen)
            extent = band_extent(pen.contours, top, bottom)
            print('none' if extent is None else '%.6f %.6f' % extent)
        return
    if sys.argv[1] == 'faces':
        for path in sys.argv[2:]:
            font = TTFont(path)
            print('%s\t%d\t%d' % (path, font['maxp'].numGlyphs, font['head'].unitsPerEm))
        return
    path, size, side, ox, oy, out = sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), \
        float(sys.argv[6]), sys.argv[7]
    font = TTFont(path)
    glyph_set = font.getGlyphSet()
    order = font.getGlyphOrder()
    scale = size / font['head'].unitsPerEm
    with open(out, 'wb') as f:
        for gid in sys.argv[8:]:
            surface = cairo.ImageSurface(cairo.FORMAT_A8, side, side)
            context = cairo.Context(surface)
            context.set_fill_rule(cairo.FILL_RULE_WINDING)
            glyph_set[order[int(gid)]].draw(CairoPen(glyph_set, context, scale, ox, oy))
            context.fill()
            surface.flush()
            data, stride = bytes(surface.get_data()), surface.get_stride()
            for y in range(side):
                f.write(data[y * stride:y * stride + side])


if __name__ == '__main__':
    main()
