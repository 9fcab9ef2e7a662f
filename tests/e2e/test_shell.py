#!/usr/bin/env python3
"""The application shell end to end: main window, page bridge, capability, events, tray, quit."""

import time

from merrowin_e2e import (BridgeError, WebDriverError, main, wait_until, x11_geometry, x11_property,
                          x11_windows_named)

PROBE = "probe"  # a label outside the capability


def expect_rejection(app, name, args, *fragments):
    try:
        value = app.invoke(name, args)
    except BridgeError as e:
        assert isinstance(e.message, str), e.message
        for fragment in fragments:
            assert fragment in e.message, "%r not in %r" % (fragment, e.message)
        return e.message
    raise AssertionError("%s resolved with %r" % (name, value))


def test_main_window(app):
    app.switch_to("main")
    assert app.title() == "Merrowin"
    inner = app.run("return [window.innerWidth, window.innerHeight];")
    assert inner == [860, 640], inner
    assert app.invoke("plugin:window|inner_size") == {"width": 860, "height": 640}
    # Besides the main window, only the companion windows its page opens (the edge handle).
    windows = app.invoke("plugin:window|get_all_windows")
    assert windows[0] == "main" and set(windows) <= {"main", "handle"}, windows
    windows = x11_windows_named("Merrowin")
    assert windows, "no X11 window titled Merrowin"
    sizes = [x11_geometry(w)[2:] for w in windows]
    assert (860, 640) in sizes, sizes
    assert app.run("return location.origin;") == "merrowin://app"


def test_invoke_round_trip(app):
    app.switch_to("main")
    assert isinstance(app.invoke("desk_wake_status"), str)
    assert app.invoke("plugin:app|version") == "1.9.0"
    assert app.invoke("plugin:app|name") == "Merrowin"
    # Commands on the blocking pool settle after the message has been answered.
    assert app.invoke("desk_check_automation_permission") in (True, False)
    expect_rejection(app, "desk_mouse_click", {"x": "left", "y": 1}, "`x`", "desk_mouse_click")
    got = app.run_async("""
        const done = arguments[arguments.length - 1];
        Promise.all([1, 2, 3].map(() => window.__MERROWIN__.invoke("desk_check_automation_permission")
          .then((v) => typeof v))).then(done);""")
    assert got == ["boolean"] * 3, got
    # Replies arrive in call order and each promise settles once.
    got = app.run_async("""
        const done = arguments[arguments.length - 1];
        Promise.all([1, 2, 3].map(() => window.__MERROWIN__.invoke("plugin:app|version"))).then(done);""")
    assert got == ["1.9.0"] * 3


def test_bad_calls_rejected(app):
    app.switch_to("main")
    expect_rejection(app, "desk_no_such_command", {}, "Command desk_no_such_command not found")
    expect_rejection(app, "desk_mouse_move", {"x": "left", "y": 1}, "`x`", "desk_mouse_move")
    expect_rejection(app, "desk_mouse_move", {"y": 1}, "`x`", "desk_mouse_move")
    expect_rejection(app, "plugin:window", {}, "invalid plugin call")
    expect_rejection(app, "plugin:window|fly", {}, "window.fly", "not allowed")
    expect_rejection(app, "plugin:nothing|at_all", {}, "nothing.at_all", "not allowed")
    expect_rejection(app, "plugin:window|set_size", {"width": "wide", "height": 1}, "`width`")
    # A position or size without its unit is refused, not taken in whichever unit GTK uses.
    expect_rejection(app, "plugin:window|set_size", {"width": 100, "height": 100}, "`unit`")
    expect_rejection(app, "plugin:window|set_position", {"x": 1, "y": 1, "unit": "points"}, "`unit`")
    expect_rejection(app, "plugin:window|show", {"label": "nobody"}, "window `nobody` not found")
    expect_rejection(app, "plugin:event|emit", {"event": "bad name!"}, "invalid event name")
    expect_rejection(app, "plugin:window|create", {"label": "x", "url": "https://example.com/"},
                     "own pages")
    # Envelopes that did not come from the bridge: not JSON, not an object, no token.
    for raw in ['"garbage"', "42", "JSON.stringify({cmd: 'desk_wake_status', args: {}})",
                "JSON.stringify([1, 2])"]:
        result = app.run_async("""
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.merrowin.postMessage(%s)
              .then((r) => done({ ok: r }), (e) => done({ err: String(e) }));""" % raw)
        assert "err" in result, (raw, result)
    # The page is still served after all of that.
    assert app.invoke("plugin:app|version") == "1.9.0"


def test_foreign_navigation_refused(app):
    app.switch_to("main")
    app.run("window.location.href = 'http://127.0.0.1:9/elsewhere';")
    time.sleep(1.0)
    assert app.run("return location.origin;") == "merrowin://app"
    assert app.invoke("plugin:app|version") == "1.9.0"


def test_window_outside_capability(app):
    app.switch_to("main")
    app.create_window(PROBE, "index.html", width=400, height=300, x=40, y=40)
    assert app.invoke("plugin:window|exists", {"label": PROBE}) is True
    expect_rejection(app, "plugin:window|create", {"label": PROBE}, "already exists")
    app.switch_to(PROBE)
    assert app.label() == PROBE
    expect_rejection(app, "plugin:app|version", {}, "not allowed", PROBE)
    expect_rejection(app, "plugin:event|listen", {"event": "x", "id": 1}, "not allowed")
    assert isinstance(app.invoke("desk_wake_status"), str)
    expect_rejection(app, "desk_no_such_command", {}, "Command desk_no_such_command not found")


def test_events_reach_every_window(app):
    # The probe window cannot listen (outside the capability); a second app window can.
    app.switch_to("main")
    app.create_window("card", "index.html", width=300, height=200, x=500, y=40, visible=True)
    for label in ("main", "card"):
        app.switch_to(label)
        app.listen("e2e-ping")
    app.switch_to("main")
    app.invoke("plugin:event|emit", {"event": "e2e-ping", "payload": {"n": 1}})
    assert app.wait_received("e2e-ping") == [{"n": 1}]
    app.switch_to("card")
    assert app.wait_received("e2e-ping") == [{"n": 1}]
    # emitTo reaches only its target.
    app.run_async("const d = arguments[arguments.length - 1];"
                  "window.__MERROWIN__.emitTo('main', 'e2e-ping', 2).then(() => d(true));")
    app.switch_to("main")
    assert app.wait_received("e2e-ping", 2) == [{"n": 1}, 2]
    app.switch_to("card")
    time.sleep(0.3)
    assert app.received("e2e-ping") == [{"n": 1}]


def test_event_bursts_and_reloads(app):
    # Every event of a burst reaches the other window once and in order (only the shell's own
    # latest-only events are coalesced).
    app.switch_to("card")
    app.listen("e2e-seq")
    app.switch_to("main")
    app.run_async("""
        const done = arguments[arguments.length - 1];
        Promise.all(Array.from({ length: 500 }, (_, i) => window.__MERROWIN__.emit("e2e-seq", i)))
          .then(() => done(true), (e) => done(String(e)));""")
    app.switch_to("card")
    assert app.wait_received("e2e-seq", 500, timeout=20) == list(range(500))
    # A reloaded page gets its events again: the call the old page left waiting takes none.
    app.reload()
    app.listen("e2e-seq")
    app.switch_to("main")
    app.invoke("plugin:event|emit", {"event": "e2e-seq", "payload": "after reload"})
    app.switch_to("card")
    assert app.wait_received("e2e-seq") == ["after reload"]
    time.sleep(0.3)
    assert app.received("e2e-seq") == ["after reload"]


def test_window_operations(app):
    app.switch_to("card")
    app.listen("window-moved")
    app.invoke("plugin:window|set_position", {"x": 620, "y": 90, "unit": "physical"})
    moved = app.wait_received("window-moved")
    assert moved and moved[-1]["label"] == "card", moved
    app.invoke("plugin:window|set_ignore_cursor_events", {"ignore_cursor_events": True})
    app.invoke("plugin:window|set_visible_on_all_workspaces", {"visible_on_all_workspaces": True})
    app.invoke("plugin:window|set_always_on_top", {"always_on_top": True})
    time.sleep(0.3)
    card = x11_windows_named("Merrowin")
    states = " ".join(x11_property(w, "_NET_WM_STATE") for w in card)
    assert "_NET_WM_STATE_ABOVE" in states, states
    monitors = app.invoke("plugin:window|available_monitors")
    assert monitors and monitors[0]["size"] == {"width": 1920, "height": 1080}, monitors
    assert app.invoke("plugin:window|scale_factor") == 1
    app.invoke("plugin:window|hide")
    windows = [w for w in app.invoke("plugin:window|get_all_windows") if w != "handle"]
    assert windows == ["main", PROBE, "card"], windows


def test_tray(app):
    app.switch_to("main")
    tray = app.invoke("plugin:test|tray_items")
    assert [(i["id"], i["text"]) for i in tray["items"]] == [
        ("open", "Open Merrowin"), ("toggle_overlay", "Toggle Buddy"), ("quit", "Quit")]
    assert all(i["enabled"] for i in tray["items"])
    assert tray["tooltip"] == "Merrowin"
    app.listen("tray-toggle-overlay")
    app.invoke("plugin:window|hide")
    app.invoke("plugin:test|tray_click", {"id": "toggle_overlay"})
    assert app.wait_received("tray-toggle-overlay") == [None]
    time.sleep(0.5)
    assert app.received("tray-toggle-overlay") == [None], "emitted more than once"
    assert app.invoke("plugin:window|is_visible") is True
    app.invoke("plugin:window|hide")
    app.invoke("plugin:test|tray_click", {"id": "open"})
    time.sleep(0.3)
    assert app.invoke("plugin:window|is_visible") is True
    assert app.received("tray-toggle-overlay") == [None]


def test_tray_reopens_a_closed_main_window(app):
    # The card keeps the app running after the main window is closed; "Open
    # Merrowin" must bring the main window back, as configured.
    app.switch_to("card")
    app.invoke("plugin:window|close", {"label": "main"})
    windows = lambda: app.invoke("plugin:window|get_all_windows")
    wait_until(windows, lambda labels: "main" not in labels, "the main window closed", timeout=5)
    app.invoke("plugin:test|tray_click", {"id": "open"})
    wait_until(windows, lambda labels: "main" in labels, "the main window back", timeout=5)
    app.switch_to("main", timeout=20)
    assert app.invoke("plugin:window|is_visible") is True
    assert app.title() == "Merrowin"


def test_latest_events_coalesce(app):
    app.switch_to("main")
    app.listen("e2e-burst")
    app.listen("e2e-burst-done")
    count = 20000
    app.invoke("plugin:test|emit_burst", {"event": "e2e-burst", "count": count})
    assert app.wait_received("e2e-burst-done", timeout=20) == [count]
    got = app.received("e2e-burst")
    assert got and got[-1] == count - 1, got[-5:]
    assert len(got) < count, "every event was delivered: nothing coalesced"
    assert got == sorted(got), "coalesced events arrived out of order"


def test_late_replies_carry_values_and_errors(app):
    # A reply made after the call's message was handled travels apart from one made at once, and
    # the page reads both alike. The event call is held until an event comes, past the second in
    # which the engine keeps a message's script context; a newer event call of the same window
    # refuses the older one, late too.
    app.switch_to("main")
    result = app.run_async("""
        const done = arguments[arguments.length - 1];
        const ipc = window.__MERROWIN_IPC__;
        const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
        (async () => {
          await ipc("plugin:event|listen", { event: "e2e-late", id: 9001 });
          const first = outcome(ipc("plugin:event|next", {}));
          const second = outcome(ipc("plugin:event|next", {}));
          await new Promise((r) => setTimeout(r, 1500));
          await ipc("plugin:event|emit", { event: "e2e-late", payload: { text: "1 or 0, \u00e9\u2713" } });
          done([await first, await second]);
        })().catch((e) => done({ thrown: String(e) }));""")
    first, second = result
    assert first == {"err": "a newer call takes this window's events"}, result
    assert ["e2e-late", {"text": "1 or 0, \u00e9\u2713"}] in second["ok"], result
    # The page's own event pump stopped when its call was taken: a listen starts it again.
    app.listen("e2e-late")
    app.invoke("plugin:event|emit", {"event": "e2e-late", "payload": 2})
    assert app.wait_received("e2e-late") == [2]


def test_quit_exits_zero(app):
    app.switch_to("main")
    try:
        app.invoke("plugin:test|tray_click", {"id": "quit"})
    except WebDriverError:
        pass  # the app may be gone before WebDriver has read the reply
    assert app.exit_status() == 0, app.app_stderr()


if __name__ == "__main__":
    main([test_main_window, test_invoke_round_trip, test_bad_calls_rejected, test_foreign_navigation_refused,
          test_window_outside_capability, test_events_reach_every_window, test_event_bursts_and_reloads,
          test_window_operations, test_tray,
          test_tray_reopens_a_closed_main_window, test_latest_events_coalesce,
          test_late_replies_carry_values_and_errors, test_quit_exits_zero])
