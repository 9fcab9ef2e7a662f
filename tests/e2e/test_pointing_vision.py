#!/usr/bin/env python3
"""The pointing engine's vision tier end to end: signed in against the stand-in backend, a
description the accessibility tree cannot match is located on a numbered grid (the stand-in
answers the middle cell of each pass), confirmed by the element under the point, and pressed."""

import json

from merrowin_e2e import find_element, inside, main, sign_in
from test_pointing import FIXTURE_APP, Fixture, listening, on_main, STATE

SCREEN = (1920, 1080)
# The stand-in answers cell 55 of 96 (row 4, column 6), then 22 of 36 (row 3, column 3 of the
# zoom crop). On a 1920 x 1080 screen drawn 1280 x 720 for the grid that is this point:
SCALE = 1280 / SCREEN[0]
CW, CH = 1280 / 12, 720 / 8
BOX_LEFT, BOX_TOP = round(5 * CW), round(3 * CH)
BOX_W, BOX_H = round(8 * CW) - BOX_LEFT, round(6 * CH) - BOX_TOP
VISION_POINT = ((BOX_LEFT + 3.5 * BOX_W / 6) / SCALE, (BOX_TOP + 3.5 * BOX_H / 6) / SCALE)
FIRST_CELL_CENTRE = (6.5 * CW / SCALE, 4.5 * CH / SCALE)
# The fixture's Cancel button sits 104..194 across and 8..42 down inside its window.
CANCEL_OFFSET = (149, 25)


def start_fixture_at_vision_point(app):
    """Opens the fixture so its Cancel button's centre lies on the vision point; the window
    manager's frame shifts a requested position, so the first window tells by how much."""
    want = (round(VISION_POINT[0] - CANCEL_OFFSET[0]), round(VISION_POINT[1] - CANCEL_OFFSET[1]))
    probe = Fixture(app, "Vision probe", want[0], want[1])
    shift = (int(probe.frame["x"]) - want[0], int(probe.frame["y"]) - want[1])
    probe.stop()
    return Fixture(app, "Vision fixture", want[0] - shift[0], want[1] - shift[1])


def locator_requests(app):
    return [r for r in app.stand_in.requests("/api/merrowin/vision")
            if "precise UI element locator" in json.dumps(r.get("body"))]


def test_setup(app):
    on_main(app)
    assert app.page_value('pages.capture.requestPermission("accessibility")') == "granted"
    sign_in(app)
    STATE["fixture"] = start_fixture_at_vision_point(app)


def test_vision_tier_locates_confirms_and_presses(app):
    on_main(app)
    fixture = STATE["fixture"]
    cancel = find_element(fixture.ui_tree(app), "Cancel")
    assert inside({"x": VISION_POINT[0], "y": VISION_POINT[1]}, cancel), (VISION_POINT, cancel)
    assert not inside({"x": FIRST_CELL_CENTRE[0], "y": FIRST_CELL_CENTRE[1]}, cancel)
    listening(app, "merrowin:point")
    before = len(locator_requests(app))
    # "the blue Cancel button" scores 0.275 against the button's title: below the tree threshold.
    result = app.page_value('pages.pointing.guideTo("the blue Cancel button", %s, { click: true })'
                            % json.dumps(FIXTURE_APP), timeout=60)
    assert result["source"] == "vision" and result["precise"], result
    assert result["label"] == "Cancel" and result["clicked"], result
    fixture.clicked("Cancel")
    # Confirmed by the element under the point: the target is the button's own centre.
    centre = (cancel["position"]["x"] + cancel["size"]["width"] / 2,
              cancel["position"]["y"] + cancel["size"]["height"] / 2)
    assert (result["x"], result["y"]) == centre, (result, centre)
    asks = locator_requests(app)[before:]
    assert len(asks) == 2, asks
    first, zoom = (json.dumps(a["body"]) for a in asks)
    assert "Cells are numbered 1 to 96" in first and "Cells are numbered 1 to 36" in zoom
    assert all(a["body"]["maxTokens"] == 60 and a["body"]["reasoning"] == "flash" for a in asks), asks
    assert all(a["body"]["image"]["mimeType"] == "image/jpeg" for a in asks), asks
    assert all(a["auth"] == "bearer" for a in asks), asks


def test_model_answers_off_the_grid_find_nothing(app):
    on_main(app)
    listening(app, "merrowin:mode")
    for answer in ['{"cell": 400}', "the one on the left", '{"cell": 0}', "-7"]:
        app.stand_in.control("script", {"path": "/api/merrowin/vision",
                                        "replies": [{"status": 200, "body": {"text": answer}}] * 4})
        before = len(app.received("merrowin:mode"))
        result = app.page_value('pages.pointing.guideTo("the blue Cancel button", %s, { moveCursor: false })'
                                % json.dumps(FIXTURE_APP), timeout=60)
        assert result is None, (answer, result)
        modes = [m["mode"] for m in app.wait_received("merrowin:mode", before + 2)[before:]]
        assert modes == ["thinking", "idle"], (answer, modes)
    app.stand_in.control("reset", {})


def test_backend_failure_finds_nothing(app):
    on_main(app)
    app.stand_in.control("script", {"path": "/api/merrowin/vision",
                                    "replies": [{"status": 500, "body": "boom"}] * 2})
    before = len(locator_requests(app))
    result = app.page_value('pages.pointing.locateElement("the blue Cancel button", %s)'
                            % json.dumps(FIXTURE_APP), timeout=60)
    assert result is None
    assert len(locator_requests(app)) == before + 1  # no zoom pass without a first cell
    app.stand_in.control("reset", {})


def test_cleanup(app):
    STATE.pop("fixture").stop()


if __name__ == "__main__":
    main([
        test_setup,
        test_vision_tier_locates_confirms_and_presses,
        test_model_answers_off_the_grid_find_nothing,
        test_backend_failure_finds_nothing,
        test_cleanup,
    ], stand_in=True)
