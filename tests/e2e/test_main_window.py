#!/usr/bin/env python3
"""The main window in the stand-in build: a first run from onboarding through the browser sign-in
to the assistant screen, a typed question, shortcuts recorded in Settings and pressed on the X
server (hands-free, and hold-to-talk with its press and release), a live conversation started and
ended from the hands-free shortcut, a shortcut another program holds, and damaged settings in page storage.

The stand-ins of devserver/ play the account service and the sign-in site; a recording script
plays the user's browser (see test_auth.py, whose helpers this file shares). The update tests
install the stand-in feed's signed package into a copy of the app folder; a tampered package is
refused with the banner's error and leaves the folder as it was.
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

import test_auth
from merrowin_e2e import (App, activate_main_window, leave_access_step, main_window_id, real_click,
                          screenshot, x11_geometry)
from recordings import assert_recordings_decode
from test_auth import wait_until

SETTINGS_KEY = "ravo-merrowin-settings"


def state(app):
    return app.hook_call("mainWindow", "state")


def present(app, test_id):
    return app.run("return !!document.querySelector('[data-testid=\"%s\"]');" % test_id)


def wait_for(app, test_id, timeout=15):
    wait_until(lambda: present(app, test_id), timeout=timeout, what=test_id)


def text_of(app, test_id):
    return app.run("const el = document.querySelector('[data-testid=\"%s\"]'); "
                   "return el ? el.textContent : null;" % test_id)


def stored_settings(app):
    return json.loads(app.run("return localStorage.getItem('%s') || '{}';" % SETTINGS_KEY))


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, timeout=10)


def focus_main_window(app):
    """Gives the main window the keyboard, as a click on it would."""
    activate_main_window(app)
    wait_until(lambda: app.run("return document.hasFocus();"), what="keyboard focus")


# ----- tests -----
def test_first_run_reaches_the_assistant(ctx):
    app, desktop, stand_in = ctx["app"], ctx["desktop"], ctx["stand_in"]
    app.switch_to("main")
    wait_for(app, "onboarding-step-welcome", timeout=30)
    assert app.run("return document.documentElement.dataset.theme;") == "light"
    # Under Xvfb the CPU paints every frame: the welcome screen's sky and floating figures stand
    # still once the drawing tier is known, though no orb is shown (an idle window cost a core).
    wait_until(lambda: app.run("return document.documentElement.dataset.renderTier || null;"),
               lambda tier: tier == "software", what="the drawing tier")
    wait_until(lambda: app.run("""
        return document.getAnimations()
          .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
          .map((a) => a.animationName);"""), lambda names: names == [], what="a still welcome screen")
    real_click(app, "onboarding-get-started")
    wait_for(app, "onboarding-step-sign-in")
    before = len(desktop.links())
    real_click(app, "sign-in-button")
    link = wait_until(lambda: desktop.links()[before:] and desktop.links()[-1], what="the browser")
    wait_for(app, "sign-in-waiting")
    code = urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["link_code"][0]
    stand_in.control("signin", {"linkCode": code})
    # Signed in: the flow moves on to Access by itself.
    wait_for(app, "onboarding-step-access", timeout=20)
    rows = app.run("""return [...document.querySelectorAll('[data-testid^="onboarding-permission-"]')]
                      .map((row) => row.dataset.testid);""")
    assert len(rows) == 5, rows
    leave_access_step(app)
    scenes = []
    for _ in range(5):
        wait_for(app, "onboarding-step-ready")
        scenes.append(app.run("return document.querySelector('[data-testid=\"onboarding-step-ready\"]').dataset.scene;"))
        real_click(app, "onboarding-next")
    assert scenes == ["summon", "live", "ask", "point", "lessons"], scenes
    wait_for(app, "onboarding-step-all-set")
    real_click(app, "onboarding-finish")
    wait_for(app, "assistant-screen")
    assert stored_settings(app)["onboarded"] is True
    # The stored theme (dark by default) applies again after onboarding.
    assert app.run("return document.documentElement.dataset.theme;") == "dark"
    assert text_of(app, "user-chip")


def test_typed_question_gets_a_line(ctx):
    app = ctx["app"]
    wait_for(app, "ask-input")
    app.run("""const input = document.querySelector('[data-testid="ask-input"]');
               input.value = "What is on my screen?";
               input.dispatchEvent(new Event("input", { bubbles: true }));""")
    real_click(app, "ask-send")
    wait_until(lambda: len(state(app)["lines"]) >= 2, timeout=60, what="the answer line")
    lines = state(app)["lines"]
    assert lines[0] == {"role": "user", "text": "What is on my screen?", "at": lines[0]["at"]}
    assert lines[1]["role"] == "assistant" and lines[1]["text"]
    wait_for(app, "assistant-answer")
    assert not state(app)["busy"]


def record_shortcut(app, card, keys):
    real_click(app, "%s-record" % card)
    wait_until(lambda: text_of(app, "%s-keys" % card) == "Press keys…", what="recording")
    focus_main_window(app)
    xdotool("key", "--clearmodifiers", keys)
    wait_until(lambda: text_of(app, "%s-keys" % card) != "Press keys…", what="the recorded combination")


def test_recorded_shortcuts_fire(ctx):
    app = ctx["app"]
    real_click(app, "settings-button")
    wait_for(app, "settings-screen")
    real_click(app, "settings-tab-controls")
    # A bare letter is ignored while recording; Escape cancels without change.
    real_click(app, "settings-shortcut-hands-free-record")
    focus_main_window(app)
    xdotool("key", "k")
    assert text_of(app, "settings-shortcut-hands-free-keys") == "Press keys…"
    xdotool("key", "Escape")
    wait_until(lambda: text_of(app, "settings-shortcut-hands-free-keys") == "Ctrl+Alt+Z", what="cancel")

    record_shortcut(app, "settings-shortcut-hands-free", "ctrl+alt+k")
    record_shortcut(app, "settings-shortcut-hold", "ctrl+alt+j")
    saved = stored_settings(app)
    assert (saved["hotkey"], saved["holdHotkey"]) == ("Control+Alt+K", "Control+Alt+J"), saved
    report = wait_until(lambda: (lambda r: r if r and r["hotkeyActive"] == "Control+Alt+K"
                                 and r["holdActive"] == "Control+Alt+J" else None)(
        app.hook_call("mainWindow", "shortcutReport")), what="the new grabs")
    assert report["hotkeyOk"] is True and report["holdOk"] is True
    assert text_of(app, "settings-shortcut-hands-free-keys") == "Ctrl+Alt+K"
    # With live conversation off, hands-free records one question.
    real_click(app, "settings-toggle-live")
    wait_until(lambda: stored_settings(app)["liveConversation"] is False, what="live conversation off")
    real_click(app, "settings-close")
    app.hook_call("mainWindow", "cancelRecording")
    xdotool("key", "--clearmodifiers", "ctrl+alt+k")
    wait_until(lambda: state(app)["recording"] == "toggle", what="hands-free recording")
    # Tapped again at once: the recording still holds audio that decodes (checked below).
    xdotool("key", "--clearmodifiers", "ctrl+alt+k")
    wait_until(lambda: state(app)["recording"] is None, what="hands-free stop")
    wait_until(lambda: not state(app)["busy"], timeout=60, what="the voice turn")

    # Hold-to-talk: the press starts, the release sends.
    xdotool("keydown", "--clearmodifiers", "ctrl+alt+j")
    try:
        wait_until(lambda: state(app)["recording"] == "hold", what="hold recording")
        time.sleep(0.6)
        assert state(app)["recording"] == "hold"
    finally:
        xdotool("keyup", "ctrl+alt+j")
    wait_until(lambda: state(app)["recording"] is None, what="release ends the hold")
    wait_until(lambda: not state(app)["busy"], timeout=60, what="the voice turn")
    assert_recordings_decode(app, ctx["stand_in"], at_least=2)


def test_hands_free_shortcut_starts_and_ends_live(ctx):
    app = ctx["app"]
    real_click(app, "settings-button")
    real_click(app, "settings-tab-controls")
    real_click(app, "settings-toggle-live")
    wait_until(lambda: stored_settings(app)["liveConversation"] is True, what="live conversation on")
    real_click(app, "settings-close")
    xdotool("key", "--clearmodifiers", "ctrl+alt+k")
    wait_until(lambda: state(app)["live"], timeout=30, what="the live conversation")
    wait_for(app, "stop-button")
    assert text_of(app, "stop-button").strip() == "End conversation"
    xdotool("key", "--clearmodifiers", "ctrl+alt+k")
    wait_until(lambda: not state(app)["live"], timeout=15, what="the end of the live conversation")
    assert state(app)["recording"] is None


# The turning hint sits in the glow; hidden while the glow is captured.
HIDDEN_HINT = ".mw-home > p.mw-dim { visibility: hidden; }"
# The outer glow as the style sheet would draw it: its gradients in its circle, blurred by 64 px.
BLURRED_GLOW = HIDDEN_HINT + """
  .mw-orb-glow-outer { border-image: none !important; border-radius: 50%; filter: blur(64px);
  background: radial-gradient(circle at 40% 40%, rgba(224, 255, 92, 0.46), transparent 60%),
    radial-gradient(circle at 60% 55%, rgba(212, 255, 0, 0.42), transparent 62%),
    radial-gradient(circle at 50% 50%, rgba(184, 224, 0, 0.3), transparent 70%); }"""


def test_orb_glow_looks_blurred_and_takes_no_room(ctx):
    # The home orb's glow comes as an image blurred once; on screen it must match the glow the
    # engine blurs, and reach past its box without making the page scroll.
    app = ctx["app"]
    app.switch_to("main")
    wait_for(app, "orb-hold")
    glow = app.run("""const r = document.querySelector('[data-testid="orb-hold"] .mw-orb-glow-outer')
                          .getBoundingClientRect();
                      const main = document.querySelector('.mw-assistant-main');
                      return { x: r.x, y: r.y, size: r.width, scrolls: [main.scrollWidth, main.scrollHeight] };""")
    window = x11_geometry(main_window_id(app))
    # The glow's box and the blur's reach, on the screen and inside the window.
    reach = int(glow["size"] / 2 + 64)
    cx, cy = int(window[0] + glow["x"] + glow["size"] / 2), int(window[1] + glow["y"] + glow["size"] / 2)
    left, top = max(cx - reach, window[0]), max(cy - reach, window[1])
    region = (left, top, min(cx + reach, window[0] + window[2]) - left,
              min(cy + reach, window[1] + window[3]) - top)
    folder = ctx["desktop"].root
    shots = [os.path.join(folder, name) for name in ("glow-image.png", "glow-blurred.png")]
    sheet = "window.__glowSheet ??= new CSSStyleSheet(); document.adoptedStyleSheets = [...document.adoptedStyleSheets, window.__glowSheet]; window.__glowSheet.replaceSync(arguments[0]);"
    try:
        for shot, style in zip(shots, (HIDDEN_HINT, BLURRED_GLOW)):
            app.run(sheet, style)
            time.sleep(0.5)
            screenshot(shot, region)
    finally:
        app.run(sheet, "")
    # The orb itself moves (WebGL) and is left out: only the ring of glow around it is compared.
    masked = []
    for shot in shots:
        out = shot + ".ring.png"
        subprocess.run(["convert", shot, "-fill", "black", "-draw", "circle %d,%d %d,%d" % (
            cx - left, cy - top, cx - left + int(glow["size"] / 3.9), cy - top), out], check=True)
        masked.append(out)
    difference = subprocess.run(["compare", "-metric", "RMSE", *masked, "null:"],
                                capture_output=True, text=True).stderr
    assert float(difference.split("(")[1].rstrip(")")) < 0.006, difference
    assert glow["scrolls"] == app.run("""const main = document.querySelector('.mw-assistant-main');
                                         return [main.scrollWidth, main.scrollHeight];""")


def test_settings_scroll_with_the_pages_own_scrollbar(ctx):
    # The engine's overlay scrollbar fades for seconds after the tab shows, repainting all the
    # while; the page's own takes its 8 px beside the content and stands still.
    app = ctx["app"]
    real_click(app, "settings-button")
    real_click(app, "settings-tab-controls")
    # The click reaches the page after xdotool returns: read once the tab has switched.
    wait_for(app, "settings-panel-controls")
    body = app.run("""const e = document.querySelector('[data-testid="settings-panel-controls"]').parentElement;
                      return [e.scrollHeight > e.clientHeight, e.offsetWidth - e.clientWidth];""")
    real_click(app, "settings-close")
    assert body == [True, 8], body


def reload_with_settings(app, patch):
    app.run("""const key = "%s";
               const stored = JSON.parse(localStorage.getItem(key) || "{}");
               localStorage.setItem(key, JSON.stringify(Object.assign(stored, arguments[0])));
               location.reload();""" % SETTINGS_KEY, patch)
    time.sleep(1)
    app.wait_for_bridge()


def test_held_shortcut_falls_back(ctx):
    """Another program grabs the combination first: a fall-back binds and Settings says so."""
    app = ctx["app"]
    grabber = subprocess.Popen([sys.executable, "-c", GRABBER, "n"], stdout=subprocess.PIPE, text=True)
    try:
        assert grabber.stdout.readline().strip() == "grabbed"
        reload_with_settings(app, {"hotkey": "Control+Alt+N"})
        wait_for(app, "assistant-screen", timeout=30)
        report = wait_until(lambda: app.hook_call("mainWindow", "shortcutReport"), what="the registration")
        assert report["hotkeyLabel"] == "Control+Alt+N" and report["hotkeyOk"] is False, report
        assert report["hotkeyActive"] in ("Alt+Space", "Control+Shift+Space"), report
        real_click(app, "settings-button")
        real_click(app, "settings-tab-controls")
        wait_for(app, "settings-panel-controls")
        warning = text_of(app, "settings-shortcut-hands-free-warning")
        shown = report["hotkeyActive"].replace("Control", "Ctrl")
        assert warning.startswith("Ctrl+Alt+N is held by the desktop or another app, so %s is standing in"
                                  % shown), warning
        real_click(app, "settings-close")
    finally:
        grabber.terminate()
        grabber.wait(10)


# A second X client that holds a key combination until it is ended.
GRABBER = r"""
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                       ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
key = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
control, mod1, lock, mod2 = 4, 8, 2, 16
for extra in (0, lock, mod2, lock | mod2):
    x.XGrabKey(display, key, control | mod1 | extra, root, 0, 1, 1)
x.XSync(display, 0)
print("grabbed", flush=True)
while True:
    time.sleep(1)
"""


def app_copy(ctx):
    """A copy of the stand-in build in an app folder of its own, as an update package installs it."""
    folder = os.path.join(ctx["desktop"].root, "installed", "merrowin")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(ctx["binary"], os.path.join(folder, "ravomerrowin"))
    with open(os.path.join(folder, ".merrowin-app"), "w") as f:
        f.write("installed\n")
    return folder


def quit_app(app):
    """Ends the app itself: with the card and handle windows open, closing the WebDriver session
    leaves it running, and a second start would only reach this first instance."""
    try:
        app.call("plugin:process|exit", {"code": 0})
    except Exception:
        pass  # the page may go before its answer does
    assert app.exit_status(timeout=15) is not None, "the app did not end"
    app.stop()


def start_copy(ctx, folder):
    quit_app(ctx["app"])
    app = App(os.path.join(folder, "ravomerrowin"),
              args=["--service-base", ctx["stand_in"].base, "--updater-pubkey", ctx["stand_in"].pubkey],
              env=ctx["desktop"].env)
    app.start()
    ctx["app"] = app
    app.switch_to("main")
    return app


def test_tampered_update_is_refused(ctx):
    folder = app_copy(ctx)
    ctx["stand_in"].control("feed", {"version": "9.9.9", "tamper": True})
    app = start_copy(ctx, folder)
    wait_for(app, "assistant-screen", timeout=30)
    wait_until(lambda: text_of(app, "update-banner-title") == "Automatic update failed", timeout=30,
               what="the refused install")
    assert text_of(app, "update-banner-body"), "the banner shows why"
    assert present(app, "update-banner-install")
    assert open(os.path.join(folder, ".merrowin-app")).read() == "installed\n"
    assert sorted(os.listdir(os.path.dirname(folder))) == ["merrowin"]
    ctx["copy"] = folder


def test_update_installs_and_restarts(ctx):
    app, folder = ctx["app"], ctx["copy"]
    ctx["stand_in"].control("feed", {"version": "9.9.9"})
    real_click(app, "update-banner-install")
    # The package swaps the folder and the app restarts into the new version.
    wait_until(lambda: open(os.path.join(folder, ".merrowin-app")).read() == "9.9.9\n", timeout=30,
               what="the installed package")
    assert sorted(os.listdir(os.path.dirname(folder))) == ["merrowin"]
    assert app.exit_status(timeout=30) is not None
    ctx["app"] = App(ctx["binary"], args=["--service-base", ctx["stand_in"].base], env=ctx["desktop"].env)
    ctx["app"].start()
    ctx["app"].switch_to("main")


def test_damaged_settings_still_open_the_window(ctx):
    app = ctx["app"]
    app.switch_to("main")
    for damaged in ("{not json", json.dumps({"hotkey": 42, "onboarded": "yes", "theme": 7, "edgeSide": None})):
        app.run("localStorage.setItem('%s', arguments[0]); location.reload();" % SETTINGS_KEY, damaged)
        time.sleep(1)
        app.wait_for_bridge()
        # Both give a first run again (onboarded is repaired to false), and the page stays up.
        wait_for(app, "onboarding-step-welcome", timeout=30)


TESTS = [
    test_first_run_reaches_the_assistant,
    test_typed_question_gets_a_line,
    test_orb_glow_looks_blurred_and_takes_no_room,
    test_settings_scroll_with_the_pages_own_scrollbar,
    test_recorded_shortcuts_fire,
    test_hands_free_shortcut_starts_and_ends_live,
    test_held_shortcut_falls_back,
    test_tampered_update_is_refused,
    test_update_installs_and_restarts,
    test_damaged_settings_still_open_the_window,
]


def main(tests=None, with_microphone=True):
    """Runs `tests` (default: this file's) as test_auth.main runs its own."""
    test_auth.main(tests or TESTS, with_microphone)


if __name__ == "__main__":
    main()
