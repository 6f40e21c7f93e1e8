#!/usr/bin/python3
"""Copies a TrueType font under another family name.

  alias_font.py SOURCE TARGET FAMILY

The Wine prefix of the window tests gets the system's sans face under the
family name the window asks for, so pictures taken under Wine show a sans
face as Windows does. Only for test prefixes; nothing of this is shipped.
"""
import sys

from fontTools.ttLib import TTFont

source, target, family = sys.argv[1:4]
font = TTFont(source)
names = font["name"]
style = names.getDebugName(2) or "Regular"
# Windows matches the family (1), the full (4) and the PostScript (6) names;
# 16 and 17 would let the original typographic family win.
for name_id in (16, 17, 21, 22):
    names.removeNames(nameID=name_id)
full = family if style == "Regular" else f"{family} {style}"
for name_id, text in ((1, family), (4, full), (6, full.replace(" ", "") )):
    names.setName(text, name_id, 3, 1, 0x409)
    names.setName(text, name_id, 1, 0, 0)
font.save(target)
