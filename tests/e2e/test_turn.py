#!/usr/bin/env python3
"""A question answered from the screen, end to end, in the stand-in build: a typed question
points at a button of a GTK window, the exchange lands in the per-app history file and in the
backend's history with one conversation id, a click request presses the button, a risky plan
waits for "yes", and "stop" ends speech."""

import json
import os
import subprocess
import threading
import time

from merrowin_e2e import main

WAIT_S = 15
# "Where is the OK button?" scores too low against the title "OK" for the tree tier, so the vision
# tier decides: the stand-in names the middle cell of the grid and then of the zoom grid, which on a
# 1920 x 1080 display is the point (1080, 641). The window is placed so that its OK button lies
# there, and the element check under that point snaps the guide to the button's centre.
FIXTURE_X, FIXTURE_Y = 834, 596


def wait_until(read, accept, what, timeout=WAIT_S):
    deadline = time.time() + timeout
    while True:
        value = read()
        if accept(value):
            return value
        if time.time() > deadline:
            raise AssertionError("%s: last seen %r" % (what, value))
        time.sleep(0.05)


def ok(app, expression, timeout=60):
    result = app.page_call(expression, timeout=timeout)
    assert "ok" in result, result
    return result["ok"]


class Fixture:
    """A GTK window with the buttons Save, Cancel and OK; it reports clicks and keys."""

    def __init__(self, app, title, x, y):
        path = os.path.join(os.path.dirname(app.binary), "tests", "accessibility", "a11y_fixture")
        self.proc = subprocess.Popen([path, "--title", title, "--name", "turnfix",
                                      "--x", str(x), "--y", str(y)],
                                     stdout=subprocess.PIPE, text=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: [l for l in self.lines if l.startswith("ready ")], bool, "fixture ready")
        self.pid = self.proc.pid

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def saw(self, line):
        return line in self.lines

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def find(tree, title):
    for element in tree:
        if element.get("title") == title and element.get("position"):
            return element
        found = find(element.get("children") or [], title)
        if found:
            return found
    return None


def streamed(text):
    """A scripted streamed answer in the backend's event form."""
    return [{"status": 200, "headers": {"Content-Type": "text/event-stream"},
             "chunks": ["data: %s\n\n" % json.dumps({"type": "done", "text": text})]}]


STATE = {}


def test_signed_in_with_a_fixture_in_front(app):
    app.switch_to("main")
    token = app.stand_in.control("token")
    record = {"jwt": token["jwt"], "sessionSecret": token["sessionSecret"],
              "deviceRefreshToken": token["refreshToken"], "user": token["user"]}
    ok(app, "pages.auth.writeAuthRecord(%s).then(() => pages.auth.setCurrentJwt(%s))"
       % (json.dumps(record), json.dumps(token["jwt"])))
    assert ok(app, "pages.auth.isSignedIn()") is True
    assert ok(app, 'pages.capture.requestPermission("accessibility")') == "granted"
    # Answers are shown, not spoken, so the test does not wait on speech.
    fixture = Fixture(app, "Turn fixture", FIXTURE_X, FIXTURE_Y)
    STATE["fixture"] = fixture
    subprocess.run(["xdotool", "search", "--name", "Turn fixture", "windowactivate", "--sync"],
                   check=False, timeout=10)
    for event in ("merrowin:point", "merrowin:card-text", "tts-done"):
        app.listen(event)


def test_where_is_a_button_points_at_its_centre(app):
    fixture = STATE["fixture"]
    result = ok(app, 'pages.turn.runTextTurn("where is the OK button?")')
    assert result["pointed"] is True, result
    assert result["answer"], result
    tree = app.invoke("desk_get_ui_elements_native", {"pid": fixture.pid, "max_depth": 12})
    target = find(tree, "OK")
    points = wait_until(lambda: app.received("merrowin:point"), bool, "a point event")
    point = points[0]
    x, y = target["position"]["x"], target["position"]["y"]
    w, h = target["size"]["width"], target["size"]["height"]
    assert x <= point["x"] <= x + w and y <= point["y"] <= y + h, (point, target)
    cards = app.received("merrowin:card-text")
    assert {"role": "user", "text": "where is the OK button?"} in cards, cards
    assert any(c["role"] == "assistant" and c["text"] == result["answer"] for c in cards), cards


def test_the_exchange_is_in_both_histories(app):
    history = wait_until(lambda: ok(app, "pages.backend.loadLocalHistory()"),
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
    conversation = ok(app, "pages.turn.state().conversationId")
    assert conversation, "no conversation id kept"
    assert second.get("conversationId") == conversation or conversation in json.dumps(second)


def test_click_request_presses_the_button(app):
    fixture = STATE["fixture"]
    result = ok(app, 'pages.turn.runTextTurn("click the OK button")')
    assert result["answer"].startswith("Done. Clicked OK"), result
    wait_until(lambda: fixture.saw("clicked label=OK"), bool, "the fixture's click on OK")


def test_risky_plan_waits_for_yes(app):
    fixture = STATE["fixture"]
    app.stand_in.control("script", {"path": "/api/merrowin/vision",
                                    "replies": streamed("I'll delete the last letter. [KEY:backspace]")})
    held = ok(app, 'pages.turn.runTextTurn("delete the last letter in the entry")')
    assert held["pending"] is True, held
    assert ok(app, "pages.turn.state().pendingPlan !== null") is True
    time.sleep(0.5)
    assert not [l for l in fixture.lines if l.startswith("key name=BackSpace")], fixture.lines
    done = ok(app, 'pages.turn.runTextTurn("yes")')
    assert done["actionOk"] is True, done
    wait_until(lambda: [l for l in fixture.lines if l.startswith("key name=BackSpace")], bool,
               "the backspace key reaching the fixture")


def test_stop_ends_speech_and_answers_nothing(app):
    result = ok(app, 'pages.turn.runTextTurn("stop")')
    assert result == {"transcript": "stop", "answer": "", "pointed": False}, result
    assert ok(app, "pages.turn.state().pendingPlan") is None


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
