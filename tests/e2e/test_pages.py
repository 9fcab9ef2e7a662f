#!/usr/bin/env python3
"""The pages end to end: the embedded bundle in every window role, the first frame's theme, the
desk client and app events of the bundle, the WebGL orb and the content-security policy."""

import os
import re
import shutil
import subprocess
import tempfile

from merrowin_e2e import App, main, wait_until, x11_geometry, x11_windows_named

SETTINGS_KEY = "ravo-merrowin-settings"
DARK = (0x0A, 0x13, 0x22)
LIGHT = (0xDC, 0xEE, 0xFB)

# Label, page address and creation options as the window manager opens the small windows.
SMALL_WINDOWS = [
    ("card", "index.html#/card", dict(width=360, height=220, x=1500, y=60, transparent=True, decorations=False)),
    ("handle", "index.html#/handle?side=right&offset=0.5",
     dict(width=96, height=96, x=1800, y=500, transparent=True, decorations=False)),
    ("overlay", "index.html#/overlay",
     dict(width=640, height=480, x=0, y=0, transparent=True, decorations=False, ignore_cursor_events=True)),
]


def role(app):
    return app.run("""const page = document.querySelector("[data-window-role]");
                      return page ? page.dataset.windowRole : null;""")


def wait_for_page(app, expected_role):
    app.wait_for_bridge()
    wait_until(lambda: role(app), lambda r: r == expected_role, "window role")


def rgb(css):
    parts = [int(float(n)) for n in re.findall(r"[\d.]+", css)]
    return tuple(parts[:3]) if len(parts) == 3 or (len(parts) == 4 and parts[3] > 0) else None


def screen_pixel(x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    match = re.search(r"#([0-9A-Fa-f]{6})", out)
    assert match, out
    return tuple(int(match.group(1)[i:i + 2], 16) for i in (0, 2, 4))


def client_area_sized(width, height):
    """(x, y, width, height) on the X screen of the page area of the window of that size."""
    for window in x11_windows_named("Merrowin"):
        geometry = x11_geometry(window)
        if geometry[2:] == (width, height):
            return geometry
    raise AssertionError("no %dx%d window titled Merrowin" % (width, height))


# A path outside the asset table is answered with the entry page, whose relative bundle
# addresses then miss as well: a window there shows the entry page alone, its inline script and
# style, which is what every window paints before the bundle has run.
ENTRY_PAGE_ONLY = "entry-page-only/index.html"

ENTRY_PAGE_STATE = """return {
  theme: document.documentElement.getAttribute("data-theme"),
  transparent: document.documentElement.classList.contains("overlay-root"),
  html: getComputedStyle(document.documentElement).backgroundColor,
  body: getComputedStyle(document.body).backgroundColor,
  bundle: document.getElementById("root").childElementCount + (window.__MERROWIN_PAGES__ ? 1 : 0),
  systemDark: matchMedia("(prefers-color-scheme: dark)").matches,
};"""


def test_main_window_shows_the_pages(app):
    # A first run opens on the onboarding's welcome step.
    app.switch_to("main")
    wait_for_page(app, "main")
    page = wait_until(lambda: app.run("""
        const welcome = document.querySelector('[data-testid="onboarding-step-welcome"]');
        return {
          welcome: !!welcome,
          title: welcome ? welcome.querySelector("h1").textContent : null,
          styled: [...document.styleSheets].some((s) => s.ownerNode.tagName === "LINK" && s.cssRules.length > 0),
          scripts: [...document.scripts].map((s) => s.getAttribute("src")).filter(Boolean),
        };"""), lambda p: p["welcome"], "main page")
    assert page["title"] == "Meet your AI merrowin.", page
    assert page["styled"], page
    assert any(re.match(r"\./assets/index-[\w-]+\.js$", src) for src in page["scripts"]), page
    assert app.invoke("plugin:app|version") == "1.9.0"


def test_assets_served_with_their_types(app):
    app.switch_to("main")
    bundle = app.run("""return [document.querySelector("script[src]").getAttribute("src"),
                                document.querySelector("link[rel=stylesheet]").getAttribute("href")];""")
    # Path asked for, content type, whether the answer is the entry page.
    cases = [
        ("/", "text/html", True),
        (bundle[0], "text/javascript", False),
        (bundle[1], "text/css", False),
        ("/brand/emblem-neon.png", "image/png", False),
        ("brand/emblem-black.png?v=2", "image/png", False),
        ("/brand/emblem%2Dneon.png", "image/png", False),  # escapes name the file they spell
        ("/brand/%zz.png", "text/html", True),
        ("/voices/ravo-meeting-avatar-zen.jpg", "image/jpeg", False),
        ("/no/such/file.png", "text/html", True),
        ("/index", "text/html", True),
    ]
    got = app.run_async("""
        const done = arguments[arguments.length - 1];
        Promise.all(arguments[0].map((path) => fetch(path).then(async (response) => {
          const blob = await response.blob();
          const head = await blob.slice(0, 15).text();
          return [path, response.status, response.headers.get("content-type"), blob.type,
                  head.toLowerCase() === "<!doctype html>"];
        }))).then(done, (e) => done(String(e)));""", [path for path, _, _ in cases])
    for (path, mime, entry), answer in zip(cases, got):
        # Fetches and blobs see the type too, not only the loader.
        assert answer == [path, 200, mime, mime, entry], answer


def test_first_frame_follows_stored_theme(app):
    # Stored settings, window route, what the first frame shows ("system": the system's choice).
    cases = [
        (None, "", "dark"),
        ('{"theme":"light"}', "", "light"),
        ('{"theme":"light"', "", "dark"),  # not JSON
        ('{"theme":"dark","voice":"Kore"}', "", "dark"),
        ('{"theme":""}', "", "dark"),
        ('{"theme":"system"}', "", "system"),
        (None, "#/overlay", "transparent"),
        ('{"theme":"light"}', "#/card", "transparent"),
        (None, "#/handle?side=right&offset=0.5", "transparent"),
    ]
    try:
        for number, (stored, route, expected) in enumerate(cases):
            case = (stored, route)
            label = "first-frame-%d" % number
            app.switch_to("main")
            if stored is None:
                app.run("localStorage.removeItem(arguments[0]);", SETTINGS_KEY)
            else:
                app.run("localStorage.setItem(arguments[0], arguments[1]);", SETTINGS_KEY, stored)
            # Page storage is shared: the new window reads what the main window stored.
            app.create_window(label, ENTRY_PAGE_ONLY + route, width=320, height=240, x=60, y=60)
            app.switch_to(label)
            frame = wait_until(lambda: app.run(ENTRY_PAGE_STATE), lambda f: f["theme"], "%r: pre-paint" % (case,))
            assert frame["bundle"] == 0, (case, frame)
            if expected == "system":
                expected = "dark" if frame["systemDark"] else "light"
            if expected == "transparent":
                # The small windows paint nothing of their own, whatever the theme.
                assert frame["transparent"], (case, frame)
                assert rgb(frame["html"]) is None and rgb(frame["body"]) is None, (case, frame)
                assert frame["theme"] == ("light" if stored else "dark"), (case, frame)
            else:
                colour = LIGHT if expected == "light" else DARK
                assert frame["theme"] == expected and not frame["transparent"], (case, frame)
                assert rgb(frame["html"]) == colour and rgb(frame["body"]) == colour, (case, frame)
                client = client_area_sized(320, 240)
                wait_until(lambda: screen_pixel(client[0] + 12, client[1] + client[3] - 12),
                           lambda pixel: pixel == colour, "%r: screen pixel" % (case,))
            app.switch_to("main")
            app.invoke("plugin:window|close", {"label": label})
    finally:
        app.switch_to("main")
        app.run("localStorage.removeItem(arguments[0]);", SETTINGS_KEY)


def test_storage_is_shared_by_windows(app):
    app.switch_to("main")
    app.run("localStorage.setItem(arguments[0], arguments[1]);", SETTINGS_KEY, '{"theme":"light"}')
    try:
        app.create_window("theme-probe", "index.html", width=300, height=200, x=40, y=40)
        app.switch_to("theme-probe")
        wait_for_page(app, "main")
        assert app.run("return document.documentElement.getAttribute('data-theme');") == "light"
    finally:
        app.switch_to("main")
        app.invoke("plugin:window|close", {"label": "theme-probe"})
        app.run("localStorage.removeItem(arguments[0]);", SETTINGS_KEY)


def test_every_role_renders(app):
    for label, url, options in SMALL_WINDOWS:
        app.switch_to("main")
        # The main window may already have made its edge handle.
        if not app.invoke("plugin:window|exists", {"label": label}):
            app.create_window(label, url, **options)
        app.switch_to(label)
        wait_for_page(app, label)
        page = app.run("""return {
            roles: [...document.querySelectorAll("[data-window-role]")].map((e) => e.dataset.windowRole),
            transparent: document.documentElement.classList.contains("overlay-root"),
            html: getComputedStyle(document.documentElement).backgroundColor,
            body: getComputedStyle(document.body).backgroundColor,
        };""")
        assert page["roles"] == [label], (label, page)
        # Small windows paint only what they draw.
        assert page["transparent"], (label, page)
        assert rgb(page["html"]) is None and rgb(page["body"]) is None, (label, page)
    app.switch_to("card")
    assert app.run("return document.querySelector('.mw-card-title').textContent;") == "Ravo"
    app.switch_to("handle")
    assert app.run("return document.querySelectorAll('.mw-handle .mw-orb').length;") == 1


def test_desk_client_in_the_page(app):
    app.switch_to("main")
    status = app.page_call("pages.desk.deskWakeStatus()")
    assert isinstance(status.get("ok"), str) and re.fullmatch(r"[a-z_]+", status["ok"]), status
    assert app.page_call("pages.desk.deskMouseMove(321, 234)") == {"ok": None}
    position = app.page_call("pages.desk.deskCursorPosition()")
    assert position == {"ok": {"x": 321, "y": 234}}, position
    # A command's error string reaches the caller unchanged.
    refused = app.page_call("pages.desk.deskFocusWindow('no app is called this')")
    assert isinstance(refused.get("err"), str) and refused["err"], refused


def test_app_events_between_windows(app):
    # The card's own subscription shows a line emitted by the main window.
    app.switch_to("main")
    sent = app.page_call("""pages.emitAppEvent(pages.appEvents.cardText,
                                                 { role: "assistant", text: "Clouds are water." })""")
    assert sent == {"ok": None}, sent
    app.switch_to("card")
    line = wait_until(lambda: app.run("""const line = document.querySelector(".mw-card-line");
        return line && [line.className, line.querySelector(".mw-card-text").textContent];"""), bool, "card line")
    assert line == ["mw-card-line mw-card-line-assistant", "Clouds are water."], line

    # A listener taken through the bundle in the handle hears an emission from the card.
    app.switch_to("handle")
    app.wait_for_pages()
    app.run_async("""const done = arguments[arguments.length - 1];
        const pages = window.__MERROWIN_PAGES__;
        window.__heard = [];
        pages.listenAppEvent(pages.appEvents.mode, (message) => window.__heard.push(message)).then(() => done());""")
    app.switch_to("card")
    assert app.page_call("pages.emitAppEvent(pages.appEvents.mode, { mode: 'listening' })") == {"ok": None}
    app.switch_to("handle")
    heard = wait_until(lambda: app.run("return window.__heard;"), bool, "mode event in the handle")
    assert heard == [{"event": "merrowin:mode", "payload": {"mode": "listening"}}], heard
    assert app.run("return document.querySelector('.mw-orb').dataset.mode;") == "listening"
    app.page_call("pages.emitAppEvent(pages.appEvents.mode, { mode: 'idle' })")


# Copies the orb's WebGL canvas into a 2D canvas and reports what it holds.
ORB_PIXELS_SCRIPT = """
const done = arguments[arguments.length - 1];
const orb = document.querySelector(arguments[0]);
const canvas = orb.querySelector(".mw-orb-body canvas");
const report = { fallback: orb.querySelectorAll(".mw-orb-fallback").length, canvas: !!canvas };
if (!canvas) { done(report); return; }
report.webgl = !!(canvas.getContext("webgl2") || canvas.getContext("webgl"));
requestAnimationFrame(() => {
  const copy = document.createElement("canvas");
  copy.width = canvas.width;
  copy.height = canvas.height;
  const context = copy.getContext("2d");
  context.drawImage(canvas, 0, 0);
  const data = context.getImageData(0, 0, copy.width, copy.height).data;
  const colours = new Set();
  let lit = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] > 16 && data[i] + data[i + 1] + data[i + 2] > 60) lit++;
    colours.add((data[i] >> 4) << 8 | (data[i + 1] >> 4) << 4 | data[i + 2] >> 4);
  }
  report.size = [canvas.width, canvas.height];
  report.litShare = lit / (data.length / 4);
  report.colours = colours.size;
  report.centre = Array.from(context.getImageData(copy.width >> 1, copy.height >> 1, 1, 1).data);
  done(report);
});
"""


def test_orb_draws_with_webgl(app):
    app.switch_to("main")
    assert app.run("return !!document.createElement('canvas').getContext('webgl2');"), \
        "no WebGL2 in this session: the orb would show its fallback disc"
    for label, selector in [("handle", ".mw-handle .mw-orb")]:
        app.switch_to(label)
        # The canvas joins the page only once its shaders compiled and linked.
        orb = wait_until(lambda: app.run_async(ORB_PIXELS_SCRIPT, selector), lambda r: r["canvas"],
                         "%s orb canvas" % label)
        assert orb["fallback"] == 0 and orb["webgl"], (label, orb)
        # A drawn orb: a lit disc of many tones, brightest at its heart.
        wait_until(lambda: app.run_async(ORB_PIXELS_SCRIPT, selector),
                   lambda r: r["litShare"] > 0.2 and r["colours"] > 20 and sum(r["centre"][:3]) > 300,
                   "%s orb pixels" % label)


SERVICELESS_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def test_orb_falls_back_to_its_disc_without_motion(app):
    # GTK's "no animations" setting is WebKit's reduced-motion preference; a second app with it
    # shows the still disc where the WebGL orb would be. One copy runs per session bus, so the
    # second one gets a session of its own.
    config = tempfile.mkdtemp(prefix="merrowin-still-")
    os.makedirs(os.path.join(config, "gtk-3.0"))
    with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")
    # That bus starts no services: an accessibility bus of its own would take over the display's
    # AT_SPI_BUS property and socket and leave them dead for every later test.
    bus_config = os.path.join(config, "session-bus.conf")
    with open(bus_config, "w") as f:
        f.write(SERVICELESS_BUS)
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + bus_config, "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    try:
        session = {"XDG_CONFIG_HOME": config, "DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip()}
        with App(app.binary, env=session) as still:
            # The handle comes once the main page has run; a fresh session bus starts its own
            # accessibility bus first.
            still.switch_to("main")
            still.wait_for_pages()
            still.switch_to("handle", timeout=30)
            wait_for_page(still, "handle")
            orb = still.run("""const orb = document.querySelector(".mw-handle .mw-orb");
                return { reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
                         fallback: orb.querySelectorAll(".mw-orb-fallback").length,
                         canvases: orb.querySelectorAll("canvas").length };""")
            assert orb == {"reduced": True, "fallback": 1, "canvases": 0}, orb
    finally:
        bus.kill()
        bus.wait()
        shutil.rmtree(config, ignore_errors=True)


def test_no_content_policy_violation(app):
    # Every window above loaded the entry page, its inline script and style, the bundle, its
    # style sheet and the lazy orb chunk; the policy refused none of them.
    console = app.app_console()
    refused = [line for line in console.splitlines() if "SECURITY" in line or "Content Security Policy" in line]
    assert not refused, refused
    errors = [line for line in console.splitlines() if re.search(r"CONSOLE \w* ?ERROR", line)]
    assert not errors, errors
    # The same check sees a refusal when there is one: an inline script the policy has no hash for.
    app.switch_to("main")
    violations = app.run_async("""
        const done = arguments[arguments.length - 1];
        document.addEventListener("securitypolicyviolation",
          (e) => done({ directive: e.effectiveDirective, ran: !!window.__ranInline }));
        const script = document.createElement("script");
        script.textContent = "window.__ranInline = true;";
        document.head.appendChild(script);""")
    assert violations == {"directive": "script-src-elem", "ran": False}, violations
    wait_until(lambda: app.app_console(), lambda text: "Content Security Policy" in text,
               "the refusal on the console")


if __name__ == "__main__":
    main([
        test_main_window_shows_the_pages,
        test_assets_served_with_their_types,
        test_every_role_renders,
        test_desk_client_in_the_page,
        test_app_events_between_windows,
        test_orb_draws_with_webgl,
        test_orb_falls_back_to_its_disc_without_motion,
        # Before the windows without their bundle, whose failed bundle loads reach the console.
        test_no_content_policy_violation,
        test_first_frame_follows_stored_theme,
        test_storage_is_shared_by_windows,
    ])
