#!/usr/bin/env python3
"""Pointing at real applications of four toolkits, signed out (the tree tier alone): featherpad
(Qt 5), gnome-calculator (GTK 4), firefox-esr with a local page, mousepad (GTK 3). None of our
requests may bring an application down; Qt applications join once accessibility is switched on;
controls are located where they are on the screen, by the names a user would say, and pressed
through the accessibility route; controls the user cannot see are never pointed at.

Each application prints a FIGURES line: toolkit, elements read, walk time, controls found by
their own name, and whether a press worked."""

import json
import os
import shutil
import subprocess
import tempfile
import time

from merrowin_e2e import BridgeError, largest_window, main, visible_windows, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"  # the one with pyatspi
STATE = {}


class Program:
    """A real application with a home folder of its own, started for these tests."""

    def __init__(self, argv, env=None):
        self.home = tempfile.mkdtemp(prefix="merrowin-app-")
        environment = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                           XDG_DATA_HOME=os.path.join(self.home, "data"),
                           XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        environment.update(env or {})
        self.proc = subprocess.Popen(argv, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def tree(app, pid, depth=12):
    return app.invoke("desk_get_ui_elements_native", {"pid": pid, "max_depth": depth})


def laid_out(app, pid, title):
    """The nodes titled `title` that have a place on the screen; none while the app's tree cannot
    be read yet (a browser just on the accessibility bus can refuse its root for a while)."""
    try:
        return [n for n in titled(tree(app, pid), title) if n.get("position")]
    except BridgeError:
        return []


def on_bus(app, program, timeout=60):
    """Waits until the program's windows are read from the accessibility bus; returns the tree."""
    return wait_until(lambda: app.call("desk_get_ui_elements_native", {"pid": program.pid, "max_depth": 12}),
                      lambda r: "ok" in r and any(w.get("children") for w in r["ok"]),
                      "pid %d on the accessibility bus" % program.pid, timeout=timeout)["ok"]


def flat(nodes):
    out = []
    for node in nodes:
        out.append(node)
        out.extend(flat(node.get("children") or []))
    return out


def titled(nodes, title):
    return [n for n in flat(nodes) if n.get("title") == title]


def centre(node):
    return (node["position"]["x"] + node["size"]["width"] / 2, node["position"]["y"] + node["size"]["height"] / 2)


def window_geometry(pid):
    """(x, y, width, height) of the process's largest visible X window, its client area."""
    largest = largest_window(visible_windows(pid=pid))
    return largest and largest[1]


def window_id(pid):
    return str(largest_window(visible_windows(pid=pid))[0])


def within(point, frame, margin=0):
    x, y = point
    return frame[0] - margin <= x <= frame[0] + frame[2] + margin and frame[1] - margin <= y <= frame[1] + frame[3] + margin


def app_name(app, pid):
    return wait_until(lambda: [a["name"] for a in app.invoke("desk_list_apps") if a["pid"] == pid], bool,
                      "pid %d in the app list" % pid)[0]


def locate(app, name, query):
    app.page_value("pages.pointing.clearUiTreeCache()")
    return app.page_value("pages.pointing.locateElement(%s, %s)" % (json.dumps(query), json.dumps(name)))


def hit(app, x, y, pid=None):
    return app.invoke("desk_element_at_point", {"x": x, "y": y, "pid": pid})


def press(app, target, pid, title):
    """Presses what lies at the target through the accessibility route; returns the outcome."""
    return app.invoke("desk_press_at_point", {"x": target["x"], "y": target["y"], "pid": pid,
                                              "expected_title": title})


def norm(text):
    return "".join(c for c in (text or "").lower() if c.isalnum())


def found_by_name(app, program, name, query):
    """The query located inside the program's window, and the hit test there answers it."""
    target = locate(app, name, query)
    if not target:
        return False
    geometry = window_geometry(program.pid)
    if not geometry or not within((target["x"], target["y"]), geometry):
        return False
    element = hit(app, target["x"], target["y"], program.pid)
    return bool(element) and norm(query) in norm(element.get("title"))


def reference(pid):
    out = subprocess.run([DEBIAN_PYTHON, os.path.join(HERE, "atspi_reference.py"), str(pid)], capture_output=True,
                         text=True, timeout=120)
    return json.loads(out.stdout)


def figures(app, program, name, queries, pressed):
    started = time.time()
    nodes = flat(tree(app, program.pid))
    walk_ms = (time.time() - started) * 1000
    found = [q for q in queries if found_by_name(app, program, name, q)]
    line = "FIGURES %s elements=%d walk_ms=%.0f found=%d/%d (%s) press=%s" % (
        name, len(nodes), walk_ms, len(found), len(queries), ", ".join(found), "yes" if pressed else "no")
    print(line, flush=True)
    return found


def session_status(name):
    out = subprocess.run(["gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                          "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", name],
                         capture_output=True, text=True).stdout
    return "true" in out


# ----- Qt 5 -----
def featherpad(env=None):
    return Program(["featherpad", "--standalone"], env)


def test_qt_apps_join_once_accessibility_is_on(app):
    app.switch_to("main")
    before = featherpad()
    STATE["qt_before"] = before
    time.sleep(2)
    assert app.page_value('pages.capture.requestPermission("accessibility")') == "granted"
    # Qt reads the screen-reader switch when it starts.
    assert session_status("IsEnabled") and session_status("ScreenReaderEnabled")
    after = featherpad()
    STATE["qt"] = after
    windows = on_bus(app, after, timeout=30)
    assert windows, windows
    # The one started before stays out until it is restarted (unless it read the switch late):
    # asking for it does it no harm.
    app.call("desk_enable_ax", {"pid": before.pid})
    app.call("desk_get_ui_elements_native", {"pid": before.pid, "max_depth": 12})
    assert before.alive() and after.alive()


def test_qt_app_survives_every_request(app):
    app.switch_to("main")
    qt = STATE["qt"]
    other = Program(["mousepad"])
    STATE["mousepad"] = other
    on_bus(app, other)
    name = app_name(app, qt.pid)
    geometry = window_geometry(qt.pid)
    point = {"x": geometry[0] + geometry[2] / 2, "y": geometry[1] + geometry[3] / 2}
    requests = [
        ("desk_get_ui_elements_native", {"pid": qt.pid, "max_depth": 12}),
        ("desk_get_ui_elements_native", {"pid": other.pid, "max_depth": 12}),
        ("desk_element_at_point", dict(point, pid=qt.pid)),
        ("desk_element_at_point", dict(point, pid=None)),
        ("desk_press_at_point", dict(point, pid=qt.pid, expected_title="no such control")),
        ("desk_enable_ax", {"pid": qt.pid}),
        ("desk_enable_ax", {"pid": other.pid}),
        ("desk_wait_for", {"condition": "element", "value": "no such control", "app_name": name, "timeout_ms": 300}),
    ]
    for command, args in requests:
        app.call(command, args)
        assert qt.alive(), "featherpad ended after %s %s" % (command, args)
    assert locate(app, app_name(app, other.pid), "File") is not None
    assert qt.alive()
    # The tree agrees with libatspi's own reading: as many elements, the same frames.
    ours = flat(tree(app, qt.pid, 20))
    theirs = reference(qt.pid)
    assert theirs["toolkit"].startswith("Qt 5"), theirs["toolkit"]
    assert abs(len(ours) - theirs["nodes"]) <= theirs["nodes"] * 0.1, (len(ours), theirs["nodes"])
    frames = {}
    for element in theirs["elements"]:
        if element["name"] and element["frame"]:
            frames.setdefault(element["name"], set()).add(tuple(element["frame"]))
    named = [n for n in ours if n.get("title") in frames and n.get("position") and n.get("size")]
    assert len(named) > 10, named
    for node in named:
        frame = (node["position"]["x"], node["position"]["y"], node["size"]["width"], node["size"]["height"])
        assert tuple(int(v) for v in frame) in frames[node["title"]], (node, frames[node["title"]])
    assert qt.alive()


# ----- GTK 4 -----
def test_gtk4_controls_are_found_where_they_are(app):
    app.switch_to("main")
    calculator = Program(["gnome-calculator"])
    STATE["calculator"] = calculator
    on_bus(app, calculator)
    name = app_name(app, calculator.pid)
    wid = window_id(calculator.pid)
    for x, y in ((700, 150), (200, 420)):
        subprocess.run(["xdotool", "windowmove", "--sync", wid, str(x), str(y)], check=True)
        geometry = wait_until(lambda: window_geometry(calculator.pid), lambda g: abs(g[0] - x) < 40 and abs(g[1] - y) < 60,
                              "calculator moved")
        for digit in ("7", "3"):
            target = locate(app, name, digit)
            assert target and target["source"] == "ax", (target, titled(tree(app, calculator.pid), digit))
            assert within((target["x"], target["y"]), geometry), (digit, target, geometry)
            element = hit(app, target["x"], target["y"], calculator.pid)
            assert element and element["title"] == digit and element["interactive"], (digit, element)
            element = hit(app, target["x"], target["y"])
            assert element and element["title"] == digit, (digit, element)


def test_gtk4_titles_are_what_a_user_says(app):
    app.switch_to("main")
    calculator = STATE["calculator"]
    nodes = flat(tree(app, calculator.pid))
    titles = [n.get("title") or "" for n in nodes]
    assert not [t for t in titles if t.startswith(("Gtk", "Adw"))], titles
    assert "7" in titles and "=" in titles and "7 7" not in titles and "= =" not in titles, titles
    for spoken in ("Pi [Ctrl+P]", "Square [Ctrl+2]", "Clear Display [Escape]"):
        assert spoken in titles, (spoken, titles)
    name = app_name(app, calculator.pid)
    target = locate(app, name, "Clear Display")
    assert target and target["label"] == "Clear Display [Escape]", target
    outcome = press(app, locate(app, name, "7"), calculator.pid, "7")
    assert outcome["pressed"], outcome
    display = wait_until(lambda: [n.get("value") for n in flat(tree(app, calculator.pid)) if n.get("value")],
                         lambda values: any("7" in v for v in values), "the calculator shows 7")
    STATE["calculator_pressed"] = bool(display)
    found = figures(app, calculator, name, ["7", "Pi", "Square", "Clear Display", "Undo"], True)
    assert len(found) >= 4, found


# ----- Firefox -----
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Pointing page</title>
<style>body { font: 16px sans-serif } li { margin: 6px 0 }</style></head>
<body>
<button id="subscribe" onclick="document.title = 'Thanks'; document.getElementById('item-150').scrollIntoView()">Subscribe</button>
<ul>%s</ul>
</body></html>
"""


def firefox_profile(folder):
    profile = os.path.join(folder, "profile")
    os.makedirs(profile)
    prefs = {
        "browser.shell.checkDefaultBrowser": False, "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
        "browser.aboutwelcome.enabled": False, "app.update.auto": False, "browser.sessionstore.resume_from_crash": False,
        "network.proxy.type": 0, "browser.tabs.warnOnClose": False, "extensions.autoDisableScopes": 15,
        "browser.newtabpage.enabled": False, "toolkit.startup.max_resumed_crashes": -1,
    }
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in prefs.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
    return profile


def test_browser_button_is_pressed_through_accessibility(app):
    app.switch_to("main")
    folder = tempfile.mkdtemp(prefix="merrowin-page-")
    STATE["page_folder"] = folder
    page = os.path.join(folder, "page.html")
    with open(page, "w") as f:
        f.write(PAGE % "".join('<li><button id="item-%d">Item %d</button></li>' % (i, i) for i in range(1, 301)))
    firefox = Program(["firefox-esr", "--no-remote", "--new-instance", "--profile", firefox_profile(folder),
                       "file://" + page], {"MOZ_ENABLE_WAYLAND": "0", "MOZ_CRASHREPORTER_DISABLE": "1"})
    STATE["firefox"] = firefox
    on_bus(app, firefox, 90)
    wait_until(lambda: laid_out(app, firefox.pid, "Subscribe"), bool, "the page laid out in the tree", timeout=60)
    name = app_name(app, firefox.pid)
    target = locate(app, name, "Subscribe")
    assert target and within((target["x"], target["y"]), window_geometry(firefox.pid)), target
    outcome = press(app, target, firefox.pid, "Subscribe")
    assert outcome["pressed"], outcome
    assert outcome["element"]["title"] == "Subscribe", outcome
    wait_until(lambda: subprocess.run(["xdotool", "search", "--name", "^Thanks"], capture_output=True,
                                      text=True).stdout.strip(), bool, "the page saw the press")
    STATE["firefox_found"] = (name, ["Item 150", "Item 152", "Item 155", "Item 158", "Item 160"])


def test_controls_out_of_view_are_not_pointed_at(app):
    app.switch_to("main")
    firefox = STATE["firefox"]
    name = app_name(app, firefox.pid)
    # The press scrolled the page down to item 150: everything above it is out of view.
    geometry = window_geometry(firefox.pid)
    wait_until(lambda: laid_out(app, firefox.pid, "Item 150"), bool, "item 150 on screen", timeout=20)
    nodes = flat(tree(app, firefox.pid))
    framed = [n for n in nodes if n.get("position") and n.get("size") and n["size"]["width"] > 0]
    assert framed
    for node in framed:
        assert within(centre(node), geometry, 1), (node["role"], node.get("title"), centre(node), geometry)
    assert not [n for n in titled(nodes, "Item 1") if n.get("position")], titled(nodes, "Item 1")
    assert not [n for n in titled(nodes, "Subscribe") if n.get("position")]
    target = locate(app, name, "Item 150")
    assert target and within((target["x"], target["y"]), geometry), target
    element = hit(app, target["x"], target["y"], firefox.pid)
    assert element and element["title"] == "Item 150", element
    # A control scrolled away gives no target at all (the vision tier would decide).
    far = locate(app, name, "Item 2")
    assert far is None or within((far["x"], far["y"]), geometry), far
    # The menu bar is hidden: its items are not pointed at.
    assert not [n for n in titled(nodes, "File") if n.get("position")], titled(nodes, "File")
    name, queries = STATE["firefox_found"]
    found = figures(app, firefox, name, queries, True)
    assert len(found) >= 4, found


# ----- GTK 3 -----
def test_gtk3_controls_are_found_and_pressed(app):
    app.switch_to("main")
    mousepad = STATE["mousepad"]
    name = app_name(app, mousepad.pid)
    target = locate(app, name, "File")
    assert target and within((target["x"], target["y"]), window_geometry(mousepad.pid)), target
    outcome = press(app, target, mousepad.pid, "File")
    assert outcome["pressed"], outcome
    wait_until(lambda: [n for n in flat(tree(app, mousepad.pid)) if n["role"] == "AXMenuItem" and n.get("position")],
               bool, "the File menu open")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    found = figures(app, mousepad, name, ["File", "Edit", "Search", "View", "Help"], True)
    assert len(found) == 5, found


def test_qt_figures(app):
    app.switch_to("main")
    qt = STATE["qt"]
    name = app_name(app, qt.pid)
    tabs = lambda: [n for n in flat(tree(app, qt.pid)) if n["role"] == "AXTab"]
    before = len(tabs())
    target = locate(app, name, "New")
    outcome = press(app, target, qt.pid, "New")
    assert outcome["pressed"], outcome
    wait_until(tabs, lambda t: len(t) == before + 1, "a new tab")
    found = figures(app, qt, name, ["New", "Open", "Find", "Replace", "Side-Pane"], True)
    assert len(found) >= 4, found
    assert qt.alive()


def test_programs_end(app):
    for key in ("qt_before", "qt", "mousepad", "calculator", "firefox"):
        if key in STATE:
            STATE[key].stop()
    shutil.rmtree(STATE.get("page_folder", ""), ignore_errors=True)


if __name__ == "__main__":
    main([
        test_qt_apps_join_once_accessibility_is_on,
        test_qt_app_survives_every_request,
        test_gtk4_controls_are_found_where_they_are,
        test_gtk4_titles_are_what_a_user_says,
        test_browser_button_is_pressed_through_accessibility,
        test_controls_out_of_view_are_not_pointed_at,
        test_gtk3_controls_are_found_and_pressed,
        test_qt_figures,
        test_programs_end,
    ])
