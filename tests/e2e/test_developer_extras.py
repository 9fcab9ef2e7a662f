#!/usr/bin/env python3
"""The web inspector stays out of a normal run: with WEBKIT_INSPECTOR_HTTP_SERVER set, a run
without --automation serves nothing on that port (the inspector would reach every page and its
bridge without asking who connects). A run for automation, as WebDriver starts it, still may.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from merrowin_e2e import _free_port, command_line, run_tests, visible_windows, wait_until


def main_window_shown():
    return visible_windows("^Merrowin$")


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def run_app(binary, args):
    """Starts the app with its own folders and an inspector address; returns (process, port, folder)."""
    folder = tempfile.mkdtemp(prefix="merrowin-inspector-")
    port = _free_port()
    env = dict(os.environ, WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:%d" % port)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[name] = os.path.join(folder, name.lower())
        os.makedirs(env[name])
    process = subprocess.Popen([binary] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, port, folder


def stop(process, folder):
    process.kill()
    process.wait()
    shutil.rmtree(folder, ignore_errors=True)


def test_a_normal_run_serves_no_inspector(binary):
    process, port, folder = run_app(binary, [])
    try:
        wait_until(main_window_shown, what="the main window", timeout=60)
        time.sleep(2)  # the inspector server, were there one, listens by now
        assert not answers(port), "a normal run serves the web inspector on port %d" % port
    finally:
        stop(process, folder)


def test_an_automation_run_may(binary):
    """The same check sees an inspector where one is allowed, so its silence above means something."""
    process, port, folder = run_app(binary, ["--automation"])
    try:
        wait_until(lambda: answers(port), what="the inspector of an automation run", timeout=60)
    finally:
        stop(process, folder)


if __name__ == "__main__":
    opts = command_line()
    tests = [test_a_normal_run_serves_no_inspector, test_an_automation_run_may]
    sys.exit(1 if run_tests(tests, opts.app, opts.only) else 0)
