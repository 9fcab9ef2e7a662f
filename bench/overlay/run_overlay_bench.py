#!/usr/bin/env python3
"""Overlay buddy benchmark (not a test), in the real app under Xvfb with software rendering:

  (a) frame time of step + draw during flights with a caption and two annotations, on one
      display and on two (XRandR monitors), with and without a compositing manager
  (b) the time to build and send the drawn region where no compositor runs
  (c) animation frames and CPU of the app and its web processes while the buddy is idle
      (overlays shown, at rest) and while the overlays are hidden

The main window stays visible throughout. Usage:
  bench/overlay/run_overlay_bench.py --app build/ravomerrowin [--flights 6 | --quick] [--json out.json]
(--quick: one flight and short idle stretches, only to show that every part still works)
(re-runs itself in a private desktop when there is no DISPLAY)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from merrowin_e2e import App, _in_desktop_session  # noqa: E402
sys.path.insert(0, os.path.join(HERE, ".."))
from app_processes import cpu_seconds, descendants  # noqa: E402

IDLE_S = 5.0


def page(app, expression, timeout=60):
    deadline = time.time() + 20
    while not app.run("return !!window.__MERROWIN_PAGES__;"):
        if time.time() > deadline:
            raise RuntimeError("no automation hooks")
        time.sleep(0.05)
    result = app.run_async("""
        const done = arguments[arguments.length - 1];
        const pages = window.__MERROWIN_PAGES__;
        Promise.resolve().then(() => %s)
          .then((ok) => done({ ok: ok === undefined ? null : ok }),
                (err) => done({ err: String(err && err.stack || err) }));""" % expression, timeout=timeout)
    if "err" in result:
        raise RuntimeError(result["err"])
    return result["ok"]


def emit(app, event, payload):
    page(app, "pages.emitAppEvent(%s, %s)" % (json.dumps(event), json.dumps(payload)))


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def overlay_labels(app):
    app.switch_to("main")
    return [l for l in ("overlay", "overlay-1", "overlay-2", "overlay-3")
            if app.invoke("plugin:window|exists", {"label": l})]


def frames(app, labels):
    total = 0
    for label in labels:
        app.switch_to(label)
        total += page(app, "Promise.resolve(pages.buddy.overlayState())")["frames"]
    app.switch_to("main")
    return total


def wait_rest(app, labels, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        busy = False
        for label in labels:
            app.switch_to(label)
            state = page(app, "Promise.resolve(pages.buddy.overlayState())")
            busy = busy or state["animating"] or state["flightPhase"] != "follow"
        if not busy:
            app.switch_to("main")
            return
        time.sleep(0.2)
    raise RuntimeError("the buddy never came to rest")


def flights(app, labels, count, width):
    """Flights back and forth across the screen, each with a caption and two annotations."""
    for label in labels:
        app.switch_to(label)
        page(app, "Promise.resolve(pages.buddy.recordFrameTimes(true))")
    app.switch_to("main")
    caption = ("Open the File menu, then choose Export and pick the PDF format from the list "
               "at the bottom of the dialog before you press Save.")
    for i in range(count):
        x = width * (0.8 if i % 2 == 0 else 0.15)
        y = 300 + 200 * (i % 3)
        emit(app, "merrowin:caption", {"text": caption})
        emit(app, "merrowin:annotate", {"kind": "arrow", "coords": [x - 200, y - 150, x - 30, y - 20]})
        emit(app, "merrowin:annotate", {"kind": "underline", "coords": [x - 60, y + 30, 120]})
        emit(app, "merrowin:point", {"x": x, "y": y, "label": "Export", "hold": True})
        time.sleep(3.0)
    emit(app, "merrowin:point-release", {})
    times, region = [], []
    for label in labels:
        app.switch_to(label)
        times += page(app, "Promise.resolve(pages.buddy.frameTimes())")
        region += page(app, "Promise.resolve(pages.buddy.regionTimes())")
        page(app, "Promise.resolve(pages.buddy.recordFrameTimes(false))")
    app.switch_to("main")
    return times, region


def idle(app, labels):
    wait_rest(app, labels)
    pids = descendants(app.app_pid())
    f0, c0, t0 = frames(app, labels), cpu_seconds(pids), time.time()
    time.sleep(IDLE_S)
    f1, c1, t1 = frames(app, labels), cpu_seconds(pids), time.time()
    return {"frames": f1 - f0, "cpu_percent": 100.0 * (c1 - c0) / (t1 - t0)}


def run_case(app, name, count, monitors):
    app.switch_to("main")
    page(app, "pages.windowsManager.closeOverlays()")
    if monitors == 2:
        listed = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True).stdout
        screen_output = listed.split("\n")[1].split()[-1]
        subprocess.run(["xrandr", "--setmonitor", "BENCH-L", "960/254x1080/286+0+0", screen_output],
                       capture_output=True)
        subprocess.run(["xrandr", "--setmonitor", "BENCH-R", "960/254x1080/286+960+0", "none"],
                       capture_output=True)
    try:
        page(app, "pages.windowsManager.openOverlays()")
        time.sleep(1.5)
        labels = overlay_labels(app)
        # The pointer rests where the companion starts.
        subprocess.run(["xdotool", "mousemove", "200", "200"])
        times, region = flights(app, labels, count, 1920)
        result = {
            "case": name,
            "overlays": len(labels),
            "frames": len(times),
            "p50_ms": percentile(times, 50),
            "p95_ms": percentile(times, 95),
            "max_ms": max(times) if times else float("nan"),
            "region_updates": len(region),
            "region_p95_ms": percentile(region, 95) if region else None,
        }
        result["idle_shown"] = idle(app, labels)
        for label in labels:
            app.invoke("plugin:window|hide", {"label": label})
        pids = descendants(app.app_pid())
        f0, c0, t0 = frames(app, labels), cpu_seconds(pids), time.time()
        time.sleep(IDLE_S)
        f1, c1, t1 = frames(app, labels), cpu_seconds(pids), time.time()
        result["idle_hidden"] = {"frames": f1 - f0, "cpu_percent": 100.0 * (c1 - c0) / (t1 - t0)}
        app.switch_to("main")
        page(app, "pages.windowsManager.closeOverlays()")
        return result
    finally:
        if monitors == 2:
            subprocess.run(["xrandr", "--delmonitor", "BENCH-L"], capture_output=True)
            subprocess.run(["xrandr", "--delmonitor", "BENCH-R"], capture_output=True)


def main():
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--flights", type=int, default=6)
    parser.add_argument("--json")
    parser.add_argument("--quick", action="store_true")
    opts = parser.parse_args()
    if opts.quick:
        global IDLE_S
        opts.flights, IDLE_S = 1, 1.0
    results = []
    with App(opts.app) as app:
        app.switch_to("main")
        # Baseline: the app with its main window and no overlays.
        time.sleep(2)
        pids = descendants(app.app_pid())
        c0, t0 = cpu_seconds(pids), time.time()
        time.sleep(IDLE_S)
        baseline = 100.0 * (cpu_seconds(pids) - c0) / (time.time() - t0)
        results.append({"case": "no overlays (baseline)", "cpu_percent": baseline})
        results.append(run_case(app, "one display, no compositor", opts.flights, 1))
        results.append(run_case(app, "two displays, no compositor", opts.flights, 2))
        if shutil.which("xcompmgr"):
            compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(1)
                results.append(run_case(app, "one display, xcompmgr", opts.flights, 1))
            finally:
                compositor.terminate()
                compositor.wait(5)
    for r in results:
        if "p95_ms" not in r:
            print("%-30s idle CPU %.2f %%" % (r["case"], r["cpu_percent"]))
            continue
        region = "" if r["region_p95_ms"] is None else ", region update p95 %.2f ms (%d)" % (
            r["region_p95_ms"], r["region_updates"])
        print("%-30s %d overlay(s), %d frames: step+draw p50 %.2f ms, p95 %.2f ms, max %.2f ms%s"
              % (r["case"], r["overlays"], r["frames"], r["p50_ms"], r["p95_ms"], r["max_ms"], region))
        print("%-30s idle shown: %d frames in %.0f s, CPU %.2f %%; hidden: %d frames, CPU %.2f %%"
              % ("", r["idle_shown"]["frames"], IDLE_S, r["idle_shown"]["cpu_percent"],
                 r["idle_hidden"]["frames"], r["idle_hidden"]["cpu_percent"]))
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
