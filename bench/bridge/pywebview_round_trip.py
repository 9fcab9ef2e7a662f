"""pywebview's js_api round trip, for reference. Run with Debian's /usr/bin/python3."""
import json
import sys
import threading

import os

# Debian's pywebview falls back to Qt when its GTK backend finds no WebKit2 4.0; running as root
# Qt's Chromium needs its sandbox off.
os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox")

import webview  # noqa: E402

CALLS = int(sys.argv[1]) if len(sys.argv) > 1 else 10000


class Api:
    def noop(self):
        return None


def bench(window):
    script = """
    (async () => {
      for (let i = 0; i < 50; i++) await pywebview.api.noop();
      const t = performance.now();
      for (let i = 0; i < %d; i++) await pywebview.api.noop();
      window.__bench = (performance.now() - t) / %d;
    })(); true;
    """ % (CALLS, CALLS)
    loaded = window.events.loaded if hasattr(window, "events") else window.loaded
    loaded.wait()
    import time
    while window.evaluate_js("typeof pywebview !== 'undefined' && !!pywebview.api && !!pywebview.api.noop") is not True:
        time.sleep(0.1)
    window.evaluate_js(script)
    while True:
        value = window.evaluate_js("window.__bench === undefined ? null : window.__bench")
        if value is not None:
            print(json.dumps({"mean_ms": value}), flush=True)
            break
        time.sleep(0.5)
    window.destroy()


window = webview.create_window("bench", html="<!doctype html><p>bench</p>", js_api=Api())
webview.start(bench, window)
