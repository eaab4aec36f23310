"""Writes a small font of colour layers for the colour-glyph tests.

Glyph "A" (for the character A) is a square of 1000 units that also has a plain outline of its own;
its colour layers, bottom first: "red" (palette 0) at the bottom left quarter, "blue" (palette 1) at
the top right one, and "fg" (the text's colour) at the top left one. Units per em: 1000.

Usage: color_layer_font.py OUT.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def square(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def main():
    names = [".notdef", "A", "red", "blue", "fg"]
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({ord("A"): "A"})
    builder.setupGlyf({
        ".notdef": square(100, 0, 400, 700),
        "A": square(0, 0, 1000, 1000),
        "red": square(0, 0, 500, 500),
        "blue": square(500, 500, 1000, 1000),
        "fg": square(0, 500, 500, 1000),
    })
    # Left side bearings are the outlines' own left edges, as readers expect.
    builder.setupHorizontalMetrics({".notdef": (1000, 100), "A": (1000, 0), "red": (1000, 0), "blue": (1000, 500),
                                    "fg": (1000, 0)})
    builder.setupHorizontalHeader(ascent=1000, descent=0)
    builder.setupNameTable({"familyName": "Layer Test", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=1000, sTypoDescender=0, usWinAscent=1000, usWinDescent=0)
    builder.setupPost()
    builder.setupCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]])
    builder.setupCOLR({"A": [("red", 0), ("blue", 1), ("fg", 0xFFFF)]})
    builder.save(sys.argv[1])


if __name__ == "__main__":
    main()
