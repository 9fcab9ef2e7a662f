#!/usr/bin/env python3
"""The platform plugins end to end, through the page bridge as the pages call them."""

import os
import subprocess

from merrowin_e2e import main
from test_shell import expect_rejection


def test_clipboard_round_trip(app):
    app.switch_to("main")
    app.invoke("plugin:clipboard|write_text", {"text": "Ravo copied this ✓"})
    assert app.invoke("plugin:clipboard|read_text") == "Ravo copied this ✓"
    # Another program on the display sees the same text.
    seen = subprocess.run(
        ["/usr/bin/python3", "-c",
         "import gi; gi.require_version('Gdk', '3.0'); gi.require_version('Gtk', '3.0');"
         "from gi.repository import Gdk, Gtk;"
         "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text())"],
        capture_output=True, text=True, timeout=20).stdout.strip()
    assert seen == "Ravo copied this ✓", seen


def test_history_file_in_scope(app):
    app.switch_to("main")
    args = {"path": "merrowin-conversations.json", "base_dir": "app_local_data"}
    assert app.invoke("plugin:fs|exists", args) is False
    app.invoke("plugin:fs|write_text_file", dict(args, contents='{"Terminal":[]}'))
    assert app.invoke("plugin:fs|exists", args) is True
    assert app.invoke("plugin:fs|read_text_file", args) == '{"Terminal":[]}'
    on_disk = os.path.join(app.tmp, "xdg_data_home")
    found = [os.path.join(d, f) for d, _, files in os.walk(on_disk) for f in files
             if f == "merrowin-conversations.json"]
    assert len(found) == 1, found
    with open(found[0]) as f:
        assert f.read() == '{"Terminal":[]}'


def test_files_out_of_scope_refused(app):
    app.switch_to("main")
    expect_rejection(app, "plugin:fs|read_text_file", {"path": "/etc/passwd"}, "outside")
    expect_rejection(app, "plugin:fs|read_text_file",
                     {"path": "../../../../etc/passwd", "base_dir": "app_data"}, "..")
    expect_rejection(app, "plugin:fs|write_text_file",
                     {"path": "x.json", "base_dir": "app_config", "contents": "{}"}, "outside")
    expect_rejection(app, "plugin:opener|open_url", {"url": "file:///etc/passwd"}, "not allowed")


def test_sign_in_record_store(app):
    app.switch_to("main")
    key = {"key": "ravo-merrowin-auth"}
    record = '{"jwt":"a.b.c","user":{"$id":"u","name":"N","email":"n@example.com"}}'
    app.invoke("plugin:secure-store|set", dict(key, value=record))
    assert app.invoke("plugin:secure-store|get", key) == record
    # Never in page storage.
    assert app.run("return JSON.stringify(localStorage).includes('a.b.c');") is False
    app.invoke("plugin:secure-store|delete", key)
    assert app.invoke("plugin:secure-store|get", key) is None


def test_hold_to_talk_shortcut(app):
    app.switch_to("main")
    app.listen("global-shortcut")
    app.invoke("plugin:global-shortcut|register", {"shortcut": "CommandOrControl+Shift+Space"})
    assert app.invoke("plugin:global-shortcut|is_registered",
                      {"shortcut": "CommandOrControl+Shift+Space"}) is True
    subprocess.run(["xdotool", "keydown", "ctrl+shift+space"], check=True)
    subprocess.run(["sleep", "0.6"], check=True)
    subprocess.run(["xdotool", "keyup", "space"], check=True)
    subprocess.run(["xdotool", "keyup", "ctrl+shift"], check=True)
    got = app.wait_received("global-shortcut", 2)
    assert [e["state"] for e in got] == ["Pressed", "Released"], got
    assert got[0]["shortcut"] == "CommandOrControl+Shift+Space", got
    app.invoke("plugin:global-shortcut|unregister", {"shortcut": "CommandOrControl+Shift+Space"})


def test_notification_permission(app):
    app.switch_to("main")
    assert app.invoke("plugin:notification|is_permission_granted") is True


if __name__ == "__main__":
    main([test_clipboard_round_trip, test_history_file_in_scope, test_files_out_of_scope_refused,
          test_sign_in_record_store, test_hold_to_talk_shortcut, test_notification_permission])
