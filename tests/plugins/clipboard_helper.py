"""Another program on the X display for clipboard tests:
  read         prints the clipboard text as JSON
  own TEXT     owns the clipboard with TEXT, prints "ready", serves it until killed"""

import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
if sys.argv[1] == "read":
    print(json.dumps(clipboard.wait_for_text()), flush=True)
else:
    clipboard.set_text(sys.argv[2], -1)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()
