#!/usr/bin/env python3
"""Turn pipeline benchmark (not a test), in the stand-in build with the main window visible and a
GTK window in front on a 1920 x 1080 screen; the stand-in answers at once (streamed).

Times, per turn, from `runTextTurn` to the first answer text shown on the card and to the guide's
point, and where the time goes: each collaborator of the turn (target, capture, health, tree,
request, ...) is wrapped with a timer inside the page. The request to the stand-in is timed
separately, so the app's own share is the total less the stand-in's time to answer.

Usage: bench/turn/run_turn_bench.py --app build/ravomerrowin [--turns 15 | --quick]
(--quick: one turn on each road, only to show that every part still works)
"""
import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import test_turn  # noqa: E402
from merrowin_e2e import main  # noqa: E402

TIMED = """
const done = arguments[arguments.length - 1];
const [question, turns] = arguments;
const pages = window.__MERROWIN_PAGES__;
const real = pages.turn.pageTurnDeps;
let start = 0, firstText = null, point = null;
(async () => {
  // The guide emits its point through its own channel: hear it as the overlays do.
  const unlisten = await pages.listenAppEvent("merrowin:point", () => {
    if (point === null) point = performance.now() - start;
  });
  const runs = [];
  for (let i = 0; i < turns; i++) {
    const spent = {};
    firstText = null;
    point = null;
    const deps = {};
    for (const [name, fn] of Object.entries(real)) {
      if (typeof fn !== "function") { deps[name] = fn; continue; }
      deps[name] = (...args) => {
        const t = performance.now();
        const out = fn(...args);
        const add = () => { spent[name] = (spent[name] || 0) + performance.now() - t; };
        if (out && typeof out.then === "function") out.then(add, add); else add();
        return out;
      };
    }
    const emit = deps.emit;
    // Each emit is a round trip through the shell; the awaited ones before the first text are on
    // its path.
    const emits = [];
    let emitsBeforeText = 0;
    deps.emit = (name, payload) => {
      if (name === "merrowin:card-text" && payload.role === "assistant" && firstText === null)
        firstText = performance.now() - start;
      if (name === "merrowin:point" && point === null) point = performance.now() - start;
      const t = performance.now();
      const before = firstText === null;
      const out = emit(name, payload);
      const add = () => {
        const d = performance.now() - t;
        emits.push(d);
        if (before) emitsBeforeText += d;
      };
      out.then(add, add);
      return out;
    };
    deps.speakHosted = async () => undefined;
    deps.speakNative = async () => undefined;
    const turn = pages.turn.createTurnPipeline(deps);
    start = performance.now();
    await turn.runTextTurn(question);
    runs.push({ firstText, point, total: performance.now() - start, spent, emits, emitsBeforeText });
  }
  unlisten();
  done(runs);
})().catch((e) => done("failed: " + (e && e.stack || e)));
"""

STAND_IN_ANSWER = """
const done = arguments[arguments.length - 1];
const [base, jwt, turns] = arguments;
(async () => {
  const times = [];
  for (let i = 0; i < turns; i++) {
    const t = performance.now();
    const r = await fetch(base + "/api/merrowin/vision", { method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer " + jwt },
      body: JSON.stringify({ prompt: "what is on my screen?", stream: true }) });
    await r.text();
    times.push(performance.now() - t);
  }
  done(times);
})().catch((e) => done("failed: " + e));
"""


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def report(label, runs, stand_in_ms):
    print("\n%s (%d turns)" % (label, len(runs)))
    first = median([r["firstText"] for r in runs])
    point = median([r["point"] for r in runs])
    print("  first answer text: median %.1f ms; less the stand-in: %.1f ms" % (first, first - stand_in_ms))
    if point is not None:
        print("  guide's point:     median %.1f ms" % point)
    each = [d for r in runs for d in r["emits"]]
    print("  emits: %d per turn, one round trip median %.1f ms; in emits started before the first "
          "text (summed, they overlap): median %.1f ms" % (median([len(r["emits"]) for r in runs]), median(each),
                              median([r["emitsBeforeText"] for r in runs])))
    names = sorted({n for r in runs for n in r["spent"]},
                   key=lambda n: -median([r["spent"].get(n, 0) for r in runs]))
    for name in names:
        value = median([r["spent"].get(name, 0) for r in runs])
        if value >= 0.5:
            print("  %-22s %8.1f ms" % (name, value))


def bench(app, turns):
    test_turn.test_signed_in_with_a_fixture_in_front(app)
    jwt = app.page_value("pages.auth.currentJwt()")
    stand_in = app.run_async(STAND_IN_ANSWER, app.stand_in.base, jwt, turns, timeout=120)
    assert isinstance(stand_in, list), stand_in
    stand_in_ms = statistics.median(stand_in)
    print("stand-in answer request from the page: median %.1f ms" % stand_in_ms)
    for label, question in (("answer road", "what is on my screen?"),
                            ("pointing road", "where is the OK button?")):
        runs = app.run_async(TIMED, question, turns, timeout=600)
        assert isinstance(runs, list), runs
        report(label, runs, stand_in_ms)
        print("  raw:", json.dumps([{k: r[k] for k in ("firstText", "point", "total")} for r in runs]))
    test_turn.test_fixture_cleanup(app)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=15)
    parser.add_argument("--quick", action="store_true")
    opts, rest = parser.parse_known_args()
    if opts.quick:
        opts.turns = 1
    main([lambda app: bench(app, opts.turns)], [sys.argv[0]] + rest, stand_in=True)
