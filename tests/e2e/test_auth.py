#!/usr/bin/env python3
"""Sign-in, token refresh and sign-out in the stand-in build.

The app runs against the local stand-ins of devserver/. Its link opener is pointed at a
recording script (the default handler for http links in the app's own XDG folders), which plays
the user's browser: the test reads the address it was given and completes the sign-in through
the stand-in's control call. The functions called are the bundle's own, through
`window.__MERROWIN_PAGES__` (automation mode only).
"""
import functools
import json
import os
import shutil
import sys
import tempfile
import time
import urllib.parse

import merrowin_e2e
from merrowin_e2e import App, StandIn, command_line, run_tests, stand_in_binary

# Signing in waits on the link opener, the stand-in's sign-in poll and the device enrolment.
wait_until = functools.partial(merrowin_e2e.wait_until, timeout=30)


class Desktop:
    """XDG folders that outlive one app run, with a recording script as the web browser."""

    def __init__(self, speech_consent="authorized"):
        self.root = tempfile.mkdtemp(prefix="merrowin-auth-")
        self.env = {name: os.path.join(self.root, name.lower()) for name in
                    ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
        for folder in self.env.values():
            os.makedirs(folder)
        # The user's answer to the wake-word question, given beforehand (None: not asked yet), so
        # that signing in shows no question over the windows a test drives.
        if speech_consent:
            os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "merrowin"))
            with open(os.path.join(self.env["XDG_CONFIG_HOME"], "merrowin", "speech-consent"), "w") as f:
                f.write(speech_consent + "\n")
        self.opened = os.path.join(self.root, "opened-links")
        browser = os.path.join(self.root, "fake-browser")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(browser, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % browser)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                    "x-scheme-handler/https=fake-browser.desktop\n")

    def links(self):
        if not os.path.exists(self.opened):
            return []
        return [line for line in open(self.opened).read().splitlines() if line]

    def remove(self):
        if not os.environ.get("MERROWIN_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)


# ----- page calls -----
def auth_state(app):
    return app.hook_call("auth", "state")


def settled_state(app):
    app.switch_to("main")
    wait_until(lambda: app.run("return !!(window.__MERROWIN_PAGES__ && window.__MERROWIN_PAGES__.auth);"),
               what="automation hooks")
    return wait_until(lambda: (lambda s: s if s and not s["isLoading"] else None)(auth_state(app)),
                      what="the start-up check")


def sign_in_through_browser(app, desktop, stand_in):
    before = len(desktop.links())
    app.hook_call("auth", "signIn")
    link = wait_until(lambda: desktop.links()[before:] and desktop.links()[-1], what="the browser")
    assert link.startswith(stand_in.base + "/login?source=merrowin&link_code="), link
    assert auth_state(app)["awaiting"] is True
    code = urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["link_code"][0]
    stand_in.control("signin", {"linkCode": code})
    state = wait_until(lambda: (lambda s: s if s["user"] else None)(auth_state(app)), what="sign-in")
    assert state["awaiting"] is False and state["authError"] is None
    record = wait_until(lambda: (lambda r: r if r and r.get("deviceRefreshToken") else None)(
        app.hook_call("auth", "readAuthRecord")), what="device enrolment")
    return code, record


def files_containing(folder, needle):
    found = []
    for parent, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


# ----- tests -----
def test_browser_sign_in(ctx):
    app, desktop, stand_in = ctx["app"], ctx["desktop"], ctx["stand_in"]
    state = settled_state(app)
    assert state["user"] is None
    code, record = sign_in_through_browser(app, desktop, stand_in)
    assert record["user"]["email"]
    assert app.hook_call("auth", "currentJwt") == record["jwt"]
    enrol = stand_in.requests("/api/auth/desktop-refresh/enroll")
    assert [entry["body"] for entry in enrol] == [{"deviceName": "Merrowin (Linux)"}]
    # The record is in the secret store and nowhere in page storage.
    stored = app.run("return JSON.stringify(localStorage);")
    for secret in (record["jwt"], record["sessionSecret"], record["deviceRefreshToken"], code):
        assert secret not in stored
    assert app.invoke("plugin:secure-store|get", {"key": "ravo-merrowin-auth"}) is not None
    # Nothing the webview keeps on disk (page storage, cookies, caches) holds a credential; only
    # the secret store's own file does, where no Secret Service runs.
    for secret in (record["jwt"], record["sessionSecret"], record["deviceRefreshToken"]):
        holders = files_containing(desktop.root, secret.encode())
        assert all(os.path.basename(path) == "secure-store.json" for path in holders), holders
    ctx["secrets"] = [record["jwt"], record["sessionSecret"], record["deviceRefreshToken"], code]


def test_backend_calls_carry_the_token(ctx):
    app, stand_in = ctx["app"], ctx["stand_in"]
    results = app.hook_call("backend", "searchWeb", "otters", 2)
    assert len(results["results"]) == 2
    block = app.hook_call("backend", "formatSearchResults", results)
    assert block.startswith('Live web results for "otters" (fetched just now):')
    answer = app.run_async("""
        const done = arguments[arguments.length - 1];
        const parts = [];
        window.__MERROWIN_PAGES__.backend.askVisionStream(
            {imageB64: "", mimeType: "image/jpeg", prompt: "hello"}, (t) => parts.push(t))
          .then((text) => done({text, parts: parts.length}), (e) => done({err: String(e)}));
    """)
    assert answer.get("text") and answer["parts"] >= 1, answer
    assert all(entry["auth"] == "bearer" for entry in stand_in.requests("/api/merrowin/search"))


def test_expired_jwt_is_refreshed_quietly(ctx):
    app, stand_in = ctx["app"], ctx["stand_in"]
    old = app.hook_call("auth", "currentJwt")
    stand_in.control("expire", {"what": "jwt"})
    before = len(stand_in.requests("/api/merrowin/search"))
    results = app.hook_call("backend", "searchWeb", "beavers", 1)
    assert results["results"][0]["title"].startswith("Result 1")
    statuses = [entry["status"] for entry in stand_in.requests("/api/merrowin/search")[before:]]
    assert statuses == [401, 200], statuses
    assert app.hook_call("auth", "currentJwt") != old
    assert auth_state(app)["user"] is not None
    assert app.hook_call("auth", "readAuthRecord")["jwt"] == app.hook_call("auth", "currentJwt")


def test_sign_in_survives_a_restart(ctx):
    app = ctx["restart"]()
    state = settled_state(app)
    assert state["user"] is not None
    assert app.hook_call("backend", "fetchHistoryContext") == ""
    results = app.hook_call("backend", "searchWeb", "after restart", 1)
    assert results["query"] == "after restart"


def test_signed_in_start_shows_the_assistant_at_once(ctx):
    # The account service and the backend hold every answer back for 30 s: the stored sign-in
    # alone must show the assistant while the start-up check waits behind it.
    stand_in = ctx["stand_in"]
    app = ctx["app"]
    app.switch_to("main")
    app.run("localStorage.setItem('ravo-merrowin-settings', JSON.stringify("
            "Object.assign(JSON.parse(localStorage.getItem('ravo-merrowin-settings') || '{}'),"
            " {onboarded: true})));")
    # Page storage reaches the disk a moment later: the restart must find onboarding done.
    done = '"onboarded":true'
    wait_until(lambda: files_containing(ctx["desktop"].root, done.encode()) or
               files_containing(ctx["desktop"].root, done.encode("utf-16-le")),
               what="the settings on disk")
    before = len(stand_in.requests())
    stand_in.control("delay", {"ms": 30000, "paths": ["/v1/", "/api/"]})
    try:
        app = ctx["restart"]()
        app.switch_to("main")
        started = time.time()
        wait_until(lambda: app.run("return !!document.querySelector('[data-testid=\"assistant-screen\"]');"),
                   timeout=2, what="the assistant screen within 2 s")
        shown_after = time.time() - started
        # Nothing of the check has answered yet.
        held = stand_in.requests()[before:]
        assert held and all(entry["status"] == 0 for entry in held), held
        state = auth_state(app)
        assert state["user"] is not None and state["isLoading"] is False, state
        print("assistant screen %.2f s after the window's bridge, check pending" % shown_after)
    finally:
        stand_in.control("delay", {"ms": 0})
    # The check still runs to its end behind the screen; the held requests all get their answer
    # (until then they hold the engine's connections to the service).
    wait_until(lambda: any(entry["path"] == "/v1/account/jwts" and entry["status"] == 201
                           for entry in stand_in.requests()[before:]), timeout=45,
               what="the start-up check")
    wait_until(lambda: all(entry["status"] != 0 for entry in stand_in.requests()[before:]),
               timeout=45, what="every held request answered")


def test_dead_device_token_signs_out(ctx):
    app, stand_in = ctx["app"], ctx["stand_in"]
    for what in ("jwt", "session", "refresh"):
        stand_in.control("expire", {"what": what})
    reply = app.run_async("""
        const done = arguments[arguments.length - 1];
        window.__MERROWIN_PAGES__.backend.searchWeb("x").then(
          () => done({ok: true}), (e) => done({err: String(e.message)}));
    """)
    assert reply == {"err": "Your Ravo session expired. Please sign in again."}, reply
    wait_until(lambda: auth_state(app)["user"] is None, what="sign-out")
    assert app.hook_call("auth", "readAuthRecord") is None
    assert app.hook_call("auth", "isSignedIn") is False


def test_sign_out_clears_the_secret_store(ctx):
    app, desktop, stand_in = ctx["app"], ctx["desktop"], ctx["stand_in"]
    _code, record = sign_in_through_browser(app, desktop, stand_in)
    ctx["secrets"] += [record["jwt"], record["sessionSecret"], record["deviceRefreshToken"], _code]
    app.hook_call("auth", "logout")
    assert app.invoke("plugin:secure-store|get", {"key": "ravo-merrowin-auth"}) is None
    assert auth_state(app)["user"] is None
    wait_until(lambda: any(entry["method"] == "DELETE"
                           for entry in stand_in.requests("/api/auth/desktop-refresh")),
               what="the device token's revocation")


def test_cancel_and_a_late_sign_in_change_nothing(ctx):
    app, desktop, stand_in = ctx["app"], ctx["desktop"], ctx["stand_in"]
    before = len(desktop.links())
    app.hook_call("auth", "signIn")
    link = wait_until(lambda: desktop.links()[before:] and desktop.links()[-1], what="the browser")
    app.hook_call("auth", "cancel")
    code = urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["link_code"][0]
    stand_in.control("signin", {"linkCode": code})
    time.sleep(4.5)  # two poll periods: no poll may still be running
    state = auth_state(app)
    assert state["user"] is None and state["awaiting"] is False and state["authError"] is None
    assert app.hook_call("auth", "readAuthRecord") is None


def test_record_in_page_storage_moves_to_the_secret_store(ctx):
    stand_in = ctx["stand_in"]
    token = stand_in.control("token")
    record = {"jwt": token["jwt"], "sessionSecret": token["sessionSecret"],
              "deviceRefreshToken": token["refreshToken"], "user": token["user"]}
    ctx["secrets"] += [token["jwt"], token["sessionSecret"], token["refreshToken"]]
    app = ctx["app"]
    app.switch_to("main")
    assert app.invoke("plugin:secure-store|get", {"key": "ravo-merrowin-auth"}) is None
    app.run("localStorage.setItem('ravo-merrowin-auth', arguments[0]);", json.dumps(record))
    # A reload runs the page's start again over the same page storage; a restart would race
    # the engine's write of that storage to disk.
    app.reload(ready="!!window.__MERROWIN_PAGES__")
    state = settled_state(app)
    assert state["user"] is not None
    assert app.run("return localStorage.getItem('ravo-merrowin-auth');") is None
    stored = json.loads(app.invoke("plugin:secure-store|get", {"key": "ravo-merrowin-auth"}))
    assert stored["user"] == token["user"]
    assert app.hook_call("backend", "searchWeb", "moved", 1)["query"] == "moved"


def test_no_credentials_in_the_console(ctx):
    app = ctx["app"]
    console = "".join(ctx["console"]) + app.app_console() + app.app_stderr()
    report = app.hook_call("auth", "state")  # the page is alive
    assert report is not None
    for secret in ctx["secrets"]:
        assert secret and secret not in console


TESTS = [
    test_browser_sign_in,
    test_backend_calls_carry_the_token,
    test_expired_jwt_is_refreshed_quietly,
    test_sign_in_survives_a_restart,
    test_signed_in_start_shows_the_assistant_at_once,
    test_dead_device_token_signs_out,
    test_sign_out_clears_the_secret_store,
    test_cancel_and_a_late_sign_in_change_nothing,
    test_record_in_page_storage_moves_to_the_secret_store,
    test_no_credentials_in_the_console,
]


def main(tests=TESTS, with_microphone=False, speech_consent="authorized", make_desktop=None,
         make_microphone=None):
    """Runs `tests`, each on a context {app, stand_in, desktop, binary, restart, ...}, against the
    stand-in build and a Desktop that outlives a restart of the app; with_microphone points the
    app at the pipe source of a private PulseAudio server (without it the app finds no microphone);
    speech_consent is the wake-word answer the Desktop starts with (None: a fresh home folder).
    make_desktop and make_microphone make what replaces that Desktop and that plugged-in server;
    both are removed at the end."""
    opts = command_line()
    binary = stand_in_binary(opts.app)
    if not os.path.exists(binary):
        print("FAIL: no stand-in build at %s (scripts/build builds it)" % binary)
        sys.exit(1)
    stand_in = StandIn()
    stand_in.start()
    desktop = make_desktop() if make_desktop else Desktop(speech_consent)
    ctx = {"stand_in": stand_in, "desktop": desktop, "binary": binary, "console": [], "secrets": []}
    microphone = make_microphone() if make_microphone else None
    if microphone is None and with_microphone:
        from pulse_microphone import PulseMicrophone

        microphone = PulseMicrophone()
    if microphone:
        os.environ.update(microphone.env)
        ctx["microphone"] = microphone

    def start():
        app = App(binary, args=["--service-base", stand_in.base], env=desktop.env)
        app.start()
        ctx["app"] = app
        return app

    def restart():
        old = ctx["app"]
        ctx["console"].append(old.app_console() + old.app_stderr())
        old.stop()
        return start()

    ctx["restart"] = restart
    failures = 0
    try:
        start()
        failures = run_tests(tests, ctx, opts.only, lambda: ctx["app"])
    finally:
        if "app" in ctx:
            ctx["app"].stop()
        stand_in.stop()
        if microphone:
            microphone.stop()
        desktop.remove()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
