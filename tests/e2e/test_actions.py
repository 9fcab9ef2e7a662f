#!/usr/bin/env python3
"""The action runner in the real app: a plan opens a desktop entry this test installs, focuses
the fixture window, pastes Unicode text into its entry (the clipboard is given back afterwards)
and clicks its button; a hold stopped half way leaves the mouse button up; text typed into a
terminal emulator is pasted with the terminal's own key, also from an empty clipboard."""
import functools
import json
import os
import subprocess
import tempfile
import time

import merrowin_e2e
from merrowin_e2e import main, visible_windows

APP_NAME = "Action Fixture"
# The fixture needs the distribution's GTK bindings, which only its own Python has.
SYSTEM_PYTHON = "/usr/bin/python3"
TYPED = "Grüße, 世界 — ✓ naïve"

# A small GTK window: an entry, an "Apply" button that reports the entry's text, and a "Record"
# button that reports presses and releases. Each report is one JSON line.
FIXTURE = r'''
import json, sys, time
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("action-fixture")
report = open(sys.argv[1], "a", buffering=1)
def say(kind, **fields):
    report.write(json.dumps({"kind": kind, "at": time.monotonic(), **fields}) + "\n")

window = Gtk.Window(title="Action Fixture")
window.set_default_size(420, 200)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12, margin=16)
entry = Gtk.Entry()
entry.get_accessible().set_name("Message")
apply = Gtk.Button(label="Apply")
apply.connect("clicked", lambda *_: say("applied", text=entry.get_text()))
record = Gtk.Button(label="Record")
record.connect("button-press-event", lambda *_: say("pressed") or False)
record.connect("button-release-event", lambda *_: say("released") or False)
for widget in (entry, apply, record):
    box.pack_start(widget, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
say("ready")
Gtk.main()
'''

state = {}
wait_until = functools.partial(merrowin_e2e.wait_until, timeout=15)


def reports():
    try:
        with open(state["report"]) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def kinds():
    return [r["kind"] for r in reports()]


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          text=True, timeout=5).stdout


def set_clipboard(text):
    # xclip stays behind as the clipboard's owner until someone else takes it.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, text=True, check=True,
                   timeout=5)


def install_fixture(app):
    folder = tempfile.mkdtemp(prefix="merrowin-actions-")
    script = os.path.join(folder, "fixture.py")
    with open(script, "w") as f:
        f.write(FIXTURE)
    state["report"] = os.path.join(folder, "report.jsonl")
    applications = os.path.join(app.tmp, "xdg_data_home", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "merrowin-action-fixture.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s %s %s\n"
                "StartupWMClass=action-fixture\nTerminal=false\n"
                % (APP_NAME, SYSTEM_PYTHON, script, state["report"]))


def test_plan_opens_types_by_paste_and_clicks(app):
    app.switch_to("main")
    # Pointer steps need the session's accessibility on; the app turns it on itself.
    app.invoke("desk_request_accessibility_permission")
    install_fixture(app)
    set_clipboard("A")
    assert clipboard() == "A"
    steps = "[OPEN:%s] [FOCUS:%s] [TYPE:%s] [CLICK:Apply]" % (APP_NAME, APP_NAME, TYPED)
    # The new desktop entry reaches the app's catalogue through a file monitor: the first open may
    # come too early, so the plan is repeated until the fixture has started.
    outcome = None
    deadline = time.time() + 20
    while time.time() < deadline and "ready" not in kinds():
        outcome = app.page_call("pages.actions.runActionPlan(pages.actions.parseActionTags(%s), "
                                "{ appName: %s })" % (json.dumps(steps), json.dumps(APP_NAME)), timeout=60)
        if "ready" not in kinds():
            time.sleep(0.5)
    assert "ready" in kinds(), outcome
    assert outcome == {"ok": {"ran": 4, "total": 4, "ok": True}}, outcome
    applied = [r for r in reports() if r["kind"] == "applied"]
    assert [r["text"] for r in applied] == [TYPED], reports()
    # Given back 150 ms after the paste: by now it holds the old text again.
    wait_until(clipboard, lambda text: text == "A", "clipboard after the paste", timeout=5)
    spoken = app.page_call("pages.actions.outcomeText({ ran: 4, total: 4, ok: true })")
    assert spoken == {"ok": "Done."}, spoken


def test_stopped_hold_releases_the_button(app):
    app.switch_to("main")
    before = len(reports())
    app.run("""const pages = window.__MERROWIN_PAGES__;
               window.__holdOutcome = null;
               pages.actions.runActionPlan(pages.actions.parseActionTags("[HOLD:Record|10] [CLICK:Apply]"),
                                           { appName: %s })
                 .then((o) => { window.__holdOutcome = o; }, (e) => { window.__holdOutcome = String(e); });"""
            % json.dumps(APP_NAME))
    wait_until(lambda: kinds()[before:], lambda k: "pressed" in k, "button pressed")
    time.sleep(0.5)
    stopped = time.monotonic()
    app.run("window.__MERROWIN_PAGES__.actions.cancelActions();")
    released = wait_until(lambda: [r for r in reports()[before:] if r["kind"] == "released"], bool,
                          "button released", timeout=5)
    assert released[0]["at"] - stopped < 1.0, (released, stopped)
    outcome = wait_until(lambda: app.run("return window.__holdOutcome;"), bool, "hold outcome")
    assert outcome == {"ran": 1, "total": 2, "ok": True}, outcome
    assert "applied" not in kinds()[before:], reports()


def test_risky_plan_waits_for_confirmation(app):
    app.switch_to("main")
    before = len(reports())
    outcome = app.page_call("pages.actions.runActionPlan(pages.actions.parseActionTags("
                            "'[CLICK:Apply] [QUIT:%s]'), { appName: %s })" % (APP_NAME, json.dumps(APP_NAME)),
                            timeout=60)
    assert outcome["ok"]["ran"] == 0 and outcome["ok"]["ok"] is False, outcome
    time.sleep(0.5)
    assert kinds()[before:] == [], reports()
    outcome = app.page_call("pages.actions.runActionPlan(pages.actions.parseActionTags("
                            "'[QUIT:%s]'), { appName: %s, approved: true })" % (APP_NAME, json.dumps(APP_NAME)),
                            timeout=60)
    assert outcome == {"ok": {"ran": 1, "total": 1, "ok": True}}, outcome


def clipboard_is_empty():
    # xclip fails when no program owns the clipboard.
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          timeout=5).returncode != 0


def empty_clipboard(app):
    """Leaves the clipboard with no owner: the app takes it over and lets it go again."""
    app.invoke("plugin:clipboard|write_text", {"text": "taken over"})
    wait_until(clipboard, lambda text: text == "taken over", "the app owning the clipboard", timeout=5)
    app.invoke("plugin:clipboard|clear")
    wait_until(clipboard_is_empty, bool, "an empty clipboard", timeout=5)


def test_paste_into_a_terminal(app):
    """A terminal pastes with Ctrl+Shift+V (its Ctrl+V inserts the next key as it is); an empty
    clipboard is pasted through too, and is empty again afterwards."""
    app.switch_to("main")
    app.invoke("desk_request_accessibility_permission")
    folder = tempfile.mkdtemp(prefix="merrowin-terminal-")
    received = os.path.join(folder, "received")
    # The shell in the terminal writes every line it reads to a file.
    terminal = subprocess.Popen(
        ["xfce4-terminal", "--disable-server", "--title", "Paste Terminal", "--geometry", "80x10+40+40",
         "-x", "sh", "-c", 'while IFS= read -r line; do printf "%s\\n" "$line" >> "$0"; done', received],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: visible_windows("^Paste Terminal$"), bool, "the terminal's window")
        cases = [("the user's text", lambda: set_clipboard("A"), "echo Grüße ✓ one",
                  lambda: clipboard() == "A"),
                 ("an empty clipboard", lambda: empty_clipboard(app), "echo two",
                  clipboard_is_empty)]
        lines = []
        for what, prepare, text, restored in cases:
            prepare()
            steps = "[FOCUS:xfce4-terminal] [TYPE:%s] [KEY:return]" % text
            outcome = app.page_call("pages.actions.runActionPlan(pages.actions.parseActionTags(%s), "
                                    "{ appName: 'xfce4-terminal' })" % json.dumps(steps), timeout=60)
            assert outcome == {"ok": {"ran": 3, "total": 3, "ok": True}}, (what, outcome)
            lines.append(text)
            wait_until(lambda: open(received).read().splitlines() if os.path.exists(received) else [],
                       lambda got: got == lines, "%s pasted into the terminal" % what)
            wait_until(restored, bool, "the clipboard after pasting %s" % what, timeout=5)
    finally:
        terminal.kill()
        terminal.wait()


if __name__ == "__main__":
    main([test_plan_opens_types_by_paste_and_clicks, test_stopped_hold_releases_the_button,
          test_risky_plan_waits_for_confirmation, test_paste_into_a_terminal])
