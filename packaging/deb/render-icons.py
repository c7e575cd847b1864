#!/usr/bin/python3
# Scales the panel's 256 px picture into the hicolor theme's size folders, with GdkPixbuf, the
# library the desktop itself reads icons with.
# Usage: render-icons.py PICTURE.png ICON_NAME HICOLOR_DIR SIZE...
import os
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

source, name, hicolor = sys.argv[1:4]
picture = GdkPixbuf.Pixbuf.new_from_file(source)
for size in (int(s) for s in sys.argv[4:]):
    folder = f"{hicolor}/{size}x{size}/apps"
    os.makedirs(folder, exist_ok=True)
    scaled = picture.scale_simple(size, size, GdkPixbuf.InterpType.HYPER)
    scaled.savev(f"{folder}/{name}.png", "png", [], [])
