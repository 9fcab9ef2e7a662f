#!/usr/bin/env python3
"""Speech and turns without a microphone, as a new user meets them in the stand-in build: a
private PulseAudio server with a null sink and no source, a fresh profile, onboarding walked with
real clicks and the Access step skipped ("Skip for now"), then a question typed with real keys.
The answer is spoken (a playback stream opens on the server) and the turn ends; a microphone
plugged in afterwards (the pipe source loaded into the running server) is the one recorded, and
speech still plays.

Every click and key goes through the X server (xdotool) into the focused window; the page hooks
only observe.
"""
import subprocess
import time
import urllib.parse

import test_auth
from merrowin_e2e import App, real_click
from pulse_microphone import PulseMicrophone
from test_auth import wait_until

# A turn ends within this bound, spoken or not (the stand-in answers at once).
TURN_END_S = 45
QUESTION = "Tell me a fact"


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=10)


def present(app, test_id):
    return app.run("return !!document.querySelector('[data-testid=\"%s\"]');" % test_id)


def wait_for(app, test_id, timeout=30):
    wait_until(lambda: present(app, test_id), what=test_id, timeout=timeout)


def state(app):
    return app.hook_call("mainWindow", "state")


def type_question(app, text):
    if not present(app, "ask-input"):
        real_click(app, "use-keyboard")
    real_click(app, "ask-input")
    wait_until(lambda: app.run("return document.activeElement && document.activeElement.dataset.testid;")
               == "ask-input", what="the text box focused")
    xdotool("type", "--delay", "40", text)
    wait_until(lambda: app.run("return document.querySelector('[data-testid=\"ask-input\"]').value;")
               == text, what="the typed question")
    xdotool("key", "Return")


def ask_and_hear(ctx):
    """Types the question and checks that the answer plays on the server and the turn ends."""
    app, pulse = ctx["app"], ctx["microphone"]
    lines_before = len(state(app)["lines"])
    playing = [False]

    def spoken_and_ended():
        if pulse.playback_streams():
            playing[0] = True
        current = state(app)
        return playing[0] and not current["busy"] and current["mode"] == "idle"

    type_question(app, QUESTION)
    wait_until(lambda: len(state(app)["lines"]) >= lines_before + 2, what="the answer line", timeout=TURN_END_S)
    started = time.monotonic()
    wait_until(spoken_and_ended, what="the answer spoken and the turn ended", timeout=TURN_END_S)
    assert time.monotonic() - started < TURN_END_S
    lines = state(app)["lines"][lines_before:]
    assert lines[0]["role"] == "user" and lines[0]["text"] == QUESTION, lines
    assert lines[1]["role"] == "assistant" and lines[1]["text"], lines
    assert app.run("return document.querySelector('[data-testid=\"status-line\"]').textContent;") \
        == "Hold the orb to talk"


# ----- tests -----
def test_onboarding_with_the_microphone_skipped(ctx):
    app, desktop, stand_in = ctx["app"], ctx["desktop"], ctx["stand_in"]
    app.switch_to("main")
    wait_for(app, "onboarding-step-welcome")
    real_click(app, "onboarding-get-started")
    wait_for(app, "onboarding-step-sign-in")
    before = len(desktop.links())
    real_click(app, "sign-in-button")
    link = wait_until(lambda: desktop.links()[before:] and desktop.links()[-1], what="the browser")
    code = urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["link_code"][0]
    stand_in.control("signin", {"linkCode": code})
    wait_for(app, "onboarding-step-access")
    # No microphone: that row is never granted, so the step offers to skip.
    real_click(app, "onboarding-skip")
    for _ in range(5):
        wait_for(app, "onboarding-step-ready")
        scene = app.run("return document.querySelector('[data-testid=\"onboarding-step-ready\"]').dataset.scene;")
        real_click(app, "onboarding-next")
        wait_until(lambda: app.run("""const s = document.querySelector('[data-testid="onboarding-step-ready"]');
                                      return !s || s.dataset.scene !== arguments[0];""", scene),
                   what="the next scene")
    wait_for(app, "onboarding-step-all-set")
    real_click(app, "onboarding-finish")
    wait_for(app, "assistant-screen")
    assert app.page_value("pages.voice.microphoneReady()") is False


def test_typed_question_is_spoken_without_a_microphone(ctx):
    assert not ctx["microphone"].playback_streams()
    ask_and_hear(ctx)


def test_microphone_plugged_in_later_is_used(ctx):
    app, pulse = ctx["app"], ctx["microphone"]
    pulse.plug_in()
    # The page notices the new device by itself and opens it.
    wait_until(lambda: app.page_value("pages.voice.microphoneReady()"), what="the microphone opened",
               timeout=20)
    # The page records from the new source, and the recording decodes to what was spoken.
    assert pulse.pactl("list", "short", "source-outputs").stdout.strip()
    app.page_value("pages.voice.startRecorder()")
    pulse.say("what is on my screen", 2)
    time.sleep(2.2)
    seconds = app.page_value("""pages.voice.stopRecorder()
        .then((blob) => blob.arrayBuffer())
        .then((bytes) => { const c = new AudioContext(); return c.decodeAudioData(bytes).finally(() => c.close()); })
        .then((buffer) => buffer.duration)""", timeout=30)
    assert 1.5 < seconds < 3.5, seconds
    assert not [label for label in microphone_labels(app) if "mock" in label.lower()]
    ask_and_hear(ctx)


def microphone_labels(app):
    return app.page_value("""navigator.mediaDevices.enumerateDevices()
        .then((devices) => devices.filter((d) => d.kind === "audioinput").map((d) => d.label))""")


def test_fake_devices_only_when_named(ctx):
    """WebKit's fake capture devices replace the real ones only when the app is asked by name."""
    ctx["app"].stop()
    app = App(ctx["binary"], args=["--service-base", ctx["stand_in"].base, "--mock-capture-devices"],
              env=ctx["desktop"].env)
    ctx["app"] = app
    app.start()
    app.switch_to("main")
    wait_until(lambda: app.run("return !!window.__MERROWIN_PAGES__;"), what="the page hooks")
    app.page_value("pages.voice.openMicrophone()", timeout=30)
    labels = microphone_labels(app)
    assert labels and all("mock" in label.lower() for label in labels), labels


TESTS = [
    test_onboarding_with_the_microphone_skipped,
    test_typed_question_is_spoken_without_a_microphone,
    test_microphone_plugged_in_later_is_used,
    test_fake_devices_only_when_named,
]


def main(tests=TESTS):
    # A sound server without a microphone; a test plugs one in.
    test_auth.main(tests, make_microphone=lambda: PulseMicrophone(plugged_in=False))


if __name__ == "__main__":
    main()
