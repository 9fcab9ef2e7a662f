#!/usr/bin/env python3
"""The assistant screen used with the real pointer and keyboard: the greeting of a first visit,
Stop with its tooltip and a follow-up question typed into the text box, the permission guidance
that opens the Access tab, and the transcript card scrolled by the wheel.

Runs after test_main_window's first run (onboarding, browser sign-in) in the stand-in build.
"""
import subprocess

import test_main_window
from merrowin_e2e import real_click, screen_centre, x11_geometry, x11_windows_named
from test_auth import wait_until
from test_main_window import state, text_of


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=10)


def shown_and_on_top(app, test_id):
    """The element is there, has a size, and is what the pointer would hit at its centre."""
    return app.run("""
        const el = document.querySelector('[data-testid="' + arguments[0] + '"]');
        if (!el) return false;
        const r = el.getBoundingClientRect();
        if (r.width < 4 || r.height < 4 || r.bottom > innerHeight || r.top < 0) return false;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && (el === hit || el.contains(hit));""", test_id)


def tooltip(app):
    return app.run("""const tip = document.querySelector('[data-testid="page-tooltip"]');
                      return tip && tip.style.display !== 'none' ? tip.textContent : null;""")


def test_first_visit_greets_without_welcome_back(ctx):
    app = ctx["app"]
    app.switch_to("main")
    greeting = text_of(app, "home-greeting")
    assert greeting.startswith("Welcome") and "back" not in greeting, greeting


def ask_by_keys(app, text):
    """Clicks into the text box and types the question, Enter sending it."""
    real_click(app, "ask-input")
    wait_until(lambda: app.run("return document.activeElement && document.activeElement.dataset.testid;"),
               lambda focused: focused == "ask-input", what="the text box focused by the click")
    before = len(state(app)["lines"])
    xdotool("type", "--delay", 30, text)
    xdotool("key", "Return")
    wait_until(lambda: state(app)["lines"][before:], lambda new: new and new[0]["text"] == text,
               what="the question asked")


def test_stop_tooltip_then_a_follow_up(ctx):
    app = ctx["app"]
    app.switch_to("main")
    ask_by_keys(app, "Tell me a fact")
    # Ravo answers aloud: the Stop button shows under the status line, the orb above it.
    wait_until(lambda: text_of(app, "status-line"), lambda s: s == "Ravo is responding…",
               timeout=30, what="the spoken answer")
    assert shown_and_on_top(app, "orb-hold")
    wait_until(lambda: shown_and_on_top(app, "stop-button"), what="the Stop button")
    stop = screen_centre(app, "stop-button")
    xdotool("mousemove", "--sync", *stop)
    tip = wait_until(lambda: tooltip(app), what="Stop's tooltip")
    assert tip == "Stop Ravo (or just start talking to interrupt)", tip
    # The engine reads a title from the hovered element up: there is none left for it.
    assert app.run("return document.querySelector('[data-testid=\"stop-button\"]').closest('[title]');") is None
    xdotool("click", 1)
    # Stop ends the speech: the tooltip goes with the press, the button with the speech.
    wait_until(lambda: tooltip(app) is None, what="the tooltip hidden")
    wait_until(lambda: text_of(app, "status-line"), lambda s: s == "Hold the orb to talk",
               what="idle after Stop")
    assert text_of(app, "stop-button") is None
    assert shown_and_on_top(app, "orb-hold")
    # The next click lands in the text box below, where the tooltip was; a follow-up is typed.
    ask_by_keys(app, "Tell me more")
    wait_until(lambda: text_of(app, "status-line"), lambda s: s == "Ravo is responding…",
               timeout=30, what="the follow-up's spoken answer")
    for test_id in ("orb-hold", "stop-button"):
        assert shown_and_on_top(app, test_id), test_id
    wait_until(lambda: text_of(app, "status-line"), lambda s: s == "Hold the orb to talk",
               timeout=30, what="idle after the follow-up")
    assert shown_and_on_top(app, "orb-hold")
    assert not state(app)["busy"]


def test_permission_guidance_opens_the_access_tab(ctx):
    app = ctx["app"]
    # Guidance asked for from another window (the edge handle runs its own turns).
    app.switch_to("main")
    app.page_value("pages.windowsManager.ensureCard()")
    app.switch_to("card")
    app.page_value("pages.capture.openPrivacyPane('screen')")
    app.switch_to("main")
    wait_until(lambda: text_of(app, "settings-panel-permissions") is not None, what="the Access tab")
    marked = app.run("""const row = document.querySelector('[data-testid="settings-permission-screen"]');
                        return row && row.classList.contains('mw-permission-attention');""")
    assert marked is True
    real_click(app, "settings-close")
    wait_until(lambda: text_of(app, "settings-screen") is None, what="Settings closed")
    # Settings opened by hand afterwards starts on Account again.
    real_click(app, "settings-button")
    wait_until(lambda: text_of(app, "settings-panel-account") is not None, what="the Account tab")
    real_click(app, "settings-close")


def card_scroll(app):
    return app.run("""const body = document.querySelector('[data-testid="card-body"]');
        const lines = body.querySelectorAll('.mw-card-line');
        const last = lines[lines.length - 1];
        const b = body.getBoundingClientRect(), l = last.getBoundingClientRect();
        return {top: body.scrollTop, room: body.scrollHeight - body.clientHeight,
                lastInView: l.bottom <= b.bottom + 1 && l.top >= b.top - 1,
                lastText: last.textContent, height: b.height};""")


def test_card_keeps_the_newest_entry_in_view_and_scrolls(ctx):
    app = ctx["app"]
    app.switch_to("main")
    app.page_value("pages.windowsManager.ensureCard()")
    for n in range(1, 9):
        for role in ("user", "assistant"):
            app.page_value("pages.emitAppEvent('merrowin:card-text', {role: %r, text: %r})"
                           % (role, "Line %d from %s, long enough to wrap once or twice in the card" % (n, role)))
    app.page_value("pages.emitAppEvent('merrowin:card-state', {session: 'turn'})")
    app.switch_to("card")
    view = wait_until(lambda: card_scroll(app), lambda v: v["lastText"].startswith("RavoLine 8"),
                      what="the last line in the card")
    assert view["room"] > 0, view
    wait_until(lambda: card_scroll(app), lambda v: v["lastInView"] and v["top"] > 0, what="the newest in view")
    # The wheel over the card scrolls it up, and back down.
    card = x11_windows_named("Ravo")
    assert card, "no card window on the X screen"
    left, top, width, height = x11_geometry(card[-1])
    xdotool("mousemove", "--sync", left + width // 2, top + height // 2)
    before = card_scroll(app)["top"]
    xdotool("click", "--repeat", 3, 4)
    wait_until(lambda: card_scroll(app)["top"], lambda t: t < before, what="scrolled up by the wheel")
    xdotool("click", "--repeat", 10, 5)
    wait_until(lambda: card_scroll(app), lambda v: v["lastInView"], what="scrolled down again")
    # Its buttons are drawn as buttons, not as the engine's bare defaults.
    look = app.run("""const pin = document.querySelector('.mw-card-pin');
                      const s = getComputedStyle(pin);
                      return {radius: s.borderTopLeftRadius, cursor: s.cursor};""")
    assert look == {"radius": "13px", "cursor": "pointer"}, look
    app.switch_to("main")


TESTS = [
    test_main_window.test_first_run_reaches_the_assistant,
    test_first_visit_greets_without_welcome_back,
    test_stop_tooltip_then_a_follow_up,
    test_permission_guidance_opens_the_access_tab,
    test_card_keeps_the_newest_entry_in_view_and_scrolls,
]

if __name__ == "__main__":
    test_main_window.main(TESTS)
