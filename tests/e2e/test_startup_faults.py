#!/usr/bin/env python3
"""Start-up goes on past faults that cost only a convenience: here a cache folder that cannot be
written, so the tray has no picture of its own."""

import argparse
import os
import sys
import tempfile

from merrowin_e2e import App, _in_desktop_session


def test_unwritable_cache_costs_only_the_tray_picture(binary):
    with tempfile.NamedTemporaryFile(prefix="merrowin-not-a-folder-") as blocker:
        # A file where the cache folder should be: nothing can be created below it.
        with App(binary, env={"XDG_CACHE_HOME": blocker.name}) as app:
            app.switch_to("main")
            assert app.title() == "Merrowin"
            tray = app.invoke("plugin:test|tray_items")
            assert [i["id"] for i in tray["items"]] == ["open", "toggle_overlay", "quit"], tray
            lines = [line for line in app.app_stderr().splitlines() if line.startswith("[tray] ")]
            assert lines, app.app_stderr()


if __name__ == "__main__":
    argv = list(sys.argv)
    _in_desktop_session([os.path.abspath(argv[0])] + argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--only")
    opts = parser.parse_args(argv[1:])
    test_unwritable_cache_costs_only_the_tray_picture(opts.app)
    print("PASS test_unwritable_cache_costs_only_the_tray_picture", flush=True)
