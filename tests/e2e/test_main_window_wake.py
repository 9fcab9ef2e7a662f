#!/usr/bin/env python3
"""The wake phrase's road in the main window of the stand-in build: the helper's WAKE line reaches
the page as "merrowin:wake" (emitted here on the app's event bus), which opens a live conversation
when that setting is on, and otherwise a recording that ends by itself. The microphone is the pipe
source of a private PulseAudio server, so the recording hears silence.
"""
import array
import base64
import time

from merrowin_e2e import real_click
from test_auth import wait_until
from test_main_window import (
    main,
    state,
    stored_settings,
    test_first_run_reaches_the_assistant,
)


def emit_wake(app, audio=b""):
    app.run_async("""const done = arguments[arguments.length - 1];
                     const pages = window.__MERROWIN_PAGES__;
                     pages.emitAppEvent(pages.appEvents.wake, arguments[0]).then(() => done(null), done);""",
                  base64.b64encode(audio).decode())


def sent_audio(stand_in):
    """The 16-bit audio the live stand-in was sent, in order."""
    return b"".join(base64.b64decode(f["message"]["realtimeInput"]["audio"]["data"])
                    for f in stand_in.log()["realtime"]
                    if f.get("dir") == "in" and f.get("type", "").startswith("realtimeInput.audio"))


def test_wake_event_opens_a_session(ctx):
    """The helper's WAKE line reaches the page as "merrowin:wake": with live conversation on it
    opens a live session; with it off, a recording that stops by itself."""
    app = ctx["app"]
    # What the helper heard up to the wake (its WAKE line carries it): 1 s that the silent
    # microphone could not have made.
    heard = array.array("h", ((i * 7919) % 60000 - 30000 for i in range(16000))).tobytes()
    emit_wake(app, heard)
    wait_until(lambda: state(app)["live"], timeout=30, what="the live conversation")
    assert state(app)["lastWakeAt"]
    # The session hears it first: its newest half second at least, before the silence captured
    # while the session connected.
    sent = wait_until(lambda: sent_audio(ctx["stand_in"]), lambda a: heard[-16000:] in a,
                      timeout=15, what="the wake's audio")
    assert sent.index(heard[-16000:]) < 16000 * 2, len(sent)
    app.run_async("""const done = arguments[arguments.length - 1];
                     const pages = window.__MERROWIN_PAGES__;
                     pages.emitAppEvent(pages.appEvents.stopAll, {}).then(() => done(null), done);""")
    wait_until(lambda: not state(app)["live"], timeout=15, what="stop-all ends it")

    real_click(app, "settings-button")
    real_click(app, "settings-tab-controls")
    real_click(app, "settings-toggle-live")
    wait_until(lambda: stored_settings(app)["liveConversation"] is False, what="live conversation off")
    real_click(app, "settings-close")
    time.sleep(1.3)  # past the post-answer grace of any spoken reply
    emit_wake(app)
    wait_until(lambda: state(app)["recording"] == "toggle", what="the wake recording")
    # Silence alone: dropped at the first tick after 2 s, without a turn.
    lines = len(state(app)["lines"])
    wait_until(lambda: state(app)["recording"] is None, timeout=10, what="the auto-stop")
    assert not state(app)["busy"] and len(state(app)["lines"]) == lines


if __name__ == "__main__":
    main([test_first_run_reaches_the_assistant, test_wake_event_opens_a_session], with_microphone=True)
