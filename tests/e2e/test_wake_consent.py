#!/usr/bin/env python3
"""The wake phrase listens only after the user says yes. In a fresh home folder, signing in (the
wake word is on by default) puts the app's own question on screen, and until it is answered no
wake helper runs and no microphone stream opens on the private PulseAudio server beyond the one
the main window keeps for push-to-talk from its start. "Don't Allow" is recorded and holds across
a restart; "Grant" on the Access step asks again, and "Allow" starts the helper, which records
from the microphone. The dialog is answered with real X clicks on its buttons, found in the app's
own accessibility tree.
"""
import os
import subprocess
import time

import test_auth
from merrowin_e2e import find_element, real_click, visible_windows
from test_auth import settled_state, sign_in_through_browser, wait_until
from test_main_window import wait_for

DIALOG_TITLE = "Merrowin wake word"


def dialogs():
    return visible_windows("^%s$" % DIALOG_TITLE)


def helpers(ctx):
    """Process ids of this app's running wake helpers; other tests run helpers of the same build
    meanwhile."""
    return ctx["app"].processes_running("merrowin-wake-helper")


def microphone_streams(ctx):
    """Recording streams open on the private PulseAudio server, by index."""
    out = ctx["microphone"].pactl("list", "short", "source-outputs").stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


def push_to_talk_streams(ctx):
    """The streams the main window opens at its start for push-to-talk, whatever the wake phrase."""
    app = ctx["app"]
    wait_until(lambda: app.page_value("pages.voice.microphoneReady()"), what="the push-to-talk microphone")
    wait_until(lambda: microphone_streams(ctx), what="its stream on the server")
    time.sleep(1)  # WebKit's capture may open its streams one after the other
    return microphone_streams(ctx)


def consent_record(ctx):
    path = os.path.join(ctx["desktop"].env["XDG_CONFIG_HOME"], "merrowin", "speech-consent")
    try:
        with open(path) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def main_state(app):
    return app.hook_call("mainWindow", "state")


def assert_not_listening(ctx, why):
    assert helpers(ctx) == [], "a wake helper runs %s" % why
    opened = microphone_streams(ctx) - ctx["push_to_talk"]
    assert not opened, "a microphone stream opened %s: %s" % (why, ctx["microphone"].pactl("list", "source-outputs").stdout)


def x_click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(int(x)), str(int(y)), "click", "1"], check=True,
                   timeout=10)


def answer_dialog(ctx, button):
    """Clicks `button` of the question with the X pointer, where the app's accessibility tree puts it."""
    window = wait_until(dialogs, what="the wake-word question")[0]
    pid = int(subprocess.run(["xdotool", "getwindowpid", str(window)], capture_output=True, text=True,
                             timeout=10).stdout)

    def located():
        tree = ctx["app"].invoke("desk_get_ui_elements_native", {"pid": pid, "max_depth": 12})
        element = find_element(tree, button)
        return element if element and element["size"]["width"] > 0 else None

    element = wait_until(located, what="the %r button in the accessibility tree" % button)
    x_click(element["position"]["x"] + element["size"]["width"] / 2,
            element["position"]["y"] + element["size"]["height"] / 2)
    wait_until(lambda: not dialogs(), what="the question to close")


# ----- tests -----
def test_nothing_listens_until_the_user_answers(ctx):
    app = ctx["app"]
    settled_state(app)
    assert consent_record(ctx) is None
    ctx["push_to_talk"] = push_to_talk_streams(ctx)
    sign_in_through_browser(app, ctx["desktop"], ctx["stand_in"])
    wait_until(dialogs, what="the wake-word question after sign-in")
    # The question waits for the user; meanwhile nothing listens and nothing is recorded.
    for _ in range(4):
        assert_not_listening(ctx, "before the question is answered")
        assert consent_record(ctx) is None
        time.sleep(0.5)
    answer_dialog(ctx, "Don't Allow")
    wait_until(lambda: consent_record(ctx), lambda word: word == "denied", what="the recorded refusal")
    wait_until(lambda: main_state(app)["wakeError"], lambda e: e == "speech_denied", what="speech_denied")
    time.sleep(1)
    assert_not_listening(ctx, "after Don't Allow")


def test_dont_allow_holds_across_a_restart(ctx):
    app = ctx["restart"]()
    state = settled_state(app)
    assert state["user"], "still signed in"
    ctx["push_to_talk"] = push_to_talk_streams(ctx)
    wait_until(lambda: main_state(app)["wakeError"], lambda e: e == "speech_denied", what="speech_denied")
    time.sleep(2)
    assert dialogs() == [], "a refused question is not put again by itself"
    assert_not_listening(ctx, "after a restart with the refusal recorded")
    # The Access step says so (signed in, the onboarding goes there from its start).
    real_click(app, "onboarding-get-started")
    wait_for(app, "onboarding-step-access", timeout=30)
    wait_until(lambda: app.run("""const row = document.querySelector('[data-testid="onboarding-permission-speech"]');
                                  return row ? row.dataset.status : null;"""),
               lambda status: status == "denied", what="the Speech Recognition row")


def test_grant_asks_again_and_allow_starts_listening(ctx):
    app = ctx["app"]
    real_click(app, selector='[data-testid="onboarding-permission-speech"] button')
    answer_dialog(ctx, "Allow")
    wait_until(lambda: consent_record(ctx), lambda word: word == "authorized", what="the recorded consent")
    wait_until(lambda: app.run("""return document.querySelector('[data-testid="onboarding-permission-speech"]')
                                         .dataset.status;"""),
               lambda status: status == "granted", what="the row granted")
    # The main window has the focus back, which arms the wake phrase: now it listens.
    wait_until(lambda: helpers(ctx), what="the wake helper")
    wait_until(lambda: microphone_streams(ctx) - ctx["push_to_talk"], what="the helper's microphone stream")


if __name__ == "__main__":
    test_auth.main([test_nothing_listens_until_the_user_answers, test_dont_allow_holds_across_a_restart,
                    test_grant_asks_again_and_allow_starts_listening],
                   with_microphone=True, speech_consent=None)
