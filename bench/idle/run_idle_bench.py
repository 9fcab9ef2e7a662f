#!/usr/bin/env python3
"""Idle cost benchmark (not a test): what the app costs while nothing happens.

With the main window visible and the orb idle, then with the orb in its speaking animation:
  - CPU of the app's processes together (the app and its WebKit web and network processes,
    read from /proc), as a percentage of one core over a measuring window;
  - the page round trip of a no-op desk command, against the bare WebKitGTK round trip
    (bench/bridge/bare_round_trip) measured in the same run.
Optionally the same for the edge handle window, whose orb is smaller.

Usage: bench/idle/run_idle_bench.py --build BUILD_DIR [--seconds 20] [--calls 2000] [--handle]
(re-runs itself in a private desktop when there is no DISPLAY).
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from merrowin_e2e import App, _in_desktop_session, x11_windows_named  # noqa: E402
sys.path.insert(0, os.path.join(HERE, ".."))
from app_processes import ROUND_TRIP_LOOP, app_pid, cpu_seconds, descendants  # noqa: E402

ORB_STATE = """
const orb = document.querySelector("[data-orb-tier]");
const screen = document.querySelector("[data-testid^='onboarding-step-'], [data-testid='assistant-screen']");
return { screen: screen ? screen.dataset.testid : null,
         pageTier: document.documentElement.dataset.renderTier || null,
         orb: orb ? { tier: orb.getAttribute("data-orb-tier"), renderer: orb.getAttribute("data-orb-renderer"),
                      pixels: orb.getAttribute("data-orb-pixels"),
                      frameMs: orb.getAttribute("data-orb-frame-ms") } : null };
"""


def cpu_percent(root_pid, seconds):
    """Percent of one core used by the process tree over `seconds`."""
    pids = descendants(root_pid)
    start_cpu, start = cpu_seconds(pids), time.monotonic()
    time.sleep(seconds)
    pids = [p for p in descendants(root_pid) if p in pids] or pids
    used = cpu_seconds(pids) - start_cpu
    return 100.0 * used / (time.monotonic() - start), len(pids)


def bare_round_trip(build, quick=False):
    exe = os.path.join(build, "bench", "bridge", "bare_round_trip")
    out = subprocess.run([exe] + (["--quick"] if quick else []), capture_output=True, text=True, timeout=600).stdout
    return json.loads(out.strip().splitlines()[-1])["small"]


def measure(app, pid, label, seconds, calls):
    cpu, count = cpu_percent(pid, seconds)
    ms = app.run_async(ROUND_TRIP_LOOP, "desk_stop_speak", {}, calls, 50, timeout=600)
    ms = float(ms) if isinstance(ms, (int, float)) else ms
    print("  %-34s CPU %6.2f%% of one core (%d processes, %d s); round trip %s ms" %
          (label, cpu, count, seconds, "%.4f" % ms if isinstance(ms, float) else ms), flush=True)
    return cpu, ms


def set_mode(app, mode):
    app.invoke("plugin:event|emit", {"event": "merrowin:mode", "payload": {"mode": mode}})
    if mode == "speaking":
        app.invoke("plugin:event|emit", {"event": "merrowin:audio", "payload": {"level": 0.5}})


def main():
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--handle", action="store_true", help="also measure the edge handle window")
    parser.add_argument("--quick", action="store_true",
                        help="one second and a few calls each, only to show that every part still works")
    opts = parser.parse_args()
    if opts.quick:
        opts.seconds, opts.calls = 1, 20
    build = os.path.abspath(opts.build)
    binary = os.path.join(build, "ravomerrowin")

    bare_before = bare_round_trip(build, opts.quick)
    results = {}
    with App(binary) as app:
        app.switch_to("main")
        pid = app_pid(os.path.realpath(binary))
        if not pid or not x11_windows_named("Merrowin"):
            sys.exit("the app or its main window is not there")
        time.sleep(3)  # the page settles: fonts, the orb chunk, the entrance animation
        # A fresh profile shows the first-run welcome screen, with the edge handle's orb beside it.
        print("main window: %s" % app.run(ORB_STATE), flush=True)
        print("main window visible:", flush=True)
        results["idle"] = measure(app, pid, "orb idle", opts.seconds, opts.calls)
        set_mode(app, "speaking")
        time.sleep(1)
        results["speaking"] = measure(app, pid, "orb speaking", opts.seconds, opts.calls)
        set_mode(app, "idle")
        time.sleep(2)
        results["idle again"] = measure(app, pid, "orb idle again", opts.seconds, opts.calls)

        if opts.handle:
            # The edge handle: a small transparent window with an 84-point orb and no glow.
            # A first run opens it beside the welcome screen already.
            if not app.invoke("plugin:window|exists", {"label": "handle"}):
                app.invoke("plugin:window|create", {"label": "handle", "url": "index.html#/handle",
                                                    "width": 108, "height": 108, "transparent": True,
                                                    "decorations": False, "focus": False})
            app.invoke("plugin:window|hide")
            app.switch_to("handle")
            time.sleep(3)
            print("handle window visible, main window hidden; orb: %s" % app.run(ORB_STATE), flush=True)
            results["handle idle"] = measure(app, pid, "handle orb idle", opts.seconds, opts.calls)
            set_mode(app, "speaking")
            time.sleep(1)
            results["handle speaking"] = measure(app, pid, "handle orb speaking", opts.seconds, opts.calls)
            set_mode(app, "idle")

    bare_after = bare_round_trip(build, opts.quick)
    bare = (bare_before + bare_after) / 2
    print("bare WebKitGTK round trip: %.4f ms (%.4f before, %.4f after)" % (bare, bare_before, bare_after))
    for name, (cpu, ms) in results.items():
        ratio = ms / bare if isinstance(ms, (int, float)) else float("nan")
        print("%-16s CPU %6.2f%% of one core, round trip %.2fx of bare" % (name, cpu, ratio))
    if opts.quick and not all(isinstance(ms, (int, float)) for _, ms in results.values()):
        sys.exit("a measurement failed")
    idle_cpu, idle_ms = results["idle"]
    ok = idle_cpu < 5 and isinstance(idle_ms, (int, float)) and idle_ms / bare <= 1.25
    print("goal (idle: under 5%% of one core, round trip within 1.25x): %s" % ("met" if ok else "NOT met"))


if __name__ == "__main__":
    main()
