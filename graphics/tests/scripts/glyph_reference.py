#!/usr/bin/env python3
"""References of the text tests, read with fontTools and filled with cairo.

Usage:
  glyph_reference.py faces FONT...
      one line per font: "<path>\t<glyph count>\t<units per em>"
  glyph_reference.py outlines FONT SIZE SIDE ORIGIN_X ORIGIN_Y OUT GLYPH...
      each glyph's outline at SIZE pixels per em, its origin at (ORIGIN_X, ORIGIN_Y) of a SIDE x SIDE
      8-bit image filled by cairo; the images one after another in OUT (SIDE bytes a row).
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


def main():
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
