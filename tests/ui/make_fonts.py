#!/usr/bin/python3
"""Font fixtures for the overlay's font tests and the pre-check's fuzz seeds, made with fontTools.

Usage: make_fonts.py OUTDIR
Writes ttf.ttf, cff.otf, cff2.otf, two.ttc, cut8.ttf, cut100.ttf, half.ttf, past_end.ttf, no_cmap.ttf,
cmap30.ttf, composite.ttf, point_match.ttf and cjk.ttf (a TrueType font with U+8BBE and U+D55C).
"""
import io
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.ttCollection import TTCollection


def box(pen, x0=100, y0=0, x1=500, y1=700):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def finish(fb, names, family):
    fb.setupHorizontalMetrics({n: (600, 100) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()


def ttf(chars, family="OverlayTest"):
    names = [".notdef"] + ["g%04X" % c for c in chars]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({c: "g%04X" % c for c in chars})
    glyphs = {}
    for i, n in enumerate(names):
        pen = TTGlyphPen(None)
        box(pen, 100 + i % 7, 0, 500, 700)
        glyphs[n] = pen.glyph()
    fb.setupGlyf(glyphs)
    finish(fb, names, family)
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def cff(chars, cff2=False):
    names = [".notdef"] + ["g%04X" % c for c in chars]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({c: "g%04X" % c for c in chars})
    strings = {}
    for n in names:
        pen = T2CharStringPen(None if cff2 else 600, None, CFF2=cff2)
        box(pen)
        strings[n] = pen.getCharString()
    if cff2:
        fb.setupCFF2(strings)
    else:
        fb.setupCFF("OverlayTestCFF", {"FullName": "OverlayTestCFF"}, strings, {})
    finish(fb, names, "OverlayTestCFF")
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def edited(data, edit, bounds=True):
    font = TTFont(io.BytesIO(data), recalcBBoxes=bounds)
    edit(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def drop_cmap(font):
    del font["cmap"]


def symbol_cmap(font):
    sub = CmapSubtable.newSubtable(4)
    sub.platformID, sub.platEncID, sub.language = 3, 0, 0
    sub.cmap = {0x41: "g0041"}
    font["cmap"].tables = [sub]


def composite(font):
    # g0042 made of g0041, moved by (50, 0).
    from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent
    comp = GlyphComponent()
    comp.glyphName, comp.x, comp.y, comp.flags = "g0041", 50, 0, 0
    g = Glyph()
    g.numberOfContours, g.components = -1, [comp]
    font["glyf"]["g0042"] = g


def point_match(font):
    # g0042 made of g0041 placed by matching points, which stb cannot draw.
    from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent
    comp = GlyphComponent()
    comp.glyphName, comp.firstPt, comp.secondPt, comp.flags = "g0041", 0, 0, 0
    g = Glyph()
    g.numberOfContours, g.components = -1, [comp]
    g.xMin = g.yMin = 0
    g.xMax = g.yMax = 100
    font["glyf"]["g0042"] = g


def past_end(data):
    # The glyf table's directory entry moved past the end of the file.
    count = struct.unpack(">H", data[4:6])[0]
    b = bytearray(data)
    for i in range(count):
        rec = 12 + 16 * i
        if b[rec:rec + 4] == b"glyf":
            struct.pack_into(">I", b, rec + 8, len(data) + 16)
    return bytes(b)


def collection(faces):
    c = TTCollection()
    c.fonts = [TTFont(io.BytesIO(f)) for f in faces]
    out = io.BytesIO()
    c.save(out)
    return out.getvalue()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    latin = list(range(0x41, 0x5B))
    base = ttf(latin)
    files = {
        "ttf.ttf": base,
        "cff.otf": cff(latin),
        "cff2.otf": cff(latin, cff2=True),
        "two.ttc": collection([base, ttf(latin, "OverlayTestTwo")]),
        "cut8.ttf": base[:8],
        "cut100.ttf": base[:100],
        "half.ttf": base[:len(base) // 2],
        "past_end.ttf": past_end(base),
        "no_cmap.ttf": edited(base, drop_cmap),
        "cmap30.ttf": edited(base, symbol_cmap),
        "composite.ttf": edited(base, composite),
        "point_match.ttf": edited(base, point_match, bounds=False),
        "cjk.ttf": ttf(latin + [0x8BBE, 0xD55C], "OverlayTestCJK"),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
