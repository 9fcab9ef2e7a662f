#!/usr/bin/env python3
"""Start-up benchmark (not a test): from the `scripts/run` command to the main window.

  second run: `scripts/run` in this checkout with everything already built, timed to the main
              window being mapped on the X screen and to the app's "Merrowin is up" line
              (goal: within 5 s);
  fresh clone (--fresh): a clone of the committed tree in a temporary folder, Debian packages
              already installed, its first `scripts/run` timed the same way (goal: within 5 minutes).

Usage: bench/startup/run_startup_bench.py [--runs 3] [--fresh] [--quick]
(re-runs itself in a private desktop when there is no DISPLAY).
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from merrowin_e2e import _in_desktop_session, visible_windows  # noqa: E402

UP_LINE = "Merrowin is up"


def wait_for_group_end(group, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        members = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if fields[2] == str(group) and fields[0] != "Z":
                members.append(entry)
        if not members:
            return
        time.sleep(0.05)


def main_window_mapped():
    return bool(visible_windows("^Merrowin$"))


def timed_run(checkout, timeout):
    """Seconds from `scripts/run` to the main window mapped and to the "up" line."""
    env = dict(os.environ)
    # Each run starts from a fresh user profile, as a newcomer's would.
    profile = tempfile.mkdtemp(prefix="merrowin-startup-")
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[name] = os.path.join(profile, name.lower())
    log = open(os.path.join(profile, "run.log"), "w+")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(checkout, "scripts", "run")], cwd=checkout, env=env,
                            stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
    up = {}

    def read_stdout():
        for line in proc.stdout:
            log.write(line)
            if UP_LINE in line and "at" not in up:
                up["at"] = time.monotonic() - start

    reader = threading.Thread(target=read_stdout, daemon=True)
    reader.start()
    mapped = None
    try:
        while time.monotonic() - start < timeout and proc.poll() is None:
            if mapped is None and main_window_mapped():
                mapped = time.monotonic() - start
            if mapped is not None and "at" in up:
                break
            time.sleep(0.02)
    finally:
        try:
            os.killpg(proc.pid, 15)
        except ProcessLookupError:
            pass
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
        # The app ends a moment after the script; the next run's start would only reach it.
        wait_for_group_end(proc.pid)
        reader.join(5)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        log.seek(0)
        output = log.read()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)
    if mapped is None:
        sys.exit("the main window never showed; scripts/run printed:\n" + output[-4000:])
    return mapped, up.get("at"), output, cpu


def fmt(seconds):
    return "%.2f s" % seconds if seconds is not None else "no line"


def main():
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--fresh", action="store_true", help="also time a fresh clone's first run")
    parser.add_argument("--quick", action="store_true",
                        help="one start of an up-to-date build, only to show that every part still works")
    opts = parser.parse_args()
    if opts.quick:
        m, u, _, _ = timed_run(ROOT, 300)
        print("scripts/run: main window mapped after %s, \"%s\" after %s" % (fmt(m), UP_LINE, fmt(u)))
        return

    # The first run builds whatever is out of date; the ones after it are what a user sees daily.
    timed_run(ROOT, 1800)
    mapped, upped = [], []
    for i in range(opts.runs):
        m, u, output, _ = timed_run(ROOT, 120)
        mapped.append(m)
        if u is not None:
            upped.append(u)
        print("second scripts/run #%d: main window mapped after %s, \"%s\" after %s" %
              (i + 1, fmt(m), UP_LINE, fmt(u)), flush=True)
        if "Gdk-CRITICAL" in output:
            print("  (Gdk-CRITICAL printed)")
    print("second scripts/run, median: window %s, up line %s (goal: within 5 s)" %
          (fmt(statistics.median(mapped)), fmt(statistics.median(upped) if upped else None)))

    if opts.fresh:
        clone = tempfile.mkdtemp(prefix="merrowin-clone-")
        try:
            subprocess.run(["git", "clone", "-q", "--no-local", ROOT, clone], check=True)
            m, u, output, cpu = timed_run(clone, 3600)
            print("fresh clone (packages installed), first scripts/run: main window mapped after %s, "
                  "up line after %s (goal: within 300 s)" % (fmt(m), fmt(u)))
            # Wall time depends on what else the machine runs; the CPU time it took does not.
            print("  CPU time of scripts/run and everything it started: %.0f s (%.0f s over %d cores)"
                  % (cpu, cpu / (os.cpu_count() or 1), os.cpu_count() or 1))
        finally:
            shutil.rmtree(clone, ignore_errors=True)


if __name__ == "__main__":
    main()
