#!/usr/bin/env python3
"""Live conversation benchmark (not a test), in the stand-in build with the main window visible and
a private PulseAudio server whose pipe source is the microphone.

A live session runs for 60 s with ambient frames on, built from the page's real collaborators with
timers wrapped around them (a controller of its own, as the main window would create it). Every
10 s a question is spoken into the pipe, and the realtime stand-in answers it with 24 kHz audio.

Measured in the page:
  - microphone block to WebSocket send: from the block's arrival from the capture worklet to the
    return of the socket send (Base64 and the client library's framing included);
  - how late blocks reach the page: each block's arrival against the capture clock's 8 ms cadence,
    above the best one seen (time the blocks wait in the page's task queue);
  - model audio frame received to its block scheduled on the audio clock, for blocks scheduled by
    their own arrival (the cushion's third block, a restart); blocks that arrive while audio plays
    wait by design for the next pass and are reported apart, with the audio still scheduled ahead
    of the clock when each block is scheduled (must stay above 0);
and from /proc, the CPU time of the page's WebKit web processes over an idle stretch and over the
session.

Usage: bench/live/run_live_bench.py --app build/ravomerrowin [--seconds 60 | --quick]
(--quick: a short session with one question, only to show that every part still works)
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import test_live  # noqa: E402  (starts the pipe microphone before the app)
from merrowin_e2e import main  # noqa: E402

START = """
const done = arguments[arguments.length - 1];
(async () => {
  const pages = window.__MERROWIN_PAGES__;
  const { createLiveController, liveDeps } = await pages.live.benchParts();
  const m = { micSend: [], micArrive: [], micUnsent: 0, decode: [], onArrival: [], waited: [],
              lead: [], fifo: [], arrival: null };
  window.__liveBench = m;
  let sentAt = null;
  const deps = { ...liveDeps, screenAware: () => true };
  deps.transport = {
    connect: (params, handlers, signal) =>
      liveDeps.transport.connect(params, { ...handlers, onMessage: (message) => {
        const parts = (message && message.serverContent && message.serverContent.modelTurn &&
          message.serverContent.modelTurn.parts) || [];
        const audio = parts.filter((p) => p.inlineData && /^audio\\/pcm/.test(p.inlineData.mimeType || ""));
        const t = performance.now();
        m.arrival = audio.length ? t : null;
        for (let i = 0; i < audio.length; i++) m.fifo.push(t);
        handlers.onMessage(message);
        if (audio.length) m.decode.push(performance.now() - t);
        m.arrival = null;
      } }, signal).then((connection) => ({ ...connection, sendAudio: (blob) => {
        connection.sendAudio(blob);
        sentAt = performance.now();
      } })),
  };
  deps.createCapture = (stream) => {
    const capture = liveDeps.createCapture(stream);
    return { ...capture, startStreaming: (onBlock) => capture.startStreaming((bytes) => {
      const t = performance.now();
      sentAt = null;
      m.micArrive.push([t, bytes.byteLength / 2 / 16]);
      onBlock(bytes);
      if (sentAt !== null) m.micSend.push(sentAt - t); else m.micUnsent++;
    }) };
  };
  deps.createPlayback = () => {
    const playback = liveDeps.createPlayback();
    const context = playback.context;
    const create = context.createBufferSource.bind(context);
    context.createBufferSource = () => {
      const source = create();
      const start = source.start.bind(source);
      source.start = (when) => {
        const t = performance.now();
        const arrived = m.fifo.shift();
        if (arrived !== undefined) (arrived === m.arrival ? m.onArrival : m.waited).push(t - arrived);
        m.lead.push((when - context.currentTime) * 1000);
        start(when);
      };
      return source;
    };
    return playback;
  };
  const controller = createLiveController(deps);
  window.__liveBenchController = controller;
  done(await controller.startLiveConversation({ trigger: "manual" }));
})().catch((e) => done("failed: " + (e && e.stack || e)));
"""

STOP = """
const done = arguments[arguments.length - 1];
(async () => {
  await window.__liveBenchController.stopLiveConversation();
  const m = window.__liveBench;
  const lateness = [];
  // Each block arrives after the audio it holds has been captured: against the capture clock
  // (the sum of the blocks' lengths), the earliest arrival is the best case.
  let clock = 0;
  const late = m.micArrive.map(([t, ms]) => { clock += ms; return t - clock; });
  const best = late.length ? Math.min(...late) : 0;
  for (const value of late) lateness.push(value - best);
  const blockMs = m.micArrive.length ? m.micArrive[0][1] : 0;
  done({ micSend: m.micSend, micUnsent: m.micUnsent, lateness, blockMs, decode: m.decode,
         onArrival: m.onArrival, waited: m.waited, lead: m.lead });
})().catch((e) => done("failed: " + (e && e.stack || e)));
"""


def pct(values, p):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def line(label, values):
    if not values:
        print("  %-44s no samples" % label)
        return
    print("  %-44s n=%-6d median %7.2f  p95 %7.2f  max %8.2f ms"
          % (label, len(values), statistics.median(values), pct(values, 95), max(values)))


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def web_processes(pid):
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children(p):
            todo.append(c)
            try:
                if open("/proc/%d/comm" % c).read().startswith("WebKitWebProces"):
                    found.append(c)
            except OSError:
                pass
    return found


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pids, seconds, during=None):
    before = {p: cpu_seconds(p) for p in pids}
    began = time.time()
    if during:
        during()
    left = seconds - (time.time() - began)
    if left > 0:
        time.sleep(left)
    wall = time.time() - began
    return {p: (cpu_seconds(p) - before[p]) / wall * 100 for p in pids}


def bench(app, seconds, idle_seconds):
    test_live.test_signed_in(app)
    pid = app.app_pid()
    pids = web_processes(pid)
    assert pids, "no WebKit web process under the app"
    idle = cpu_share(pids, idle_seconds)
    started = app.run_async(START, timeout=120)
    assert started is True, started

    def speak_now_and_then():
        began = time.time()
        while time.time() - began < seconds - 12:
            test_live.microphone.say("what is on my screen", 2)
            time.sleep(10)

    session = cpu_share(pids, seconds, speak_now_and_then)
    result = app.run_async(STOP, timeout=120)
    assert isinstance(result, dict), result

    print("\nlive session of %d s, ambient frames on, a question spoken every 10 s" % seconds)
    line("microphone block to WebSocket send", result["micSend"])
    line("microphone block lateness into the page", result["lateness"])
    print("  microphone block length %.1f ms; blocks not sent (no connection yet): %d"
          % (result["blockMs"], result["micUnsent"]))
    line("model audio message handled (decode, queue)", result["decode"])
    line("model audio received to scheduled (on arrival)", result["onArrival"])
    line("model audio received to scheduled (next pass)", result["waited"])
    line("audio scheduled ahead of the clock", result["lead"])
    print("  page CPU (WebKit web processes, %% of one core):")
    for p in pids:
        print("    pid %-8d idle %6.1f %%   session %6.1f %%" % (p, idle[p], session[p]))
    print("    all      idle %6.1f %%   session %6.1f %%" % (sum(idle.values()), sum(session.values())))
    os.system("cat /proc/loadavg")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--quick", action="store_true")
    opts, rest = parser.parse_known_args()
    idle_seconds = 30
    if opts.quick:
        opts.seconds, idle_seconds = 14, 2
    main([lambda app: bench(app, opts.seconds, idle_seconds)], [sys.argv[0]] + rest, stand_in=True)
