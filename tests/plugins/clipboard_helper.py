"""Another program on the X display for clipboard tests:
  read         prints the clipboard text as JSON
  own TEXT     owns the clipboard with TEXT, prints "ready", serves it until killed
  image        owns the clipboard with a small picture (no text), the same way"""

import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
if sys.argv[1] == "read":
    print(json.dumps(clipboard.wait_for_text()), flush=True)
else:
    if sys.argv[1] == "image":
        clipboard.set_image(GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 4, 4))
    else:
        clipboard.set_text(sys.argv[2], -1)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()
