#!/usr/bin/env python3
"""The live conversation in the stand-in build, with a private PulseAudio server whose pipe source
is the microphone: a manual start streams 16 kHz audio to the realtime stand-in, speech written
into the pipe is heard and answered, a tool call is answered, a go-away is followed by a resumed
connection, refused reconnects end the session with the dropped text, and a stop leaves no socket
open."""
import functools
import json
import os
import time

import merrowin_e2e
from merrowin_e2e import main, sign_in
from pulse_microphone import use_pulse_microphone

# Started before the app so that the app records from this server (see test_voice.py).
microphone = use_pulse_microphone() if os.environ.get("DISPLAY") else None

DROPPED = "The live connection dropped. Please try again."
# Starting and stopping a session waits on the realtime stand-in's connection.
SESSION_S = 60
wait_until = functools.partial(merrowin_e2e.wait_until, timeout=20)


def frames(app, kind=None, direction=None):
    return [f for f in app.stand_in.log()["realtime"]
            if (kind is None or f.get("type", "").startswith(kind))
            and (direction is None or f.get("dir") == direction)]


def notes(app):
    texts = []
    for frame in frames(app, "clientContent", "in"):
        for turn in frame["message"]["clientContent"].get("turns", []):
            for part in turn.get("parts", []):
                texts.append(part.get("text"))
    return texts


START = """
window.__liveEnds = [];
return pages.live.startLiveConversation({ trigger: "manual",
  callbacks: { onEnd: (reason, message) => window.__liveEnds.push([reason, message || null]) } });
"""


def start(app):
    assert app.page_value("(async () => { %s })()" % START, timeout=SESSION_S) is True


def test_signed_in(app):
    app.switch_to("main")
    token = sign_in(app)
    app.page_value("pages.auth.setCurrentJwt(%s)" % json.dumps(token["jwt"]))
    for event in ("merrowin:card-text", "merrowin:card-state"):
        app.listen(event)


def test_manual_start_streams_the_microphone(app):
    start(app)
    assert app.page_value("pages.live.state()")["active"] is True
    assert "[session_started]" in notes(app)
    audio = wait_until(lambda: frames(app, "realtimeInput.audio", "in"), lambda f: len(f) >= 50,
                       "microphone frames at the stand-in")
    assert audio[-1]["message"]["realtimeInput"]["audio"]["mimeType"] == "audio/pcm;rate=16000"
    # 128-sample blocks (256 bytes, 344 Base64 characters): the capture worklet loaded; the
    # script processor fallback would send 4096-sample ones.
    sizes = [len(f["message"]["realtimeInput"]["audio"]["data"]) for f in audio]
    assert sizes.count(344) > len(sizes) // 2, sizes[:20]
    token_calls = app.stand_in.requests("/api/merrowin/voice-token")
    assert len(token_calls) == 1 and token_calls[0]["auth"] == "bearer", token_calls
    assert {"session": "live"} in app.received("merrowin:card-state")


def test_spoken_question_is_heard_and_answered(app):
    microphone.say("what is on my screen", 2)
    cards = wait_until(lambda: app.received("merrowin:card-text"),
                       lambda c: any(x["role"] == "assistant" and x.get("partial") is False for x in c),
                       "an answered spoken turn", timeout=40)
    assert any(x["role"] == "user" and x["text"] for x in cards), cards
    assert frames(app, "serverContent.modelTurn", "out"), "no audio reached the page"


def test_tool_call_is_answered(app):
    app.stand_in.control("realtime", {"send": {"toolCall": {"functionCalls": [
        {"id": "t-1", "name": "web_search", "args": {"query": "weather"}}]}}})
    response = wait_until(lambda: frames(app, "toolResponse", "in"), bool, "the tool response")
    reply = response[0]["message"]["toolResponse"]["functionResponses"][0]
    assert reply["id"] == "t-1" and reply["name"] == "web_search", reply
    assert "results" in reply["response"], reply


def test_go_away_resumes_with_the_handle(app):
    setups_before = len(frames(app, "setup", "in"))
    app.stand_in.control("realtime", {"send": {"goAway": {"timeLeft": "1s"}}})
    setups = wait_until(lambda: frames(app, "setup", "in"), lambda s: len(s) > setups_before,
                        "a new connection")
    assert setups[-1]["message"]["setup"].get("sessionResumption", {}).get("handle"), setups[-1]
    wait_until(lambda: notes(app), lambda n: "[session_reconnected]" in n, "the reconnected note")
    assert app.page_value("pages.live.state()")["active"] is True


def test_refused_reconnects_end_with_the_dropped_text(app):
    app.stand_in.control("realtime", {"refuse": 4})
    app.stand_in.control("realtime", {"close": 1011})
    ends = wait_until(lambda: app.run("return window.__liveEnds;"), bool,
                      "the session's end", timeout=30)
    assert ends == [["error", DROPPED]], ends
    assert app.page_value("pages.live.state()")["active"] is False


def recording_streams():
    return len(microphone.pactl("list", "short", "source-outputs").stdout.splitlines())


def settled_recording_streams():
    # The session ended by the test before may still be closing its recording.
    last = recording_streams()
    while True:
        time.sleep(1)
        now = recording_streams()
        if now == last:
            return now
        last = now


def test_stop_leaves_no_socket_open(app):
    before = settled_recording_streams()
    start(app)
    wait_until(recording_streams, lambda n: n > before, "the session's microphone recording")
    app.page_value("pages.live.stopLiveConversation()", timeout=SESSION_S)
    # No microphone track left live: the session's recording stream is gone from the server.
    wait_until(recording_streams, lambda n: n == before, "the microphone released", timeout=10)
    time.sleep(1)
    log = frames(app)
    opens = len([f for f in log if f.get("type") == "open"])
    closes = len([f for f in log if f.get("type") == "close"])
    assert opens == closes, (opens, closes)
    assert app.run("return window.__liveEnds;") == [["user", None]]
    assert {"session": "ended"} in app.received("merrowin:card-state")


if __name__ == "__main__":
    main([
        test_signed_in,
        test_manual_start_streams_the_microphone,
        test_spoken_question_is_heard_and_answered,
        test_tool_call_is_answered,
        test_go_away_resumes_with_the_handle,
        test_refused_reconnects_end_with_the_dropped_text,
        test_stop_leaves_no_socket_open,
    ], stand_in=True)
