#!/usr/bin/env python3
"""Page bridge benchmark, side by side in one run (not a test):

  (a) bare WebKitGTK script message with reply (bare_round_trip)
  (b) a no-op desk command through window.__MERROWIN__.invoke
  (c) a 4 MB reply through the bridge
  (d) pywebview's js_api, for reference
  and the app's idle PSS with the main window open.

Usage: bench/bridge/run_bridge_bench.py --build BUILD_DIR [--quick]   (re-runs itself in a private desktop)
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from merrowin_e2e import App, _in_desktop_session  # noqa: E402
sys.path.insert(0, os.path.join(HERE, ".."))
from app_processes import ROUND_TRIP_LOOP, process_pss_kib, pss_kib  # noqa: E402

CALLS = 10000
BIG_CALLS = 20
BIG_BYTES = 4 << 20
# pywebview answers in about 100 ms a call: fewer calls give the same mean in reasonable time.
PYWEBVIEW_CALLS = 200


def main():
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="a few calls of each, only to show that every part still works")
    opts = parser.parse_args()
    global CALLS, BIG_CALLS, PYWEBVIEW_CALLS
    visible_calls = 300
    if opts.quick:
        CALLS, BIG_CALLS, PYWEBVIEW_CALLS, visible_calls = 100, 2, 3, 20
    build = os.path.abspath(opts.build)

    bare_command = [os.path.join(build, "bench", "bridge", "bare_round_trip")] + (["--quick"] if opts.quick else [])
    bare = json.loads(subprocess.run(bare_command,
                                     capture_output=True, text=True, timeout=600).stdout.strip().splitlines()[-1])

    binary = os.path.join(build, "ravomerrowin")
    with App(binary) as app:
        app.switch_to("main")
        time.sleep(3)
        pid = app.app_pid()
        pss = pss_kib(pid)
        own_pss = process_pss_kib(pid) or 0
        # The pages animate the orb with WebGL; under Xvfb that is software rendering, and every
        # reply waits for the frame in progress. Measured both ways; hidden is the bridge alone.
        visible = app.run_async(ROUND_TRIP_LOOP, "desk_stop_speak", {}, visible_calls, 20, timeout=600)
        app.invoke("plugin:window|hide")
        ours = app.run_async(ROUND_TRIP_LOOP, "desk_stop_speak", {}, CALLS, 200, timeout=600)
        big = app.run_async(ROUND_TRIP_LOOP, "plugin:test|reply_bytes", {"bytes": BIG_BYTES}, BIG_CALLS, 3, timeout=600)

    try:
        py = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "pywebview_round_trip.py"), str(PYWEBVIEW_CALLS)],
                            capture_output=True, text=True, timeout=600)
        pywebview = json.loads(py.stdout.strip().splitlines()[-1])["mean_ms"]
    except (IndexError, ValueError, KeyError, subprocess.TimeoutExpired) as e:
        pywebview = "failed: %s" % e

    print("mean over %d sequential calls (whole loops timed)" % CALLS)
    print("(a) bare WebKitGTK message with reply: %.4f ms" % bare["small"])
    print("(b) desk_stop_speak (no-op) via __MERROWIN__.invoke: %s ms  (%.2fx of a)" %
          (fmt(ours), ours / bare["small"] if isinstance(ours, float) else float("nan")))
    print("    the same with the main window shown (orb animating, %d calls): %s ms" % (visible_calls, fmt(visible)))
    print("(c) 4 MB reply via the bridge (%d calls): %s ms; bare 4 MB reply: %.1f ms" % (BIG_CALLS, fmt(big), bare["big"]))
    print("(d) pywebview js_api (%d calls): %s ms" % (PYWEBVIEW_CALLS, fmt(pywebview)))
    if pss:
        print("idle PSS, main window open: %.1f MiB in all (app process %.1f MiB)" % (pss / 1024, own_pss / 1024))
    if not all(isinstance(v, (int, float)) for v in (ours, visible, big, pywebview)):
        sys.exit("a measurement failed")


def fmt(v):
    return "%.4f" % v if isinstance(v, (int, float)) else str(v)


if __name__ == "__main__":
    main()
