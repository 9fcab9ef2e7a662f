#!/usr/bin/env python3
"""Idle cost benchmark (not a test): what the app costs on every screen while nothing happens,
and how its memory holds over a long use.

The stand-in build, from a fresh home folder, walked as a user walks it: the welcome screen, the
sign-in step waiting on the browser (whose part the stand-in's sign-in control plays), the Access
step, the five feature scenes and the last onboarding step, the assistant screen before and after
a typed question, the five tabs of Settings, the transcript card and the edge handle. On each:
  - CPU of the app's processes (the app, its WebKit web processes, the network process and any
    helper it started), as a share of one core, after the screen settled; also by process;
  - the page round trip of a no-op desk command from the main window, against the bare WebKitGTK
    round trip (bench/bridge/bare_round_trip), the two measured in turns on each screen and the
    best of each kept: on a virtual machine either moves by a factor of two from minute to minute;
  - the endless CSS animations still running in the window measured (where the CPU paints every
    frame there should be none).
Then it drives use (typed questions, every Settings tab, the card closed again) and reports each
process's memory (PSS) at the start, after five minutes of it and at the end, and sampled every
ten seconds: growth compares the median of the three minutes after the first five with that of
the last three, since single readings swing with the engine's collections by more than 10%.

The app hears a microphone in a quiet room (pink noise at 0.003 of full scale, the wake bench's
room) and plays into a null sink (a private PulseAudio server), as on a user's machine; the wake
phrase is allowed, so its helper listens. --no-microphone runs it without a sound server;
--wake-denied with the wake phrase refused (no helper).

Usage: bench/idle/run_idle_bench.py --build BUILD_DIR [--quick] [--settle 3] [--seconds 6]
       [--calls 2000] [--round-trips 3] [--use-minutes 30] [--no-microphone] [--wake-denied]
--quick walks the same road with short readings and two rounds of use, in well under a minute, and
exits non-zero when a screen cannot be reached, a round trip fails, or a screen on the software
renderer keeps an endless animation running. Re-runs itself in a private desktop without DISPLAY.
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import merrowin_e2e  # noqa: E402
from merrowin_e2e import App, StandIn, _in_desktop_session, real_click, stand_in_binary  # noqa: E402
from test_auth import Desktop  # noqa: E402
from test_main_window import present, wait_for  # noqa: E402

sys.path.insert(0, os.path.join(HERE, ".."))
from app_processes import ROUND_TRIP_LOOP, cpu_seconds, descendants, process_pss_kib  # noqa: E402
# The quiet room the microphone hears: the wake bench's level (bench/wake/false_wakes.py).
ROOM_NOISE = 0.003

# What runs on the current window's page: its screen, its drawing tier and the endless
# animations still running there.
PAGE_STATE = """
const first = (selector) => document.querySelector(selector);
const screen = first("[data-testid^='settings-panel-']") || first("[data-testid^='onboarding-step-']")
  || first("[data-testid='assistant-screen']") || first("[data-window-role]");
const voice = (window.__MERROWIN_PAGES__ || {}).voice;
return { screen: screen ? (screen.dataset.testid || screen.dataset.windowRole) : null,
         tier: document.documentElement.dataset.renderTier || null,
         preRoll: voice && voice.preRollRunning ? voice.preRollRunning() : null,
         running: document.getAnimations()
           .filter((a) => a.playState === "running" && a.effect.getTiming().iterations === Infinity)
           .map((a) => a.animationName || a.constructor.name) };
"""


class Broken(Exception):
    """Something the bench needs did not happen: the app is broken, not slow."""


BROKEN_BY = (Broken, AssertionError, merrowin_e2e.BridgeError, merrowin_e2e.WebDriverError)


def wait_until(read, what, timeout=30):
    try:
        return merrowin_e2e.wait_until(read, what=what, timeout=timeout)
    except AssertionError as e:
        raise Broken(str(e))


def process_kind(pid, root):
    if pid == root:
        return "ui"
    try:
        name = os.path.basename(os.readlink("/proc/%d/exe" % pid))
    except OSError:
        return "gone"
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(name, name)


def cpu_by_process(root, seconds):
    """Percent of one core used over `seconds`: all together, and per kind of process."""
    pids = descendants(root)
    start = {p: cpu_seconds([p]) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    kinds = {}
    for p in pids:
        used = cpu_seconds([p]) - start[p]
        kind = process_kind(p, root)
        if kind != "gone":
            kinds[kind] = kinds.get(kind, 0.0) + 100.0 * max(used, 0.0) / wall
    return sum(kinds.values()), kinds


def pss_by_process(root):
    """PSS in MiB of each of the app's processes, keyed "ui", "network", "web 1", "web 2" ..."""
    out, webs = {}, 0
    for p in sorted(descendants(root)):
        kind = process_kind(p, root)
        kib = process_pss_kib(p)
        if kib is None:
            continue
        if kind == "web":
            webs += 1
            kind = "web %d" % webs
        out[kind] = out.get(kind, 0.0) + kib / 1024.0
    return out


def machine_load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def bare_round_trip(build, calls):
    """The bare WebKitGTK round trip of `calls` small calls (its 4 MB replies left out)."""
    exe = os.path.join(build, "bench", "bridge", "bare_round_trip")
    out = subprocess.run([exe, str(calls), "0"], capture_output=True, text=True, timeout=600).stdout
    try:
        return json.loads(out.strip().splitlines()[-1])["small"]
    except (IndexError, ValueError, KeyError):
        raise Broken("bare_round_trip gave no figure: %r" % out[-200:])


class Bench:
    def __init__(self, app, pid, opts, build):
        self.app, self.pid, self.opts, self.build = app, pid, opts, build
        self.rows = []
        self.failures = []

    def measure(self, label, window="main"):
        """One row of the table: the screen now showing, measured in `window` (the round trip
        always from the main window, which stays visible unless the handle is measured)."""
        app = self.app
        app.switch_to(window)
        time.sleep(self.opts.settle)
        page = app.run(PAGE_STATE)
        cpu, kinds = cpu_by_process(self.pid, self.opts.seconds)
        app.switch_to("main")
        # The app's and the bare round trip in turns, the best of each kept: what one reading
        # loses to the machine's moment (a core asleep, a neighbour busy) says nothing of either.
        ours, bares = [], []
        for _ in range(self.opts.round_trips):
            ms = app.run_async(ROUND_TRIP_LOOP, "desk_stop_speak", {}, self.opts.calls, 50, timeout=600)
            if not isinstance(ms, (int, float)):
                raise Broken("%s: round trip %s" % (label, ms))
            ours.append(float(ms))
            bares.append(bare_round_trip(self.build, self.opts.calls))
        ms, bare = min(ours), min(bares)
        row = {"screen": label, "cpu": cpu, "kinds": kinds, "ms": ms, "bare": bare, "page": page}
        self.rows.append(row)
        if page["tier"] == "software" and page["running"]:
            self.failures.append("%s: endless animations run on the software renderer: %s" %
                                 (label, ", ".join(page["running"])))
        print("  %-30s %6.2f%%  (%s)  round trip %.4f ms (bare %.4f ms)  %s%s" % (
            label, cpu, ", ".join("%s %.1f" % kv for kv in sorted(kinds.items())), ms, bare,
            page["screen"], "  running: " + ",".join(page["running"]) if page["running"] else ""),
            flush=True)
        return row


def walk_screens(bench, stand_in, desktop):
    app = bench.app
    app.switch_to("main")
    wait_for(app, "onboarding-step-welcome", timeout=60)
    wait_until(lambda: app.run("return document.documentElement.dataset.renderTier || null;"),
               "the drawing tier")
    bench.measure("welcome")
    real_click(app, "onboarding-get-started")
    wait_for(app, "onboarding-step-sign-in")
    before = len(desktop.links())
    real_click(app, "sign-in-button")
    link = wait_until(lambda: desktop.links()[before:] and desktop.links()[-1], "the browser")
    wait_for(app, "sign-in-waiting")
    bench.measure("waiting for sign-in")
    code = urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["link_code"][0]
    stand_in.control("signin", {"linkCode": code})
    wait_for(app, "onboarding-step-access", timeout=30)
    bench.measure("access step")
    merrowin_e2e.leave_access_step(app)
    for _ in range(5):
        wait_for(app, "onboarding-step-ready")
        scene = app.run("return document.querySelector('[data-testid=\"onboarding-step-ready\"]').dataset.scene;")
        bench.measure("ready: %s" % scene)
        real_click(app, "onboarding-next")
    wait_for(app, "onboarding-step-all-set")
    bench.measure("ready: all set")
    real_click(app, "onboarding-finish")
    wait_for(app, "assistant-screen")
    bench.measure("assistant, before an answer")
    ask(app, "What is on my screen?")
    bench.measure("assistant, after an answer")
    # The card shows the answer and hides itself a few seconds after the turn ended; measured
    # while it shows, pinned so that it stays.
    app.switch_to("card")
    wait_until(lambda: app.run("return !!document.querySelector('.mw-card-line');"), "the answer on the card")
    app.run("const pin = document.querySelector('.mw-card-pin');"
            "if (pin.getAttribute('aria-pressed') !== 'true') pin.click();")
    bench.measure("transcript card", window="card")
    app.switch_to("card")
    app.run("document.querySelector('.mw-card-close').click();")
    app.switch_to("main")
    for tab in ("account", "theme", "controls", "access", "about"):
        if not present(app, "settings-screen"):
            real_click(app, "settings-button")
            wait_for(app, "settings-screen")
        real_click(app, "settings-tab-" + tab)
        bench.measure("settings: " + tab)
    real_click(app, "settings-close")
    # The edge handle with the main window hidden, as when the user closed it.
    app.switch_to("handle")
    app.switch_to("main")
    app.invoke("plugin:window|hide")
    try:
        bench.measure("edge handle (main hidden)", window="handle")
    finally:
        app.switch_to("main")
        app.invoke("plugin:window|show")


def ask(app, question, timeout=60):
    """Types a question into the entry and sends it; returns once the answer is in and spoken."""
    app.switch_to("main")
    wait_for(app, "ask-input")
    lines = len(app.hook_call("mainWindow", "state")["lines"])
    app.run("""const input = document.querySelector('[data-testid="ask-input"]');
               input.value = arguments[0];
               input.dispatchEvent(new Event("input", { bubbles: true }));""", question)
    real_click(app, "ask-send")
    # In, and spoken: idle starts once the voice is done.
    wait_until(lambda: (lambda s: not s["busy"] and s["mode"] == "idle" and len(s["lines"]) >= lines + 2)(
        app.hook_call("mainWindow", "state")), "the answer, spoken", timeout)


SAMPLE_SECONDS = 10


class MemorySampler:
    """Reads each process's memory every SAMPLE_SECONDS from a thread of its own, whatever the
    use is doing then: one reading lands anywhere between a collection and the next, and those
    swing by more than the growth looked for."""

    def __init__(self, pid):
        self.pid, self.started = pid, time.monotonic()
        self.samples = []  # (seconds since start, {process: MiB})
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def take(self):
        reading = (time.monotonic() - self.started, pss_by_process(self.pid))
        self.samples.append(reading)
        return reading[1]

    def _run(self):
        while not self._stop.wait(SAMPLE_SECONDS):
            self.take()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def drive_use(bench, seconds):
    """Questions, every Settings tab, the card closed again, over and over for `seconds` (and at
    least twice); memory read at the start, after five minutes (or the first fifth) and at the end,
    and sampled all along."""
    app, pid = bench.app, bench.pid
    warm = min(300.0, seconds / 5)  # growth counts after the first five minutes of a long run
    marks = [("start", 0.0, 0), ("after %s" % (minutes(warm) if warm else "a round"), warm, 1),
             ("end", seconds, 2)]
    readings = []
    cycles = 0
    with MemorySampler(pid) as sampler:
        while True:
            elapsed = time.monotonic() - sampler.started
            while marks and elapsed >= marks[0][1] and cycles >= marks[0][2]:
                readings.append((marks.pop(0)[0], sampler.take()))
            if not marks:
                break
            ask(app, "Explain this screen, number %d" % cycles)
            app.switch_to("card")
            app.run("const close = document.querySelector('.mw-card-close'); if (close) close.click();")
            app.switch_to("main")
            real_click(app, "settings-button")
            wait_for(app, "settings-screen")
            for tab in ("account", "theme", "controls", "access", "about"):
                real_click(app, "settings-tab-" + tab)
            real_click(app, "settings-close")
            cycles += 1
    return readings, sorted(sampler.samples, key=lambda s: s[0]), warm, cycles


def figure(reading, name):
    """A process's MiB in one reading, or the sum of all of them for "all"."""
    return sum(reading.values()) if name == "all" else reading.get(name, 0.0)


def window_median(samples, name, start, end):
    """The median of a process's samples taken in [start, end]; the nearest sample to the window
    where none falls inside (a short run)."""
    inside = sorted(figure(r, name) for t, r in samples if start <= t <= end)
    if not inside:
        middle = (start + end) / 2
        return figure(min(samples, key=lambda s: abs(s[0] - middle))[1], name)
    return inside[len(inside) // 2]


def minutes(seconds):
    return "%.1f min" % (seconds / 60) if seconds >= 60 else "%d s" % seconds


def print_report(bench, readings, samples, warm, cycles, use_seconds, loads):
    print("machine load average (1 min) during the run: %s" % ", ".join("%.1f" % l for l in loads))
    print("\n| screen | share of one core | of it: web / network / ui | round trip | bare | of bare |")
    print("|---|---|---|---|---|---|")
    for row in bench.rows:
        k = row["kinds"]
        others = sum(v for n, v in k.items() if n not in ("web", "network", "ui"))
        split = "%.1f / %.1f / %.1f" % (k.get("web", 0), k.get("network", 0), k.get("ui", 0))
        if others:
            split += " (+%.1f other)" % others
        print("| %s | %.1f%% | %s | %.4f ms | %.4f ms | %.2fx |" % (
            row["screen"], row["cpu"], split, row["ms"], row["bare"], row["ms"] / row["bare"]))
    worst_cpu = max(bench.rows, key=lambda r: r["cpu"])
    worst_rt = max(bench.rows, key=lambda r: r["ms"] / r["bare"])
    print("\ngoal, under 5%% of one core on every screen: %s (highest %.1f%%, %s)" % (
        "met" if worst_cpu["cpu"] < 5 else "NOT met", worst_cpu["cpu"], worst_cpu["screen"]))
    print("goal, round trip within 1.25x of bare on every screen: %s (highest %.2fx, %s)" % (
        "met" if worst_rt["ms"] / worst_rt["bare"] <= 1.25 else "NOT met", worst_rt["ms"] / worst_rt["bare"],
        worst_rt["screen"]))

    print("\nmemory (PSS, MiB) over %s of use (%d rounds of a question, Settings and the card):" % (
        minutes(use_seconds), cycles))
    # Each reading lands somewhere in the swing between one collection and the next, so growth
    # compares levels: the median of the samples of the three minutes after the first five (or of
    # the second fifth of a short run) against the median of the last three minutes.
    ended = max(t for t, _ in samples)
    span = min(180.0, max(ended - warm, 0.0) / 4)
    early, late = (warm, warm + span), (ended - span, ended)
    names = sorted({n for _, r in readings for n in r})
    print("| process | " + " | ".join(label for label, _ in readings) +
          " | median, %s from %s | median, last %s | growth | lowest-highest after %s |" % (
              minutes(span), minutes(warm), minutes(span), minutes(warm)))
    print("|---|" + "---|" * (len(readings) + 4))
    worst = 0.0
    for name in names + ["all"]:
        values = [figure(r, name) for _, r in readings]
        before, after = window_median(samples, name, *early), window_median(samples, name, *late)
        growth = 100.0 * (after - before) / before if before else float("nan")
        if name != "all" and before > 20:
            worst = max(worst, growth)
        later = [figure(r, name) for t, r in samples if t >= warm]
        print("| %s | %s | %.0f | %.0f | %+.1f%% | %.0f-%.0f |" % (
            name, " | ".join("%.0f" % v for v in values), before, after, growth, min(later), max(later)))
    print("goal, under 10%% growth after the first five minutes: %s (highest %+.1f%%)" % (
        "met" if worst < 10 else "NOT met", worst))
    biggest = max(names, key=lambda n: readings[-1][1].get(n, 0.0))
    print("%s, each minute's median: %s" % (biggest, " ".join(
        "%.0f" % window_median(samples, biggest, m * 60, m * 60 + 59.9)
        for m in range(int(ended // 60) + 1))))


def main():
    _in_desktop_session([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true", help="short readings and use; fails on breakage")
    parser.add_argument("--settle", type=float, default=3)
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--round-trips", type=int, default=3,
                        help="readings of the app's and the bare round trip, in turns, on each screen")
    parser.add_argument("--use-minutes", type=float, default=30)
    parser.add_argument("--no-microphone", action="store_true",
                        help="no sound server: the app finds neither microphone nor speakers")
    parser.add_argument("--wake-denied", action="store_true",
                        help="the user refused the wake phrase: no helper")
    opts = parser.parse_args()
    if opts.quick:
        opts.settle, opts.seconds, opts.calls, opts.use_minutes, opts.round_trips = 0.3, 0.6, 100, 0, 1
    build = os.path.abspath(opts.build)
    binary = stand_in_binary(os.path.join(build, "ravomerrowin"))
    if not os.path.exists(binary):
        sys.exit("no stand-in build at %s (scripts/build builds it)" % binary)

    started = time.monotonic()
    loads = [machine_load()]
    stand_in, desktop = StandIn(), Desktop("denied" if opts.wake_denied else "authorized")
    stand_in.start()
    # A user's machine has a microphone and speakers: a private sound server whose pipe source
    # hears a quiet room, so the app keeps its microphone open and the wake helper listens. An
    # open microphone never gives exact zeros, and the helper may treat those apart.
    microphone = None
    if not opts.no_microphone:
        from pulse_microphone import PulseMicrophone

        microphone = PulseMicrophone(room_noise=ROOM_NOISE)
        os.environ.update(microphone.env)
    problem = None
    try:
        with App(binary, args=stand_in.app_args(), env=desktop.env) as app:
            try:
                pid = app.app_pid()
                bench = Bench(app, pid, opts, build)
                print("screens (settle %.1f s, then %.1f s; CPU by process as a share of one core):" % (
                    opts.settle, opts.seconds), flush=True)
                walk_screens(bench, stand_in, desktop)
                loads.append(machine_load())
                readings, samples, warm, cycles = drive_use(bench, opts.use_minutes * 60)
                loads.append(machine_load())
            except BROKEN_BY as e:
                # What the app said last tells a crash from a slow machine; it goes with the app.
                tail = app.app_stderr().splitlines()[-40:]
                raise Broken("%s\n--- the app's last words ---\n%s" % (e, "\n".join(tail))) from e
    except BROKEN_BY as e:
        problem = str(e)
    finally:
        stand_in.stop()
        desktop.remove()
        if microphone:
            microphone.stop()
    if problem:
        print("BROKEN: %s" % problem)
        sys.exit(1)
    print_report(bench, readings, samples, warm, cycles, opts.use_minutes * 60, loads)
    print("\nran in %.0f s" % (time.monotonic() - started))
    for failure in bench.failures:
        print("FAIL %s" % failure)
    sys.exit(1 if bench.failures else 0)


if __name__ == "__main__":
    main()
