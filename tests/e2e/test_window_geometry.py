#!/usr/bin/env python3
"""Where the companion windows land and how big they are, read from the window server, with GTK
at scale 1 and at scale 2 (GDK_SCALE) on two XRandR monitors side by side: one overlay exactly
over each monitor, the edge handle 132 x 176 points on its edge (placed by the main window and by
its own page), the transcript card 340 x 320 points, and a main window re-created by a tap on the
handle with the configured size and minimum size."""

import json
import subprocess
import time

from merrowin_e2e import (main, remove_monitors, two_monitors, wait_until, x11_geometry, x11_property,
                          x11_windows_named)

# Physical pixels of the two monitors on the 1920 x 1080 test screen.
MONITORS = [(0, 0, 960, 1080), (960, 0, 960, 1080)]
HANDLE = (132, 176)
CARD = (340, 320)
MARGIN = 14


def scale_of(app):
    app.switch_to("main")
    return app.invoke("plugin:window|scale_factor")


def windows_titled(title, accept=lambda wid: True):
    """Mapped windows with this title that `accept` takes."""
    return [w for w in x11_windows_named(title) if accept(w) and "IsViewable" in map_state(w)]


def map_state(wid):
    return subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout


def is_handle(wid):
    # Of the windows titled "Merrowin", the handle is the one kept off the taskbar.
    return "_NET_WM_STATE_SKIP_TASKBAR" in x11_property(wid, "_NET_WM_STATE")


def handle_geometry():
    found = windows_titled("Merrowin", is_handle)
    return x11_geometry(found[0]) if len(found) == 1 else None


def monitor_of(point):
    for m in MONITORS:
        if m[0] <= point[0] < m[0] + m[2] and m[1] <= point[1] < m[1] + m[3]:
            return m
    raise AssertionError("no monitor at %r" % (point,))


def expected_handle(monitor, side, offset, s):
    """The handle's frame in physical pixels: the placement rule in points, times the scale."""
    x, y, w, h = (v / s for v in monitor)
    hw, hh = HANDLE
    clamp = lambda v, lo, hi: max(lo, min(hi, v))
    if side in ("left", "right"):
        px = x + MARGIN if side == "left" else x + w - hw - MARGIN
        py = clamp(y + offset * h - hh / 2, y + MARGIN, y + h - hh - MARGIN)
    else:
        py = y + MARGIN if side == "top" else y + h - hh - MARGIN
        px = clamp(x + offset * w - hw / 2, x + MARGIN, x + w - hw - MARGIN)
    return (round(px) * s, round(py) * s, hw * s, hh * s)


def test_overlays_cover_each_monitor(app):
    two_monitors()
    app.switch_to("main")
    wait_until(lambda: app.invoke("plugin:window|available_monitors"), lambda m: len(m) == 2,
               "the shell sees two monitors")
    if app.page_value("pages.windowsManager.overlaysExist()"):
        app.page_value("pages.windowsManager.closeOverlays()")
    assert app.page_value("pages.windowsManager.toggleOverlays()") is True
    frames = wait_until(lambda: sorted(x11_geometry(w) for w in windows_titled("Merrowin Buddy")),
                        lambda f: f == MONITORS, "one overlay exactly over each monitor")
    assert frames == MONITORS, frames
    # The buddy lands on a point given in the window server's pixels, drawn by the overlay of
    # the right monitor at that point less its origin, both in points.
    s = scale_of(app)
    point = (1400, 500)
    overlay_state = lambda: app.page_value("Promise.resolve(pages.buddy.overlayState())")
    app.switch_to("overlay-1")
    wait_until(lambda: app.page_call("pages.buddy.overlayState().size.width"), lambda r: r.get("ok", 0) > 0,
               "overlay page running")
    app.switch_to("main")
    app.page_value('pages.emitAppEvent("merrowin:point", %s)' % json.dumps(
        {"x": point[0], "y": point[1], "label": "Here", "hold": True}))
    app.switch_to("overlay-1")
    state = wait_until(overlay_state, lambda st: st["flightPhase"] == "dwelling", "buddy at the point", timeout=8)
    assert state["origin"] == {"x": 960 / s, "y": 0}, state
    assert state["display"] == {"x": point[0] / s, "y": point[1] / s}, state
    app.switch_to("main")
    app.page_value('pages.emitAppEvent("merrowin:point-release", {})')
    assert app.page_value("pages.windowsManager.toggleOverlays()") is False


def test_handle_is_its_size_on_its_edge(app):
    s = scale_of(app)
    main_monitor = app.invoke("plugin:window|current_monitor")
    monitor = (main_monitor["position"]["x"], main_monitor["position"]["y"],
               main_monitor["size"]["width"], main_monitor["size"]["height"])
    assert monitor in MONITORS, main_monitor
    for side, offset in (("right", 0.5), ("bottom", 1.0), ("top", 0.0)):
        app.switch_to("main")
        app.page_value("pages.windowsManager.showHandle(%s, %s)" % (json.dumps(side), offset))
        want = expected_handle(monitor, side, offset, s)
        got = wait_until(handle_geometry, lambda g: g == want, "handle on the %s edge" % side)
        # Never past the edge of its display.
        assert got[1] + got[3] <= monitor[1] + monitor[3] - MARGIN * s, got


def test_handle_places_itself(app):
    s = scale_of(app)
    app.switch_to("main")
    app.page_value('pages.windowsManager.showHandle("right", 0.5)')
    start = wait_until(handle_geometry, bool, "handle shown")
    monitor = monitor_of((start[0] + start[2] // 2, start[1] + start[3] // 2))
    app.switch_to("handle")
    wait_until(lambda: app.page_call("typeof pages.windowsManager.placeHandle"), lambda r: r.get("ok") == "function",
               "handle page hooks")
    app.page_value('pages.windowsManager.placeHandle("left", 0.25)')
    want = expected_handle(monitor, "left", 0.25, s)
    wait_until(handle_geometry, lambda g: g == want, "handle moved to the left edge by its page")
    assert app.page_value("pages.windowsManager.nearestHandleEdge()") == {"side": "left", "offset": 0.25}


def test_card_is_its_size(app):
    s = scale_of(app)
    app.switch_to("main")
    app.page_value("pages.windowsManager.ensureCard()")
    wait_until(lambda: app.call("plugin:window|exists", {"label": "card"}), lambda r: r == {"ok": True}, "card")
    app.switch_to("card")
    wait_until(lambda: app.run("const c = document.querySelector('[data-window-role=card]');"
                               "return c && c.dataset.session;"), lambda v: v == "ended", "card page")
    app.switch_to("main")
    app.page_value('pages.emitAppEvent("merrowin:card-state", {"session": "turn"})')
    wait_until(lambda: app.invoke("plugin:window|is_visible", {"label": "card"}), bool, "card shown")
    geometry = wait_until(lambda: [x11_geometry(w)[2:] for w in windows_titled("Ravo")],
                          lambda g: g == [(CARD[0] * s, CARD[1] * s)], "card of its size")
    assert geometry == [(CARD[0] * s, CARD[1] * s)], geometry
    app.switch_to("main")
    app.invoke("plugin:window|hide", {"label": "card"})


def pixel(x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return tuple(out[:3])


def test_handle_without_a_compositor_shows_only_what_it_draws(app):
    # Over a light desktop, in the light theme: without a compositor a translucent pixel would
    # show dark, so the orb's rim must be drawn opaque and the window cut to what it draws.
    s = scale_of(app)
    assert app.invoke("plugin:window|is_composited") is False
    # The pointer away from the handle: no tooltip over it.
    subprocess.run(["xdotool", "mousemove", "10", "10"], check=True)
    subprocess.run(["xsetroot", "-solid", "#f4f4f4"], check=True)
    app.run("const s = JSON.parse(localStorage.getItem('ravo-merrowin-settings') || '{}');"
            "s.theme = 'light'; localStorage.setItem('ravo-merrowin-settings', JSON.stringify(s));")
    app.page_value('pages.windowsManager.showHandle("right", 0.5)')
    x, y, w, h = wait_until(handle_geometry, bool, "handle shown")
    # Nothing but the desktop behind the handle (at scale 2 the main window reaches under it).
    app.invoke("plugin:window|hide")
    app.switch_to("handle")
    wait_until(lambda: app.run("return document.querySelector('.mw-orb') !== null;"), bool, "handle page")
    centre = (x + w // 2, y + 62 * s)
    radius = 42 * s
    rim = [(centre[0] + dx, centre[1]) for dx in (-0.85 * radius, 0.85 * radius)]
    rim += [(centre[0], centre[1] + dy) for dy in (-0.85 * radius, 0.85 * radius)]
    rim = [(round(px), round(py)) for px, py in rim]
    corners = [(x + 2, y + 2), (x + w - 3, y + 2), (x + 2, y + h - 3)]
    wait_until(lambda: [pixel(*p) for p in corners], lambda c: all(min(p) > 200 for p in c),
               "the desktop around the orb")
    wait_until(lambda: [pixel(*p) for p in rim], lambda r: all(min(p) > 120 for p in r),
               "no dark rim on the orb")
    app.invoke("plugin:window|show", {"label": "main"})


def normal_hints(wid):
    return x11_property(wid, "WM_NORMAL_HINTS")


def test_reopened_main_window_takes_the_configuration(app):
    s = scale_of(app)
    app.switch_to("main")
    app.page_value('pages.windowsManager.showHandle("right", 0.5)')
    handle = wait_until(handle_geometry, bool, "handle shown")
    app.switch_to("handle")
    app.invoke("plugin:window|close", {"label": "main"})
    labels = lambda: app.invoke("plugin:window|get_all_windows")
    wait_until(labels, lambda l: "main" not in l, "main window closed")
    # A tap on the orb: pressed and let go at once, without moving.
    centre = (handle[0] + handle[2] // 2, handle[1] + 62 * s)
    subprocess.run(["xdotool", "mousemove", str(centre[0]), str(centre[1])], check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "click", "1"], check=True)
    wait_until(labels, lambda l: "main" in l, "main window made again", timeout=15)
    window = wait_until(lambda: windows_titled("Merrowin", lambda w: not is_handle(w)), lambda w: len(w) == 1,
                        "the new main window on the window server")[0]
    hints = wait_until(lambda: normal_hints(window), lambda h: "minimum size" in h, "size hints")
    assert "program specified minimum size: %d by %d" % (760 * s, 560 * s) in hints, hints
    app.switch_to("main", timeout=20)
    # At scale 2 the configured size is larger than the test screen, and the window manager
    # fits the window to the screen: there only the size hints say what was asked for.
    if 860 * s <= 1920 and 640 * s <= 1080:
        assert app.run("return [window.innerWidth, window.innerHeight];") == [860, 640]


TESTS = [
    test_overlays_cover_each_monitor,
    test_handle_is_its_size_on_its_edge,
    test_handle_places_itself,
    test_card_is_its_size,
    test_handle_without_a_compositor_shows_only_what_it_draws,
    test_reopened_main_window_takes_the_configuration,
]


if __name__ == "__main__":
    main(TESTS, scales=(1, 2), cleanup=remove_monitors)
