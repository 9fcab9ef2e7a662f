#!/usr/bin/env python3
"""Seeing the screen end to end: the capture target and its fall-backs, permissions, and the
pointing engine against a GTK window of known buttons: the tree tier and the vision tier (the
stand-in backend answers the grid cell), pressing the button, and image points mapped back to
the screen on two virtual monitors."""

import json
import os
import subprocess

from merrowin_e2e import FixtureProcess, find_element, inside, main, wait_until

FIXTURE_NAME = "pointfix"
FIXTURE_APP = "Pointfix"  # the name the app list gives the fixture's program name


class Fixture(FixtureProcess):
    """The accessibility fixture window; `frame` holds the fields of its ready line."""

    def __init__(self, app, title, x, y, *extra):
        path = os.path.join(os.path.dirname(app.binary), "tests", "accessibility", "a11y_fixture")
        super().__init__([path, "--title", title, "--name", FIXTURE_NAME, "--x", str(x), "--y", str(y)]
                         + list(extra))
        self.frame = self.ready

    def clicked(self, label):
        return wait_until(lambda: [l for l in self.lines if l == "clicked label=%s" % label], bool,
                          "fixture saw a click on %s" % label)


STATE = {}


def on_main(app):
    # Overlay windows come and go while monitors change; stay on the main window when already
    # there rather than walking every window handle again.
    try:
        if app.label() == "main":
            return
    except Exception:
        pass
    app.switch_to("main")


def listening(app, event):
    """Collects `event` in the main window from the first call on (one listener per event)."""
    if event not in STATE.setdefault("listening", set()):
        app.listen(event)
        STATE["listening"].add(event)


def test_accessibility_is_switched_on_from_the_page(app):
    on_main(app)
    # The test desktop starts with session accessibility off: the request turns it on and the
    # answer is the re-checked state.
    assert app.page_value('pages.capture.requestPermission("accessibility")') == "granted"
    assert app.page_value('pages.capture.permissionStatus("accessibility")') == "granted"
    assert app.page_value('pages.capture.permissionStatus("screen")') == "granted"
    assert app.page_value('pages.capture.permissionStatus("automation")') == "granted"
    assert app.page_value("pages.capture.screenCaptureHealth()") == "working"


def test_tree_tier_points_and_presses_a_named_button(app):
    on_main(app)
    fixture = Fixture(app, "Pointing fixture", 1300, 200)
    STATE["fixture"] = fixture
    listening(app, "merrowin:point")
    listening(app, "merrowin:mode")
    result = app.page_value('pages.pointing.guideTo("Cancel", %s, { click: true })' % json.dumps(FIXTURE_APP))
    assert result["source"] == "ax" and result["precise"], result
    assert result["label"] == "Cancel", result
    assert result["clicked"] and result["moved"] and not result["inputBlocked"], result
    fixture.clicked("Cancel")
    cancel = find_element(fixture.ui_tree(app), "Cancel")
    assert inside(result, cancel), (result, cancel)
    points = app.wait_received("merrowin:point", 1)
    assert points[-1]["label"] == "Cancel" and points[-1]["hold"] is True, points
    assert inside(points[-1], cancel), points
    modes = [m["mode"] for m in app.wait_received("merrowin:mode", 2)]
    assert modes[:2] == ["thinking", "speaking"], modes
    # The real cursor was moved onto the button.
    cursor = app.invoke("desk_cursor_position")
    assert inside(cursor, cancel), cursor


def test_nothing_found_returns_to_idle(app):
    on_main(app)
    listening(app, "merrowin:mode")
    before = len(app.received("merrowin:mode"))
    # Nobody is signed in, so no vision tier: a vague description finds nothing.
    assert app.page_value('pages.pointing.guideTo("the purple launch lever", %s)'
                          % json.dumps(FIXTURE_APP)) is None
    modes = [m["mode"] for m in app.wait_received("merrowin:mode", before + 2)[before:]]
    assert modes == ["thinking", "idle"], modes


def test_pinned_window_that_closed_falls_back_to_auto(app):
    on_main(app)
    second = Fixture(app, "Pinned fixture", 200, 500)
    targets = app.invoke("desk_list_capture_targets")
    pinned = [t for t in targets if t["kind"] == "window" and t["title"] == "Pinned fixture"][0]
    app.page_value("pages.capture.setCaptureTarget(%s)" % json.dumps(
        {"mode": "window", "id": pinned["id"], "appName": pinned["app_name"], "title": pinned["title"]}))
    try:
        resolved = app.page_value("pages.capture.resolveCaptureTarget()")
        assert resolved["kind"] == "window" and resolved["source"] == "pinned", resolved
        assert resolved["windowId"] == pinned["id"], resolved
        shot = app.page_value("pages.capture.resolveCaptureTarget().then(pages.capture.captureScreenshot)"
                              ".then((s) => s && { width: s.width, height: s.height, rect: s.rect })")
        # A pinned window is captured on its own: the picture covers the window, not the display.
        assert shot["rect"]["width"] < 1920, shot
        second.stop()
        resolved = wait_until(lambda: app.page_value("pages.capture.resolveCaptureTarget()"),
                              lambda r: r and r["source"] == "auto", "automatic target after close")
        assert resolved["windowId"] != pinned["id"], resolved
        assert app.page_value("Promise.resolve(pages.capture.captureTargetLabel())") == pinned["app_name"]
        shot = app.page_value("pages.capture.resolveCaptureTarget().then(pages.capture.captureScreenshot)"
                              ".then((s) => s && { width: s.width, height: s.height, rect: s.rect })")
        # An automatic window target is pictured with its whole display.
        assert shot["rect"] == {"x": 0, "y": 0, "width": 1920, "height": 1080}, shot
    finally:
        second.stop()
        app.page_value('pages.capture.setCaptureTarget({ mode: "auto" })')


def test_image_points_map_back_on_two_monitors(app):
    on_main(app)
    fixture = STATE["fixture"]
    output = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True).stdout
    screen_output = output.split("\n")[1].split()[-1]
    xrandr = lambda *args: subprocess.run(["xrandr"] + list(args), check=True, capture_output=True)
    xrandr("--setmonitor", "LEFT", "1200/300x1080/200+0+0", screen_output)
    xrandr("--setmonitor", "RIGHT", "720/200x1080/200+1200+0", "none")
    try:
        displays = wait_until(
            lambda: [t for t in app.invoke("desk_list_capture_targets") if t["kind"] == "display"],
            lambda d: len(d) == 2, "two displays")
        right = [d for d in displays if d["x"] == 1200][0]
        assert app.page_value("pages.capture.displayNameAt(1500, 400)") in ("Display 2", "your main display")
        names = {app.page_value("pages.capture.displayNameAt(100, 400)"),
                 app.page_value("pages.capture.displayNameAt(1500, 400)")}
        assert names == {"your main display", "Display 2"}, names
        # A picture of the right-hand display, scaled down by the capture's preset.
        shot = app.page_value("""pages.desk.deskCaptureScreen({ mode: "display", region: %s, compression: "high" })
                          .then((s) => ({ ...s, data: s.data.length }))""" % json.dumps(
            {"x": right["x"], "y": right["y"], "width": right["width"], "height": right["height"]}))
        assert shot["origin_x"] == 1200, shot
        save = find_element(fixture.ui_tree(app), "Save")
        centre = (save["position"]["x"] + save["size"]["width"] / 2, save["position"]["y"] + save["size"]["height"] / 2)
        # The button's pixel in that picture, then back to global points.
        px = (centre[0] - shot["origin_x"]) * shot["width"] / shot["logical_width"]
        py = (centre[1] - shot["origin_y"]) * shot["height"] / shot["logical_height"]
        point = app.page_value("Promise.resolve(pages.pointing.imageToScreen(%f, %f, %s))"
                               % (px, py, json.dumps(shot)))
        assert abs(point["x"] - centre[0]) < 1 and abs(point["y"] - centre[1]) < 1, (point, centre)
        hit = app.invoke("desk_element_at_point", {"x": point["x"], "y": point["y"], "pid": fixture.pid})
        assert hit and hit["title"] == "Save", hit
        # A point off the picture is not a place on the screen.
        assert app.page_value("Promise.resolve(pages.pointing.imageToScreen(-5, 10, %s))"
                              % json.dumps(shot)) is None
    finally:
        subprocess.run(["xrandr", "--delmonitor", "LEFT"], capture_output=True)
        subprocess.run(["xrandr", "--delmonitor", "RIGHT"], capture_output=True)


GRID_PIXELS = """(async () => {
  const imaging = pages.pointing.canvasImaging;
  const shot = await pages.desk.deskCaptureScreen({ mode: "active_display", compression: "high" });
  const image = await imaging.decode(shot.data, shot.mime_type);
  const scaled = imaging.draw(image, { sx: 0, sy: 0, sw: image.width, sh: image.height }, 1280, 720);
  // The lines are translucent: over whatever other windows show they can turn pink. A dark
  // picture under them makes their colour the grid's own.
  const under = scaled.getContext("2d");
  under.fillStyle = "#202020";
  under.fillRect(0, 0, scaled.width, scaled.height);
  const jpeg = imaging.grid(scaled, 12, 8);
  const back = await imaging.decode(jpeg, "image/jpeg");
  const canvas = document.createElement("canvas");
  canvas.width = back.width;
  canvas.height = back.height;
  const context = canvas.getContext("2d");
  context.drawImage(back, 0, 0);
  const at = (x, y) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
  return {
    prefix: jpeg.slice(0, 4),
    size: [back.width, back.height],
    // The first inner vertical line (x = round(1280 / 12)) and horizontal line (y = 90), away
    // from the number tags; the tag of cell 1 at its top left.
    line: at(107, 60), row: at(60, 90), tag: at(2, 2),
  };
})()"""


def test_grid_image_is_drawn_on_the_real_canvas(app):
    on_main(app)
    grid = app.page_value(GRID_PIXELS)
    assert grid["prefix"] == "/9j/", grid  # bare JPEG Base64, no data-URL prefix
    assert grid["size"] == [1280, 720], grid
    # One-pixel lines come back from the JPEG softened; they stay clearly red.
    for pixel in (grid["line"], grid["row"], grid["tag"]):
        red, green, blue = pixel
        assert red > 90 and red > 2 * green and red > 2 * blue, grid


def test_bad_input_never_throws_out_of_the_page(app):
    on_main(app)
    cases = [
        'pages.pointing.guideTo("", null)',
        'pages.pointing.guideTo(null, 42)',
        'pages.pointing.snapPointToApp(1e308, -1e308, "Pointfix")',
        'pages.pointing.locateElement("Save", "Pointfix", { x: -1, y: -1, width: 0, height: 0 }, '
        '{ data: "", mime_type: "", width: 0, height: 0, origin_x: 0, origin_y: 0, logical_width: 0, logical_height: 0 })',
        'Promise.resolve(pages.pointing.flattenUiTree([{ role: "AXButton", position: { x: 0, y: 0 }, size: { width: -5, height: 0 }, children: null }]))',
        'Promise.resolve(pages.prompt.parsePointTag("[POINT:' + "9" * 400 + ',-3:huge]"))',
        'pages.capture.displayNameAt(NaN, Infinity)',
        'pages.capture.captureScreenshot({ kind: "window", source: "pinned", windowId: -1, rect: { x: 0, y: 0, width: 0, height: 0 } })'
        '.then((s) => s && s.width)',
    ]
    for expression in cases:
        app.page_value(expression)


def test_fixture_cleanup(app):
    STATE.pop("fixture").stop()


if __name__ == "__main__":
    main([
        test_accessibility_is_switched_on_from_the_page,
        test_tree_tier_points_and_presses_a_named_button,
        test_nothing_found_returns_to_idle,
        test_pinned_window_that_closed_falls_back_to_auto,
        test_image_points_map_back_on_two_monitors,
        test_grid_image_is_drawn_on_the_real_canvas,
        test_bad_input_never_throws_out_of_the_page,
        test_fixture_cleanup,
    ])
