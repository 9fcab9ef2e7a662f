#!/usr/bin/env python3
"""Pointing benchmark (not a test): `guideTo` for a named button of a window of about 1,000
accessible nodes, with the main window visible.

  (a) the landed native tree walk alone (desk_get_ui_elements_native, depth 12), from the page
  (b) guideTo, tree tier, caches cold (a fresh engine: app list and tree fetched)
  (c) guideTo, tree tier, caches warm (within the 2.5 s cache lifetime)
  (e) locateElement alone, tree tier, caches warm (the engine without events and input)
  (f) a no-op desk command, to tell a loaded machine's bridge from the engine
  (g) a turn's pre-warm started, then guideTo at once (caches cold; the guide joins the walk)
  (d) guideTo, vision tier, signed in against an instant stand-in backend (capture, two grid
      images, two answers, element checks)

Usage: bench/pointing/run_pointing_bench.py --build BUILD_DIR [--quick]   (re-runs itself in a private desktop)
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from merrowin_e2e import App, StandIn, _in_desktop_session  # noqa: E402

COLD_RUNS = 15
WARM_RUNS = 30
VISION_RUNS = 10
TARGET = "Item 42"

# Times one expression per run in the page; `setup` runs before each timed call, untimed.
TIMED = """
const done = arguments[arguments.length - 1];
const [runs] = arguments;
const pages = window.__MERROWIN_PAGES__;
(async () => {
  const times = [];
  let last = null;
  for (let i = 0; i < runs; i++) {
    await (%(setup)s);
    const t = performance.now();
    last = await (%(call)s);
    times.push(performance.now() - t);
  }
  done({ times, last });
})().catch((e) => done({ error: String(e && e.stack || e) }));
"""


def timed(app, call, runs, setup="null", timeout=300):
    result = app.run_async(TIMED % {"call": call, "setup": setup}, runs, timeout=timeout)
    if "error" in result:
        raise SystemExit("benchmark call failed: %s" % result["error"])
    return result


def summary(name, result):
    times = result["times"]
    line = "%-44s median %7.1f ms  mean %7.1f ms  min %7.1f ms  max %7.1f ms  (n=%d)" % (
        name, statistics.median(times), statistics.mean(times), min(times), max(times), len(times))
    print(line, flush=True)
    return statistics.median(times)


def count_nodes(tree):
    return sum(1 + count_nodes(e.get("children") or []) for e in tree)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="two or three runs of each, only to show that every part still works")
    opts = parser.parse_args()
    if opts.quick:
        global COLD_RUNS, WARM_RUNS, VISION_RUNS
        COLD_RUNS, WARM_RUNS, VISION_RUNS = 2, 3, 2
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    build = os.path.abspath(opts.build)
    fixture_path = os.path.join(build, "tests", "accessibility", "a11y_fixture")

    with StandIn() as stand_in:
        with App(os.path.join(build, "ravomerrowin-stand-ins"),
                 args=stand_in.app_args()) as app:
            app.stand_in = stand_in
            app.switch_to("main")
            app.wait_for_pages()
            fixture = subprocess.Popen([fixture_path, "--title", "Pointing bench", "--name", "pointbench",
                                        "--x", "1200", "--y", "100", "--grid", "1000"],
                                       stdout=subprocess.PIPE, text=True)
            lines = []
            threading.Thread(target=lambda: [lines.append(l) for l in fixture.stdout], daemon=True).start()
            deadline = time.time() + 20
            while not any(l.startswith("ready") for l in lines):
                if time.time() > deadline:
                    raise SystemExit("fixture did not start")
                time.sleep(0.05)
            try:
                run(app, fixture.pid)
            finally:
                fixture.kill()


def run(app, pid):
    answer = app.page_call('pages.capture.requestPermission("accessibility")')
    assert answer.get("ok") == "granted", answer
    tree = app.invoke("desk_get_ui_elements_native", {"pid": pid, "max_depth": 12})
    print("fixture window: %d accessible nodes (depth 12)" % count_nodes(tree), flush=True)
    app_name = [a for a in app.invoke("desk_list_apps") if a["pid"] == pid][0]["name"]
    guide = 'pages.pointing.guideTo(%s, %s)' % (json.dumps(TARGET), json.dumps(app_name))
    # One guide first: the overlays are created once per app, not per call.
    app.page_call(guide)

    walk = summary("(a) native tree walk (landed command)",
                   timed(app, "pages.desk.deskGetUiElementsNative(%d, { max_depth: 12 })" % pid, COLD_RUNS))
    cold_result = timed(app, guide, COLD_RUNS, setup="pages.pointing.configurePointing()")
    assert cold_result["last"]["source"] == "ax" and cold_result["last"]["label"] == TARGET, cold_result["last"]
    cold = summary("(b) guideTo, tree tier, caches cold", cold_result)
    # Each warm call follows a fresh prewarm (untimed), so the 2.5 s cache never lapses mid-run.
    warm = summary("(c) guideTo, tree tier, caches warm",
                   timed(app, guide, WARM_RUNS, setup="pages.pointing.prewarmUiTree(%s)" % json.dumps(app_name)))

    summary("(g) pre-warm started, then guideTo (cold)",
            timed(app, "(pages.pointing.prewarmUiTree(%s), %s)" % (json.dumps(app_name), guide), COLD_RUNS,
                  setup="pages.pointing.configurePointing()"))
    locate = 'pages.pointing.locateElement(%s, %s)' % (json.dumps(TARGET), json.dumps(app_name))
    summary("(e) locateElement, tree tier, caches warm",
            timed(app, locate, WARM_RUNS, setup="pages.pointing.prewarmUiTree(%s)" % json.dumps(app_name)))
    summary("(f) no-op desk command (cursor position)", timed(app, "pages.desk.deskCursorPosition()", WARM_RUNS))

    token = app.stand_in.control("token")
    record = {"jwt": token["jwt"], "sessionSecret": token["sessionSecret"],
              "deviceRefreshToken": token["refreshToken"], "user": token["user"]}
    app.page_call("pages.auth.writeAuthRecord(%s)" % json.dumps(record))
    vision_call = 'pages.pointing.guideTo("the blue frobnicator", %s)' % json.dumps(app_name)
    vision_result = timed(app, vision_call, VISION_RUNS, setup="pages.pointing.configurePointing()")
    assert vision_result["last"]["source"] == "vision", vision_result["last"]
    vision = summary("(d) guideTo, vision tier, instant stand-in", vision_result)

    print("load average: %s" % open("/proc/loadavg").read().strip(), flush=True)
    print("cold / walk = %.2f (goal: at most 1.5); cold goal under 250 ms; warm goal under 20 ms"
          % (cold / walk), flush=True)
    print(json.dumps({"walk_ms": walk, "cold_ms": cold, "warm_ms": warm, "vision_ms": vision}), flush=True)


if __name__ == "__main__":
    main()
