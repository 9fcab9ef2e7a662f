#!/usr/bin/env python3
"""The companion windows end to end on two XRandR monitors of one X screen: one overlay per
monitor, clicks passing through an overlay to the window below, the buddy's pixels on an X
capture of the screen (with and without a compositing manager), the edge handle snapping to an
edge after a drag, and the transcript card streaming an answer whose web links open through the
link opener while a "javascript:" link stays text."""

import json
import os
import shutil
import subprocess
import tempfile
import time

# The link opener asks the desktop for the web browser: a recording script stands in. The
# folders go on the XDG search paths, which the app's private XDG folders leave alone.
_BROWSER_ROOT = os.environ.get("MERROWIN_COMPANION_BROWSER") or tempfile.mkdtemp(prefix="merrowin-companion-")
os.environ["MERROWIN_COMPANION_BROWSER"] = _BROWSER_ROOT
OPENED = os.path.join(_BROWSER_ROOT, "opened-links")


def _install_fake_browser():
    browser = os.path.join(_BROWSER_ROOT, "fake-browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % OPENED)
    os.chmod(browser, 0o755)
    apps = os.path.join(_BROWSER_ROOT, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "merrowin-fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % browser)
    config = os.path.join(_BROWSER_ROOT, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=merrowin-fake-browser.desktop\n"
                "x-scheme-handler/https=merrowin-fake-browser.desktop\n")
    data_dirs = os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
    if not data_dirs.startswith(os.path.join(_BROWSER_ROOT, "data")):
        os.environ["XDG_DATA_DIRS"] = os.path.join(_BROWSER_ROOT, "data") + ":" + data_dirs
        os.environ["XDG_CONFIG_DIRS"] = config + ":" + os.environ.get("XDG_CONFIG_DIRS", "/etc/xdg")


_install_fake_browser()

from merrowin_e2e import FixtureProcess, main, two_monitors, wait_until  # noqa: E402  (after the environment above is set)

ACCENT = (212, 255, 0)
LEFT = {"x": 0, "y": 0, "width": 960, "height": 1080}
RIGHT = {"x": 960, "y": 0, "width": 960, "height": 1080}
STATE = {}


def scale(app):
    """Window server pixels per point: the app runs with GTK at scale 1 and again at 2."""
    return int(app.env.get("GDK_SCALE", "1"))


def emit(app, event, payload):
    app.page_value("pages.emitAppEvent(%s, %s)" % (json.dumps(event), json.dumps(payload)))


def overlay_state(app, label):
    app.switch_to(label)
    return app.page_value("Promise.resolve(pages.buddy.overlayState())")


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def capture(x, y, w, h):
    """Pixels of a screen area from an X capture of the root window: list of rows of (r, g, b)."""
    out = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return [[tuple(out[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]


def accent_pixels(pixels):
    """Pixels of the buddy's accent (yellow-green), whatever they were blended with."""
    return sum(1 for row in pixels for (r, g, b) in row if g > 170 and r > 120 and b < 90 and g > r)


class InputFixture(FixtureProcess):
    """A plain GTK window that reports every press it receives."""

    def __init__(self, app, title, x, y):
        path = os.path.join(os.path.dirname(app.binary), "tests", "input", "input_fixture")
        super().__init__([path, "--title", title, "--x", str(x), "--y", str(y)])
        self.frame = {k: int(self.ready[k]) for k in ("x", "y", "width", "height")}

    def presses(self):
        return [l for l in self.lines if l.startswith("press ")]


def test_one_overlay_per_monitor(app):
    two_monitors()
    app.switch_to("main")
    displays = wait_until(lambda: app.page_value("pages.windowsManager.listDisplays()"),
                          lambda d: d and len(d) == 2, "two displays")
    assert sorted((d["x"], d["width"]) for d in displays) == [(0, 960), (960, 960)], displays
    assert app.page_value("pages.windowsManager.overlaysExist()") is False
    assert app.page_value("pages.windowsManager.toggleOverlays()") is True
    frames = {}
    for label in ("overlay", "overlay-1"):
        state = wait_until(lambda: overlay_state(app, label), lambda s: s and s["size"]["width"] > 0,
                           "%s page" % label)
        frames[label] = {"x": state["origin"]["x"], "y": state["origin"]["y"],
                         "width": state["size"]["width"], "height": state["size"]["height"]}
        # Nothing has been drawn yet: the frame loop has settled and stopped.
        wait_until(lambda: overlay_state(app, label), lambda s: not s["animating"], "%s at rest" % label)
    # An overlay's page knows its frame in points.
    points = [{k: v / scale(app) for k, v in frame.items()} for frame in (LEFT, RIGHT)]
    assert sorted(frames.values(), key=lambda f: f["x"]) == points, frames
    app.switch_to("main")
    assert app.call("plugin:window|exists", {"label": "overlay-2"}) == {"ok": False}
    # The overlays never took the focus.
    active = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True,
                            text=True).stdout.strip()
    assert active != "Merrowin Buddy", active


def test_click_passes_through_the_overlay(app):
    fixture = InputFixture(app, "Companion fixture", 1200, 300)
    STATE["fixture"] = fixture
    f = fixture.frame
    target = (f["x"] + f["width"] // 2, f["y"] + f["height"] // 2)
    app.switch_to("main")
    # The buddy sits right under the pointer when the click comes.
    emit(app, "merrowin:point", {"x": target[0], "y": target[1], "label": "Here", "hold": True})
    wait_until(lambda: overlay_state(app, "overlay-1"), lambda s: s["flightPhase"] == "dwelling",
               "buddy at the target", timeout=6)
    xdotool("mousemove", target[0], target[1])
    time.sleep(0.2)
    xdotool("click", "1")
    press = wait_until(fixture.presses, bool, "the fixture saw the click")
    assert "button=1" in press[0] and "x=%d" % target[0] in press[0], press
    app.switch_to("main")
    emit(app, "merrowin:point-release", {})


def test_buddy_pixels_on_the_screen(app):
    fixture = STATE["fixture"]
    f = fixture.frame
    point = (f["x"] + 120, f["y"] + 150)
    app.switch_to("main")
    emit(app, "merrowin:point-release", {})
    wait_until(lambda: overlay_state(app, "overlay-1"), lambda s: s["flightPhase"] == "follow",
               "buddy back beside the pointer", timeout=6)
    xdotool("mousemove", 100, 900)
    app.switch_to("main")
    before = accent_pixels(capture(point[0] - 45, point[1] - 45, 90, 90))
    emit(app, "merrowin:point", {"x": point[0], "y": point[1], "label": "Save", "hold": True})
    state = wait_until(lambda: overlay_state(app, "overlay-1"), lambda s: s["flightPhase"] == "dwelling",
                       "buddy at the point", timeout=6)
    assert state["display"] == {"x": point[0] / scale(app), "y": point[1] / scale(app)}, state
    # The ring around the point and the buddy itself, in the accent colour, on the real screen.
    after = wait_until(lambda: accent_pixels(capture(point[0] - 45, point[1] - 45, 90, 90)),
                       lambda n: n > before + 40, "accent pixels at the point")
    assert after > before + 40, (before, after)
    if state["composited"] is False:
        assert state["regionRects"] > 0, state
        # Far from the buddy the fixture window shows as it is: no black box over the display.
        pixel = capture(f["x"] + f["width"] - 30, f["y"] + f["height"] - 30, 1, 1)[0][0]
        assert min(pixel) > 150, pixel
    app.switch_to("main")
    emit(app, "merrowin:point-release", {})


def test_buddy_arrives_when_the_engine_gives_no_frames(app):
    # The engine gives a page it counts as hidden no animation frames; the flight must still end
    # where it was sent. Here the overlay's page asks for frames that never come.
    point = (1500, 420)
    app.switch_to("overlay-1")
    app.run("window.__heldFrames = window.requestAnimationFrame; window.requestAnimationFrame = () => 0;")
    try:
        app.switch_to("main")
        emit(app, "merrowin:point", {"x": point[0], "y": point[1], "label": "Here", "hold": True})
        state = wait_until(lambda: overlay_state(app, "overlay-1"), lambda s: s["flightPhase"] == "dwelling",
                           "buddy at the point without animation frames", timeout=8)
        assert state["display"] == {"x": point[0] / scale(app), "y": point[1] / scale(app)}, state
        assert state["overdueFrames"] > 0, state
    finally:
        app.switch_to("overlay-1")
        app.run("window.requestAnimationFrame = window.__heldFrames;")
        app.switch_to("main")
        emit(app, "merrowin:point-release", {})
    # Back at rest, nothing keeps waking the page.
    rest = wait_until(lambda: overlay_state(app, "overlay-1"), lambda s: not s["animating"], "buddy at rest",
                      timeout=8)
    time.sleep(1)
    assert overlay_state(app, "overlay-1")["overdueFrames"] == rest["overdueFrames"]


def test_buddy_with_a_compositor(app):
    # scripts/install-deps installs xcompmgr: without it the composited path would go untested.
    assert shutil.which("xcompmgr"), "xcompmgr is missing: run scripts/install-deps"
    app.switch_to("main")
    app.listen("compositor-changed")
    compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app.switch_to("main")
        got = wait_until(lambda: app.received("compositor-changed"), bool, "compositor noticed")
        assert got[-1] == {"composited": True}, got
        assert app.invoke("plugin:window|is_composited") is True
        wait_until(lambda: overlay_state(app, "overlay"), lambda s: s["composited"] is True,
                   "overlay follows the compositor")
        point = (400, 500)
        app.switch_to("main")
        emit(app, "merrowin:point", {"x": point[0], "y": point[1], "hold": True, "w": 120, "h": 40})
        wait_until(lambda: overlay_state(app, "overlay"), lambda s: s["flightPhase"] == "dwelling",
                   "buddy at the point", timeout=6)
        wait_until(lambda: accent_pixels(capture(point[0] - 80, point[1] - 40, 160, 80)),
                   lambda n: n > 40, "accent pixels with a compositor")
        app.switch_to("main")
        emit(app, "merrowin:point-release", {})
    finally:
        compositor.terminate()
        compositor.wait(5)
    app.switch_to("main")
    got = wait_until(lambda: app.received("compositor-changed"), lambda g: len(g) >= 2, "compositor gone")
    assert got[-1] == {"composited": False}, got


def test_overlays_follow_the_monitors(app):
    app.switch_to("main")
    subprocess.run(["xrandr", "--delmonitor", "RIGHT"], capture_output=True)
    try:
        # The main window may follow the monitors on its own as well; either way overlay-1 goes.
        app.page_value("pages.windowsManager.syncOverlaysWithDisplays()")
        app.switch_to("main")
        wait_until(lambda: app.call("plugin:window|exists", {"label": "overlay-1"}),
                   lambda r: r == {"ok": False}, "overlay of the removed monitor gone")
        assert app.call("plugin:window|exists", {"label": "overlay"}) == {"ok": True}
        assert app.page_value("pages.windowsManager.toggleOverlays()") is False
        assert app.call("plugin:window|exists", {"label": "overlay"}) == {"ok": False}
    finally:
        # Even after a failure: later tests, and later files on the same display, expect one
        # plain screen with no fixture window on it.
        subprocess.run(["xrandr", "--delmonitor", "LEFT"], capture_output=True)
        STATE.pop("fixture").stop()


def handle_state(app):
    app.switch_to("handle")
    return app.page_value("Promise.resolve(pages.handle.state())")


def test_handle_snaps_to_the_nearest_edge(app):
    app.switch_to("main")
    app.page_value('pages.windowsManager.showHandle("right", 0.5)')
    state = wait_until(lambda: handle_state(app), bool, "handle page")
    assert state["side"] == "right" and state["offset"] == 0.5, state
    app.switch_to("main")
    # The display in points, the handle's place in pixels.
    s = scale(app)
    width, height = 1920 // s, 1080 // s
    geometry = wait_until(lambda: app.invoke("plugin:window|outer_position", {"label": "handle"}),
                          lambda p: p["x"] == (width - 132 - 14) * s, "handle at the right edge")
    assert geometry == {"x": (width - 132 - 14) * s, "y": (height // 2 - 88) * s}, geometry
    # Press on the orb and at once move past the drag threshold (well inside the 180 ms after
    # which a press starts a recording), wait for the drag, carry it to the top, let go.
    start = (geometry["x"] + 66 * s, geometry["y"] + 62 * s)
    xdotool("mousemove", *start)
    time.sleep(0.2)
    # The window manager takes the first press on a window to focus it and replays it; moves
    # made before the replay never reach the page, hence the short pause.
    xdotool("mousedown", "1")
    time.sleep(0.06)
    xdotool("mousemove", start[0] - 6 * s, start[1] - 6 * s, "mousemove", start[0] - 12 * s, start[1] - 12 * s)
    wait_until(lambda: handle_state(app), lambda s: s["dragging"], "drag under way", timeout=3)
    for x, y in ((1500, 300), (1100, 120), (900, 90)):
        xdotool("mousemove", x, y)
        time.sleep(0.05)
    xdotool("mouseup", "1")
    state = wait_until(lambda: handle_state(app), lambda s: s["side"] == "top", "handle snapped to the top")
    app.switch_to("main")
    # The side is adopted first, then the window placed, then the settings stored.
    stored = wait_until(lambda: app.run("return JSON.parse(localStorage.getItem('ravo-merrowin-settings') || '{}');"),
                        lambda s: s.get("edgeSide") == "top", "stored edge")
    assert abs(stored["edgeOffset"] - state["offset"]) < 1e-9, (stored, state)
    position = wait_until(lambda: app.invoke("plugin:window|outer_position", {"label": "handle"}),
                          lambda p: p["y"] == 14 * s, "handle on the top edge")
    expected_x = max(14, min(width - 132 - 14, round(state["offset"] * width - 66))) * s
    assert position["x"] == expected_x, (position, state)
    app.switch_to("main")
    app.page_value("pages.windowsManager.closeHandle()")


CARD_TEXT = ("Here is **the answer**.\n- see [the docs](https://example.org/docs)\n"
             "- not [this one](javascript:alert(1)) nor [that](file:///etc/passwd)")


def card_dom(app):
    app.switch_to("card")
    return app.run("""
        const card = document.querySelector("[data-window-role=card]");
        const lines = [...document.querySelectorAll(".mw-card-line")];
        return {
          lines: lines.map((l) => ({ role: l.dataset.role, partial: l.dataset.partial,
                                     text: l.querySelector(".mw-card-text").textContent })),
          // The address a link shows on hover: its title until the pointer first comes over it.
          links: [...document.querySelectorAll(".mw-card-link")].map((b) => [b.textContent, b.dataset.tip || b.title]),
          anchors: card.querySelectorAll("a, script, iframe, [onerror], [href]").length,
          bold: [...document.querySelectorAll(".mw-card-text strong")].map((b) => b.textContent),
          sources: [...document.querySelectorAll(".mw-card-source")].map((b) => b.textContent),
          session: card && card.dataset.session,
        };""")


def test_card_streams_an_answer_and_opens_web_links_only(app):
    app.switch_to("main")
    app.page_value("pages.windowsManager.ensureCard()")
    wait_until(lambda: app.call("plugin:window|exists", {"label": "card"}), lambda r: r == {"ok": True}, "card")
    card_dom_ready = wait_until(lambda: card_dom(app), lambda d: d["session"] == "ended", "card page")
    assert card_dom_ready["lines"] == [], card_dom_ready
    app.switch_to("main")
    emit(app, "merrowin:card-state", {"session": "turn"})
    emit(app, "merrowin:card-text", {"role": "user", "text": "Where are the docs?"})
    for end in (12, 40, len(CARD_TEXT)):
        emit(app, "merrowin:card-text", {"role": "assistant", "text": CARD_TEXT[:end], "partial": True})
    emit(app, "merrowin:card-text", {"role": "assistant", "text": CARD_TEXT, "partial": False})
    emit(app, "merrowin:card-sources", {"sources": [
        {"title": "Docs", "url": "https://example.org/docs", "domain": "example.org", "snippet": ""}]})
    dom = wait_until(lambda: card_dom(app), lambda d: len(d["lines"]) == 2 and d["sources"], "streamed answer")
    assert [l["role"] for l in dom["lines"]] == ["user", "assistant"], dom
    assert dom["lines"][1]["partial"] == "false", dom
    assert dom["bold"] == ["the answer"], dom
    assert dom["links"] == [["the docs", "https://example.org/docs"]], dom
    assert "[this one](javascript:alert(1))" in dom["lines"][1]["text"], dom
    assert "[that](file:///etc/passwd)" in dom["lines"][1]["text"], dom
    assert dom["anchors"] == 0, dom
    app.switch_to("card")
    assert app.run("return document.documentElement.innerHTML.includes('href=\"javascript');") is False
    before = open(OPENED).read().splitlines() if os.path.exists(OPENED) else []
    app.run("document.querySelector('.mw-card-link').click();")
    opened = wait_until(lambda: open(OPENED).read().splitlines() if os.path.exists(OPENED) else [],
                        lambda l: len(l) > len(before), "the opener got the link")
    assert opened[-1] == "https://example.org/docs", opened
    # The card is a visible window while the turn runs and hides 6 s after it ended.
    app.switch_to("main")
    assert app.invoke("plugin:window|is_visible", {"label": "card"}) is True
    emit(app, "merrowin:card-state", {"session": "ended"})
    wait_until(lambda: app.invoke("plugin:window|is_visible", {"label": "card"}), lambda v: v is False,
               "card hidden after the end", timeout=9)


if __name__ == "__main__":
    try:
        main([
            test_one_overlay_per_monitor,
            test_click_passes_through_the_overlay,
            test_buddy_pixels_on_the_screen,
            test_buddy_arrives_when_the_engine_gives_no_frames,
            test_buddy_with_a_compositor,
            test_overlays_follow_the_monitors,
            test_handle_snaps_to_the_nearest_edge,
            test_card_streams_an_answer_and_opens_web_links_only,
        ], scales=(1, 2))
    finally:
        if os.environ.get("MERROWIN_IN_DESKTOP_SESSION") == "1" and not os.environ.get("MERROWIN_E2E_KEEP"):
            shutil.rmtree(_BROWSER_ROOT, ignore_errors=True)
