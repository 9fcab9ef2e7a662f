#!/usr/bin/env python3
"""The backend client against bad replies, and the per-app history file, in the stand-in build.

The page starts signed in with a token of the stand-in's test user; the calls are the bundle's
own, through `window.__MERROWIN_PAGES__` (automation mode only).
"""
import json
import os
import time

from merrowin_e2e import main, sign_in, wait_until

IDENTIFIER = "com.caldenmoor.merrowin"
HISTORY_FILE = "merrowin-conversations.json"
VISION = "/api/merrowin/vision"

ASK_STREAM = """
const done = arguments[arguments.length - 1];
const started = Date.now();
window.__MERROWIN_PAGES__.backend.askVisionStream({imageB64: "", mimeType: "image/jpeg", prompt: "q"})
  .then((text) => done({text, ms: Date.now() - started}),
        (e) => done({err: String(e && e.message), ms: Date.now() - started}));
"""


def latin1(text):
    """The control call takes bytes as the characters U+0000 to U+00FF."""
    return text.encode("utf-8").decode("latin-1")


def signed_in(app):
    app.switch_to("main")
    token = sign_in(app)
    app.page_value("pages.auth.setCurrentJwt(%s)" % json.dumps(token["jwt"]))


def script(app, *replies):
    app.stand_in.control("script", {"path": VISION, "replies": list(replies)})


def test_error_status_and_unparsable_body(app):
    signed_in(app)
    script(app, {"status": 500, "body": "boom"})
    assert app.run_async(ASK_STREAM)["err"] == "Ravo 500: boom"
    script(app, {"status": 200, "body": "<html>not json"})
    assert app.page_value('pages.backend.askText("hello")') == ""
    app.stand_in.control("script", {"path": "/api/ai/chat-tts", "replies": [{"status": 200, "body": "{}"}]})
    assert app.page_call('pages.backend.synthesizeSpeech("hi", "Kore")') == {"err": "Ravo TTS returned no audio"}
    app.stand_in.control("script", {"path": "/api/merrowin/memory", "replies": [{"status": 500, "body": {}}]})
    assert app.page_value('pages.backend.fetchMemory("q", "Terminal")') == ""


def test_stream_split_inside_a_character(app):
    # WebKit's own stream reading: an event and a four-byte character split across reads.
    event = latin1('data: {"type":"chunk","text":"naïve 😀"}\n\n')
    cut = event.index("\u00f0") + 2
    script(app, {"chunks": [event[:9], event[9:cut], event[cut:]], "chunkDelayMs": 50})
    assert app.run_async(ASK_STREAM).get("text") == "naïve 😀"


def test_stream_cut_half_way(app):
    # WebKit reports a cut connection as the end of the body, so the stream's own rule applies:
    # the incomplete last event is dropped and the text received so far is the answer.
    script(app, {"chunks": [latin1('data: {"type":"chunk","text":"half"}\n\n'), 'data: {"ty'],
                 "closeEarly": True})
    broken = app.run_async(ASK_STREAM)
    assert broken.get("text") == "half", broken


def test_slow_reply_is_cut_off_after_45_s(app):
    script(app, {"chunks": [latin1('data: {"type":"chunk","text":"slow"}\n\n'), "\n"], "chunkDelayMs": 60000})
    slow = app.run_async(ASK_STREAM, timeout=90)
    assert slow.get("err") == "Timed out after 45 s", slow
    assert 44000 <= slow["ms"] < 60000, slow
    assert app.run("return document.readyState;") == "complete"
    # The page goes on answering afterwards.
    assert app.run_async(ASK_STREAM).get("text")


def test_history_file_rules(app):
    folder = os.path.join(app.tmp, "xdg_data_home", IDENTIFIER)
    path = os.path.join(folder, HISTORY_FILE)
    os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(4096))
    assert app.page_value("pages.backend.loadLocalHistory()") == {}
    aside = [name for name in os.listdir(folder) if name.startswith(HISTORY_FILE + ".corrupt-")]
    assert len(aside) == 1 and not os.path.exists(path)
    for text in ("one", "two"):
        app.page_value('pages.backend.saveLocalHistory({"Terminal": [{"role": "user", "text": "%s"}]})' % text)
    wait_until(lambda: os.path.exists(path), what="the history file written", timeout=15)
    assert json.load(open(path)) == {"Terminal": [{"role": "user", "text": "two"}]}
    assert app.page_value("pages.backend.loadLocalHistory()") == {"Terminal": [{"role": "user", "text": "two"}]}
    # The write went through a temporary file that did not stay behind.
    leftovers = [n for n in os.listdir(folder) if HISTORY_FILE in n and n != HISTORY_FILE and ".corrupt-" not in n]
    assert leftovers == [], leftovers
    # A 50 MB file is set aside without being read into the page, which stays up.
    with open(path, "wb") as f:
        f.truncate(50 * 1024 * 1024)
    started = time.time()
    assert app.page_value("pages.backend.loadLocalHistory()") == {}
    assert time.time() - started < 10, "a 50 MB file must not be read into the page"
    assert len([n for n in os.listdir(folder) if ".corrupt-" in n]) == 2
    assert app.run("return document.readyState;") == "complete"


if __name__ == "__main__":
    main([
        test_error_status_and_unparsable_body,
        test_stream_split_inside_a_character,
        test_stream_cut_half_way,
        test_slow_reply_is_cut_off_after_45_s,
        test_history_file_rules,
    ], stand_in=True)
