#!/usr/bin/env python3
"""A question answered from the screen, end to end, in the stand-in build: a typed question
points at a button of a GTK window, the exchange lands in the per-app history file and in the
backend's history with one conversation id, a click request presses the button, a risky plan
waits for "yes", and "stop" ends speech."""

import atexit
import functools
import json
import os
import subprocess
import time

import merrowin_e2e
from merrowin_e2e import FixtureProcess, find_element, inside, main, sign_in
from pulse_microphone import PulseMicrophone

# Speech plays in real time into this private server's null sink, so a long answer is still being
# spoken when "stop" is said. Started before the app (which main() starts); without a display this
# file re-runs itself in a desktop session first, and starts the server there.
if os.environ.get("DISPLAY"):
    speakers = PulseMicrophone()
    atexit.register(speakers.stop)
    os.environ.update(speakers.env)

# "Where is the OK button?" scores too low against the title "OK" for the tree tier, so the vision
# tier decides: the stand-in names the middle cell of the grid and then of the zoom grid, which on a
# 1920 x 1080 display is the point (1080, 641). The window is placed so that its OK button lies
# there, and the element check under that point snaps the guide to the button's centre.
FIXTURE_X, FIXTURE_Y = 834, 596
# A whole turn: the capture, the backend's answer and any action it runs.
TURN_S = 60
wait_until = functools.partial(merrowin_e2e.wait_until, timeout=15)


class Fixture(FixtureProcess):
    """A GTK window with the buttons Save, Cancel and OK; it reports clicks and keys."""

    def __init__(self, app, title, x, y):
        path = os.path.join(os.path.dirname(app.binary), "tests", "accessibility", "a11y_fixture")
        super().__init__([path, "--title", title, "--name", "turnfix", "--x", str(x), "--y", str(y)])

    def saw(self, line):
        return line in self.lines


def streamed(text):
    """A scripted streamed answer in the backend's event form."""
    return [{"status": 200, "headers": {"Content-Type": "text/event-stream"},
             "chunks": ["data: %s\n\n" % json.dumps({"type": "done", "text": text})]}]


STATE = {}


def test_signed_in_with_a_fixture_in_front(app):
    app.switch_to("main")
    token = sign_in(app)
    app.page_value("pages.auth.setCurrentJwt(%s)" % json.dumps(token["jwt"]))
    assert app.page_value('pages.capture.requestPermission("accessibility")') == "granted"
    # Answers are shown, not spoken, so the test does not wait on speech.
    fixture = Fixture(app, "Turn fixture", FIXTURE_X, FIXTURE_Y)
    STATE["fixture"] = fixture
    subprocess.run(["xdotool", "search", "--name", "Turn fixture", "windowactivate", "--sync"],
                   check=False, timeout=10)
    for event in ("merrowin:point", "merrowin:card-text", "tts-done"):
        app.listen(event)


def test_where_is_a_button_points_at_its_centre(app):
    fixture = STATE["fixture"]
    result = app.page_value('pages.turn.runTextTurn("where is the OK button?")', timeout=TURN_S)
    assert result["pointed"] is True, result
    assert result["answer"], result
    target = find_element(fixture.ui_tree(app), "OK")
    points = wait_until(lambda: app.received("merrowin:point"), bool, "a point event")
    point = points[0]
    assert inside(point, target), (point, target)
    cards = app.received("merrowin:card-text")
    assert {"role": "user", "text": "where is the OK button?"} in cards, cards
    assert any(c["role"] == "assistant" and c["text"] == result["answer"] for c in cards), cards


def test_the_exchange_is_in_both_histories(app):
    history = wait_until(lambda: app.page_value("pages.backend.loadLocalHistory()"),
                         lambda h: any(any(e.get("text") == "where is the OK button?"
                                           for e in v) for v in h.values()),
                         "the per-app history file")
    assert all(isinstance(v, list) for v in history.values())
    appends = wait_until(lambda: app.stand_in.requests("/api/merrowin/history"),
                         lambda r: len([q for q in r if q["method"] == "POST"]) >= 2,
                         "history appends")
    posts = [q for q in appends if q["method"] == "POST"]
    first, second = posts[0]["body"], posts[1]["body"]
    assert first["role"] == "user" and second["role"] == "assistant", (first, second)
    conversation = app.page_value("pages.turn.state().conversationId")
    assert conversation, "no conversation id kept"
    assert second.get("conversationId") == conversation or conversation in json.dumps(second)


def test_click_request_presses_the_button(app):
    fixture = STATE["fixture"]
    result = app.page_value('pages.turn.runTextTurn("click the OK button")', timeout=TURN_S)
    assert result["answer"].startswith("Done. Clicked OK"), result
    wait_until(lambda: fixture.saw("clicked label=OK"), bool, "the fixture's click on OK")


def test_risky_plan_waits_for_yes(app):
    fixture = STATE["fixture"]
    app.stand_in.control("script", {"path": "/api/merrowin/vision",
                                    "replies": streamed("I'll delete the last letter. [KEY:backspace]")})
    held = app.page_value('pages.turn.runTextTurn("delete the last letter in the entry")', timeout=TURN_S)
    assert held["pending"] is True, held
    assert app.page_value("pages.turn.state().pendingPlan !== null") is True
    time.sleep(0.5)
    assert not [l for l in fixture.lines if l.startswith("key name=BackSpace")], fixture.lines
    done = app.page_value('pages.turn.runTextTurn("yes")', timeout=TURN_S)
    assert done["actionOk"] is True, done
    wait_until(lambda: [l for l in fixture.lines if l.startswith("key name=BackSpace")], bool,
               "the backspace key reaching the fixture")


LONG_ANSWER = " ".join("This is sentence number %d of a long answer." % n for n in range(1, 41))


def speech_children(app):
    """The app's system voice processes (espeak-ng) that are still running."""
    alive = []
    for pid in app._own_processes():
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
        if name.startswith("espeak") and state != "Z":
            alive.append(pid)
    return alive


def test_stop_ends_speech_and_answers_nothing(app):
    # A long answer being spoken by the system voice.
    app.invoke("desk_speak", {"text": LONG_ANSWER})
    wait_until(lambda: speech_children(app), bool, "the system voice speaking")
    time.sleep(1)
    assert speech_children(app), "the system voice ended before the stop"

    result = app.page_value('pages.turn.runTextTurn("stop")', timeout=TURN_S)
    assert result == {"transcript": "stop", "answer": "", "pointed": False}, result
    assert app.page_value("pages.turn.state().pendingPlan") is None
    # The voice fell silent: its process is gone, long before the answer's end.
    wait_until(lambda: not speech_children(app), bool, "the system voice to stop", timeout=5)


def test_fixture_cleanup(app):
    STATE.pop("fixture").stop()


if __name__ == "__main__":
    main([
        test_signed_in_with_a_fixture_in_front,
        test_where_is_a_button_points_at_its_centre,
        test_the_exchange_is_in_both_histories,
        test_click_request_presses_the_button,
        test_risky_plan_waits_for_yes,
        test_stop_ends_speech_and_answers_nothing,
        test_fixture_cleanup,
    ], stand_in=True)
