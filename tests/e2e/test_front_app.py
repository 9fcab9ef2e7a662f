#!/usr/bin/env python3
"""Merrowin's own window is never the app the user means, in the stand-in build.

A GTK dialog "Save changes?" is activated, then the user clicks Merrowin's main window to type a
question. Everything that asks for the frontmost app or window answers the dialog's, and with the
capture target set to the display, "click tidy margins" typed with real key events clicks the
dialog's "Tidy margins" button through the accessibility tree (the question scores 0.57 against
the button's title), without asking the vision service."""

import json
import os
import subprocess
import tempfile

from merrowin_e2e import main, main_window_id, sign_in, visible_windows, wait_until

# The dialog needs the distribution's GTK bindings, which only its own Python has.
SYSTEM_PYTHON = "/usr/bin/python3"
TITLE = "Save changes?"
DIALOG = r'''
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("tidy-dialog")
window = Gtk.Window(title="Save changes?")
window.set_default_size(360, 140)
window.move(40, 80)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12, margin=16)
box.pack_start(Gtk.Label(label="Your document has unsaved changes."), False, False, 0)
tidy = Gtk.Button(label="Tidy margins")
tidy.connect("clicked", lambda *_: print("clicked Tidy margins", flush=True))
box.pack_start(tidy, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: print("ready", flush=True) or False)
window.show_all()
Gtk.main()
'''
STATE = {}


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True, text=True,
                          timeout=10).stdout


def active_window():
    return int(xdotool("getactivewindow").strip())


def window_pid(window):
    return int(xdotool("getwindowpid", window).strip())


def real_click_on(app, test_id):
    """Clicks the element's centre with the X pointer, as the user would."""
    window = main_window_id(app)
    out = xdotool("getwindowgeometry", "--shell", window)
    origin = dict(line.split("=", 1) for line in out.split())
    rect = wait_until(lambda: app.run("""const el = document.querySelector('[data-testid="%s"]');
        if (!el) return null; const r = el.getBoundingClientRect();
        return {x: r.left + r.width / 2, y: r.top + r.height / 2};""" % test_id), what=test_id)
    xdotool("mousemove", "--sync", int(origin["X"]) + int(rect["x"]), int(origin["Y"]) + int(rect["y"]))
    xdotool("click", "1")


def test_the_dialog_in_front_then_the_main_window_clicked(app):
    app.switch_to("main")
    sign_in(app)
    assert app.page_value('pages.capture.requestPermission("accessibility")') == "granted"
    # Straight to the assistant screen, as a returning user starts.
    app.run("""const key = "ravo-merrowin-settings";
               const stored = JSON.parse(localStorage.getItem(key) || "{}");
               localStorage.setItem(key, JSON.stringify({...stored, onboarded: true}));
               location.reload();""")
    app.wait_for_bridge()
    wait_until(lambda: app.run("return !!document.querySelector('[data-testid=\"use-keyboard\"]');"),
               what="the assistant screen", timeout=30)

    folder = tempfile.mkdtemp(prefix="merrowin-front-")
    script = os.path.join(folder, "dialog.py")
    with open(script, "w") as f:
        f.write(DIALOG)
    dialog = subprocess.Popen([SYSTEM_PYTHON, script], stdout=subprocess.PIPE, text=True)
    STATE["dialog"] = dialog
    assert dialog.stdout.readline().strip() == "ready"
    STATE["lines"] = lines = []
    import threading
    threading.Thread(target=lambda: [lines.append(l.strip()) for l in dialog.stdout], daemon=True).start()
    found = wait_until(lambda: visible_windows("^Save changes\\?$"), what="the dialog's window")
    xdotool("windowactivate", "--sync", found[0])
    wait_until(lambda: window_pid(active_window()) == dialog.pid, what="the dialog active")

    real_click_on(app, "use-keyboard")
    real_click_on(app, "ask-input")
    wait_until(lambda: window_pid(active_window()) == app.app_pid(), what="the main window active")
    wait_until(lambda: app.run("return document.activeElement && document.activeElement.dataset.testid;"),
               lambda focused: focused == "ask-input", what="the text box focused")


def test_frontmost_app_and_window_are_the_dialogs(app):
    dialog = STATE["dialog"]
    apps = app.invoke("desk_list_apps")
    front = [a for a in apps if a["is_frontmost"]]
    assert [a["pid"] for a in front] == [dialog.pid], apps
    windows = app.invoke("desk_list_windows")
    assert windows[0]["title"] == TITLE, windows[:3]
    resolved = app.page_value("pages.pointing.resolveApp()")
    assert resolved["pid"] == dialog.pid and resolved["name"] == front[0]["name"], resolved
    assert app.page_value("pages.turn.frontWindowTitle()") == TITLE
    # The desk commands' default app is the dialog's too.
    found = app.invoke("desk_wait_for", {"condition": "element", "value": "Tidy margins", "timeout_ms": 5000})
    assert found.startswith("Found element 'Tidy margins'"), found


def test_typed_click_request_presses_the_dialogs_button(app):
    displays = [t for t in app.invoke("desk_list_capture_targets") if t["kind"] == "display"]
    assert displays, "no display to capture"
    app.page_value("pages.capture.setCaptureTarget(%s)" % json.dumps(
        {"mode": "display", "id": displays[0]["id"], "label": displays[0]["title"]}))
    assert app.page_value("pages.capture.captureTargetLabel()") == displays[0]["title"]
    # The main window must still hold the keyboard: the keys go to the focused text box.
    assert window_pid(active_window()) == app.app_pid()
    xdotool("type", "--delay", "40", "click tidy margins")
    wait_until(lambda: app.run("return document.querySelector('[data-testid=\"ask-input\"]').value;"),
               lambda value: value == "click tidy margins", what="the typed question")
    xdotool("key", "Return")
    wait_until(lambda: "clicked Tidy margins" in STATE["lines"], what="the dialog's button clicked", timeout=60)
    vision = [r["path"] for r in app.stand_in.requests() if "vision" in r["path"]]
    assert vision == [], vision


def test_dialog_cleanup(app):
    dialog = STATE.pop("dialog")
    dialog.kill()
    dialog.wait()


if __name__ == "__main__":
    main([
        test_the_dialog_in_front_then_the_main_window_clicked,
        test_frontmost_app_and_window_are_the_dialogs,
        test_typed_click_request_presses_the_dialogs_button,
        test_dialog_cleanup,
    ], stand_in=True)
