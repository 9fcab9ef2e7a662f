#!/usr/bin/env python3
"""Quitting and a second copy, with real processes and real signals, in the stand-in build.

SIGINT and SIGTERM end a signed-in app whose wake helper is recording within 3 s, helper and web
processes included; Ctrl+C in the terminal of `scripts/run --stand-ins` ends the app and the
stand-in and returns the terminal; a second start shows the running copy's main window and ends
with status 0, leaving the first copy's files as they were."""

import os
import signal
import subprocess
import sys
import tempfile
import time

import merrowin_e2e
from merrowin_e2e import App, StandIn, command_line, run_tests, sign_in, stand_in_binary, wait_until
from pulse_microphone import PulseMicrophone

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
HELPER = "merrowin-wake-helper"
IDENTIFIER = "com.caldenmoor.merrowin"
QUIT_S = 3
WEB_END_S = 10


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return ""


def alive(pid):
    return os.path.exists("/proc/%d" % pid) and not merrowin_e2e._is_zombie(pid)


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def helpers_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and os.path.basename(exe_of(int(entry))) == HELPER:
            try:
                if parent_of(int(entry)) == pid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def recording_helper(ctx, app):
    """Signs the app in and arms the wake phrase; returns the helper's process id once the helper
    records the microphone (it holds a stream on the PulseAudio server)."""
    app.switch_to("main")
    # A user who allowed listening earlier: the answer is on record, so no consent dialog asks.
    consent = os.path.join(app.tmp, "xdg_config_home", "merrowin", "speech-consent")
    os.makedirs(os.path.dirname(consent), exist_ok=True)
    with open(consent, "w") as f:
        f.write("authorized\n")
    sign_in(app)
    assert app.invoke("desk_wake_preauth") == "authorized"
    app.invoke("desk_wake_start", {})
    pid = app.app_pid()
    helper = wait_until(lambda: helpers_of(pid), what="the wake helper", timeout=20)[0]
    # The first start copies the speech model before the helper listens.
    wait_until(lambda: ctx["microphone"].pactl("list", "source-outputs", "short").stdout.strip(),
               what="the helper's recording stream", timeout=60)
    return pid, helper


def ends_within(pids, seconds):
    """How long until every process of `pids` is gone; fails after `seconds`."""
    started = time.monotonic()
    wait_until(lambda: ["%d %s" % (pid, os.path.basename(exe_of(pid))) for pid in pids if alive(pid)],
               lambda left: not left, what="processes still running %.0f s after the signal" % seconds,
               timeout=seconds)
    return time.monotonic() - started


def signal_ends_everything(ctx, signal_number):
    with App(ctx["binary"], args=ctx["stand_in"].app_args()) as app:
        app.stand_in = ctx["stand_in"]
        pid, helper = recording_helper(ctx, app)
        # The web engine's processes end by themselves once the app is gone.
        web = [p for p in app._own_processes() if os.path.basename(exe_of(p)).startswith("WebKit")
               and p != app.driver_proc.pid]
        assert web, "no web processes"
        os.kill(pid, signal_number)
        took = ends_within([pid, helper], QUIT_S)
        ends_within(web, WEB_END_S)
        print("  %s ended the app and its wake helper in %.2f s"
              % (signal.Signals(signal_number).name, took), flush=True)
        assert app.exit_status(timeout=5) == 128 + signal_number
        assert "did not end within" not in app.app_stderr(), app.app_stderr()


def test_sigint_ends_a_recording_signed_in_app(ctx):
    signal_ends_everything(ctx, signal.SIGINT)


def test_sigterm_ends_a_recording_signed_in_app(ctx):
    signal_ends_everything(ctx, signal.SIGTERM)


def files_under(folder):
    """{path: (size, modification time)} of every file below the folder."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            try:
                info = os.stat(path)
            except OSError:
                continue
            found[path] = (info.st_size, info.st_mtime_ns)
    return found


def test_second_start_shows_the_running_copy(ctx):
    with App(ctx["binary"], args=ctx["stand_in"].app_args()) as app:
        app.stand_in = ctx["stand_in"]
        app.switch_to("main")
        sign_in(app)
        store = os.path.join(app.tmp, "xdg_state_home", IDENTIFIER, "secure-store", "secure-store.json")
        wait_until(lambda: os.path.exists(store), what="the secure-store file")
        app.invoke("plugin:window|hide", {"label": "main"})
        wait_until(lambda: app.invoke("plugin:window|is_visible", {"label": "main"}) is False,
                   what="the hidden main window")
        folders = [os.path.join(app.tmp, name) for name in ("xdg_config_home", "xdg_state_home")]
        before = {folder: files_under(folder) for folder in folders}
        store_bytes = open(store, "rb").read()
        first = app.app_pid()

        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env[name] = os.path.join(app.tmp, name.lower())
        second = subprocess.run([ctx["binary"]] + ctx["stand_in"].app_args(), env=env, capture_output=True,
                                text=True, timeout=20)
        assert second.returncode == 0, (second.returncode, second.stdout, second.stderr)
        assert "already running" in second.stdout, second.stdout

        wait_until(lambda: app.invoke("plugin:window|is_visible", {"label": "main"}), what="the main window shown")
        assert alive(first) and app.app_pid() == first
        assert open(store, "rb").read() == store_bytes
        assert app.page_value("pages.auth.isSignedIn()") is True
        for folder in folders:
            assert files_under(folder) == before[folder], folder


def test_ctrl_c_in_the_terminal_of_scripts_run(ctx):
    home = tempfile.mkdtemp(prefix="merrowin-run-")
    env = dict(os.environ)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[name] = os.path.join(home, name.lower())
    out = open(os.path.join(home, "stdout"), "w+")
    err = open(os.path.join(home, "stderr"), "w+")
    # A process group of its own, as a terminal gives its foreground job; Ctrl+C signals all of it.
    run = subprocess.Popen([os.path.join(REPO, "scripts", "run"), "--stand-ins"], cwd=REPO, env=env, stdout=out,
                           stderr=err, stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: open(out.name).read(), lambda text: "Merrowin is up" in text,
                   what="the app's notice that it is up", timeout=240)
        group = [int(e) for e in os.listdir("/proc") if e.isdigit() and _group_of(int(e)) == run.pid]
        text = open(out.name).read()
        assert "Closing it quits" not in text and "Ctrl+C" in text, text
        os.killpg(run.pid, signal.SIGINT)
        run.wait(timeout=QUIT_S + 2)
        ends_within(group, 2)
        stderr = open(err.name).read()
        assert "unbound variable" not in stderr, stderr
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()


def _group_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[2])
    except (OSError, IndexError, ValueError):
        return None


TESTS = [
    test_sigint_ends_a_recording_signed_in_app,
    test_sigterm_ends_a_recording_signed_in_app,
    test_second_start_shows_the_running_copy,
    test_ctrl_c_in_the_terminal_of_scripts_run,
]


if __name__ == "__main__":
    opts = command_line()
    microphone = PulseMicrophone()
    os.environ.update(microphone.env)
    stand_in = StandIn()
    stand_in.start()
    ctx = {"binary": stand_in_binary(opts.app), "stand_in": stand_in, "microphone": microphone}
    try:
        failures = run_tests(TESTS, ctx, opts.only)
    finally:
        stand_in.stop()
        microphone.stop()
    sys.exit(1 if failures else 0)
