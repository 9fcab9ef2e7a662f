#!/usr/bin/env python3
"""Voice latency benchmark (not a test), in the real app with the main window shown, recording
from a private PulseAudio server that hears spoken text:

  (a) push-to-talk end: from the recorder's stop to the transcription request leaving the page,
      for 3 s and 30 s recordings (the request is caught where the page hands it to fetch, so
      the stand-in's network time is not counted);
  (b) hosted speech: from the synthesis reply reaching the page to the first sample scheduled.

Usage: bench/voice/run_voice_bench.py --build BUILD_DIR [--quick]   (re-runs itself in a private desktop)
"""
import argparse
import base64
import math
import os
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from merrowin_e2e import App, _in_desktop_session  # noqa: E402
from pulse_microphone import use_pulse_microphone  # noqa: E402

RUNS = {3: 5, 30: 3}
SPEECH_RUNS = 8
SPEECH_SECONDS = 4
SENTENCE = "Hey Merrowin, open my notes and write a shopping list with milk, bread and apples. "

# The backend's fetch answers at once: what is measured is the page's own work.
SETUP = """
const done = arguments[arguments.length - 1];
const pages = window.__MERROWIN_PAGES__;
window.__bench = { sent: null, replied: null, scheduled: null, speech: arguments[0] };
pages.backend.setBackendFetch(async (url, init) => {
  window.__bench.sent = performance.now();
  const body = url.endsWith("/api/ai/chat-tts")
    ? { audioBase64: window.__bench.speech }
    : { text: "open my notes" };
  const response = new Response(JSON.stringify(body), { status: 200 });
  window.__bench.replied = performance.now();
  return response;
});
pages.voice.onPieceScheduled((index) => {
  if (index === 0) window.__bench.scheduled = performance.now();
});
pages.voice.openMicrophone().then(() => done(true), (e) => done(String(e)));
"""

STOP_AND_SEND = """
const done = arguments[arguments.length - 1];
const pages = window.__MERROWIN_PAGES__;
(async () => {
  const start = performance.now();
  const blob = await pages.voice.stopRecorder();
  const stopped = performance.now();
  await pages.backend.transcribeAudio(blob);
  return { stop: stopped - start, send: window.__bench.sent - stopped, total: window.__bench.sent - start,
           bytes: blob.size, type: blob.type };
})().then(done, (e) => done({ error: String(e) }));
"""

SPEAK = """
const done = arguments[arguments.length - 1];
const pages = window.__MERROWIN_PAGES__;
window.__bench.scheduled = null;
(async () => {
  pages.voice.speakHosted("A short answer to schedule.", "nova").catch(() => undefined);
  while (window.__bench.scheduled === null) await new Promise((r) => setTimeout(r, 5));
  const result = window.__bench.scheduled - window.__bench.replied;
  pages.voice.stopHostedSpeech();
  return result;
})().then(done, (e) => done({ error: String(e) }));
"""


def speech_pcm(seconds):
    samples = int(24000 * seconds)
    return base64.b64encode(b"".join(struct.pack("<h", int(8000 * math.sin(i * 2 * math.pi * 220 / 24000)))
                                     for i in range(samples))).decode()


def main():
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="one short recording and two syntheses, only to show that every part still works")
    opts = parser.parse_args()
    if opts.quick:
        global RUNS, SPEECH_RUNS
        RUNS, SPEECH_RUNS = {3: 1}, 2
    microphone = use_pulse_microphone()
    with App(os.path.join(os.path.abspath(opts.build), "ravomerrowin")) as app:
        app.switch_to("main")
        while not app.run("return !!window.__MERROWIN_PAGES__;"):
            time.sleep(0.1)
        ready = app.run_async(SETUP, speech_pcm(SPEECH_SECONDS))
        assert ready is True, ready
        results = {}
        for seconds, runs in RUNS.items():
            rows = []
            for _ in range(runs):
                app.run_async("const d = arguments[arguments.length - 1];"
                              "window.__MERROWIN_PAGES__.voice.startRecorder().then(() => d(true), (e) => d(String(e)));")
                microphone.say(SENTENCE * (seconds // 5 + 1), seconds)
                time.sleep(seconds)
                row = app.run_async(STOP_AND_SEND, timeout=120)
                assert "error" not in row, row
                rows.append(row)
            results[seconds] = rows
        speech = []
        for _ in range(SPEECH_RUNS):
            value = app.run_async(SPEAK, timeout=60)
            assert not isinstance(value, dict), value
            speech.append(value)
            time.sleep(0.3)

    print("push-to-talk end -> transcription request handed to fetch (ms; median, min-max over runs)")
    for seconds, rows in results.items():
        def cell(key):
            values = [r[key] for r in rows]
            return "%.1f (%.1f-%.1f)" % (statistics.median(values), min(values), max(values))
        print("  %2d s recording (%d runs, %s, ~%d KB): total %s = recorder stop %s + encode and send %s" % (
            seconds, len(rows), rows[0]["type"], statistics.median(r["bytes"] for r in rows) // 1024,
            cell("total"), cell("stop"), cell("send")))
    print("synthesis reply (%d s of 24 kHz PCM) -> first sample scheduled (ms): first %.1f, then median %.1f (%.1f-%.1f)" % (
        SPEECH_SECONDS, speech[0], statistics.median(speech[1:]), min(speech[1:]), max(speech[1:])))


if __name__ == "__main__":
    main()
