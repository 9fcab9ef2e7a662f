#!/usr/bin/env python3
"""Every desk command has bounds, and none can starve the others: values past a plain bound are
refused with an error that names them; a button a page held down goes up when that page reloads
(observed by a GTK window that reports every press and release); and 64 outstanding waits leave
the short commands answered at once.
"""
import os
import time

from merrowin_e2e import BridgeError, FixtureProcess, main, wait_until


def test_values_past_the_bounds_are_refused(app):
    app.switch_to("main")
    cases = [
        ("desk_mouse_drag", {"from_x": 1, "from_y": 1, "to_x": 2, "to_y": 2, "duration_ms": 3600000},
         "expected at most 60000 (one minute)"),
        ("desk_mouse_click", {"x": 1, "y": 1, "click_count": 4294967295}, "expected at most 3 (a triple click)"),
        ("desk_wait_for", {"condition": "window", "value": "x", "timeout_ms": 600001},
         "expected at most 600000 (ten minutes)"),
    ]
    for name, args, words in cases:
        try:
            app.invoke(name, args)
        except BridgeError as error:
            assert words in error.message, (name, error.message)
        else:
            raise AssertionError("%s %r was accepted" % (name, args))


def test_a_held_button_goes_up_when_its_page_reloads(app):
    app.switch_to("main")
    path = os.path.join(os.path.dirname(app.binary), "tests", "input", "input_fixture")
    fixture = FixtureProcess([path, "--title", "Held-Button", "--x", "400", "--y", "300"])
    try:
        x, y = int(fixture.ready["x"]) + 50, int(fixture.ready["y"]) + 50
        app.invoke("desk_mouse_down", {"x": x, "y": y})
        wait_until(lambda: [l for l in fixture.lines if l.startswith("press ")], what="the press")
        app.run("location.reload();")
        wait_until(lambda: [l for l in fixture.lines if l.startswith("release ")], what="the release", timeout=15)
        app.wait_for_bridge()
    finally:
        fixture.stop()


def timed_list_apps(app):
    started = time.monotonic()
    apps = app.invoke("desk_list_apps")
    assert isinstance(apps, list)
    return time.monotonic() - started


def test_outstanding_waits_leave_short_commands_answered(app):
    app.switch_to("main")
    alone = timed_list_apps(app)
    app.run("""for (let i = 0; i < 64; i++)
                 window.__MERROWIN__.invoke("desk_wait_for",
                   {condition: "window", value: "No window is called this", timeout_ms: 600000})
                   .catch(() => undefined);""")
    time.sleep(1)  # the waits are on their threads by now
    # Queued behind the waits it would answer only when the first of them ends, in ten minutes.
    took = timed_list_apps(app)
    assert took < max(1, 3 * alone), "desk_list_apps took %.1f s behind 64 waits (%.1f s alone)" % (took, alone)


if __name__ == "__main__":
    main([test_values_past_the_bounds_are_refused, test_a_held_button_goes_up_when_its_page_reloads,
          test_outstanding_waits_leave_short_commands_answered])
