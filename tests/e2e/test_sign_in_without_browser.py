#!/usr/bin/env python3
"""Sign-in on a machine where no browser is registered, and with the service out of reach.

The test's home has no handler for web addresses (every browser the system registers is hidden
there), so the link opener fails as it does on such a machine. A person clicks "Sign in with
Caldenmoor" and "Copy" on the X server; the address on the screen, opened "in a browser
elsewhere" (a plain HTTP client here), completes the sign-in. A second app pointed at a closed
port says on the screen that the service cannot be reached while it keeps waiting.
"""
import glob
import os
import subprocess
import urllib.parse
import urllib.request

import test_auth
from merrowin_e2e import App, real_click
from test_auth import wait_until

WEB_SCHEMES = ("x-scheme-handler/http", "x-scheme-handler/https")


class BrowserlessDesktop(test_auth.Desktop):
    """XDG folders whose user has no default browser: system browsers are hidden there."""

    def __init__(self):
        super().__init__()
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        for name in os.listdir(apps):
            os.remove(os.path.join(apps, name))
        os.remove(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"))
        data_dirs = os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")
        for folder in data_dirs:
            for desktop_file in glob.glob(os.path.join(folder, "applications", "*.desktop")):
                try:
                    text = open(desktop_file, encoding="utf-8", errors="replace").read()
                except OSError:
                    continue
                if any(scheme in text for scheme in WEB_SCHEMES):
                    # A user entry of the same name with Hidden=true removes the system one.
                    with open(os.path.join(apps, os.path.basename(desktop_file)), "w") as f:
                        f.write("[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\n")

    def default_browser(self):
        env = dict(os.environ, **self.env)
        out = subprocess.run(["gio", "mime", WEB_SCHEMES[1]], env=env, capture_output=True, text=True)
        return out.stdout.strip()


def text_of(app, test_id):
    return app.run("const el = document.querySelector('[data-testid=\"%s\"]'); "
                   "return el ? el.textContent : null;" % test_id)


def to_sign_in_step(app):
    app.switch_to("main")
    wait_until(lambda: text_of(app, "onboarding-get-started") is not None, what="onboarding")
    real_click(app, "onboarding-get-started")
    wait_until(lambda: text_of(app, "sign-in-button") is not None, what="the sign-in step")
    real_click(app, "sign-in-button")
    return wait_until(lambda: text_of(app, "sign-in-waiting"), what="the waiting panel")


def test_sign_in_without_a_browser(ctx):
    app, stand_in, desktop = ctx["app"], ctx["stand_in"], ctx["desktop"]
    assert desktop.default_browser().find(".desktop") < 0, desktop.default_browser()
    waiting = to_sign_in_step(app)
    assert "Waiting for sign-in in your browser…" in waiting
    assert "Approve the request in the tab that just opened." not in waiting
    address = text_of(app, "sign-in-address")
    assert address.startswith(stand_in.base + "/login?source=merrowin&link_code="), address
    assert text_of(app, "sign-in-error").startswith("Couldn't open the browser: ")
    real_click(app, "sign-in-copy")
    wait_until(lambda: app.invoke("plugin:clipboard|read_text"), lambda t: t == address,
               what="the address on the clipboard")
    assert "Copied" in text_of(app, "sign-in-copy")
    # The address, opened in a browser elsewhere: its page and its button.
    with urllib.request.urlopen(address, timeout=10) as page:
        assert b"Sign in as Test User" in page.read()
    code = urllib.parse.parse_qs(urllib.parse.urlparse(address).query)["link_code"][0]
    form = urllib.parse.urlencode({"link_code": code}).encode()
    with urllib.request.urlopen(stand_in.base + "/signin/complete", data=form, timeout=10) as done:
        assert done.status == 200
    # Still waiting all along: the poll completes the sign-in and the flow moves on.
    wait_until(lambda: text_of(app, "onboarding-step-access") is not None, timeout=30,
               what="the Access step after sign-in")
    assert app.hook_call("auth", "state")["user"]["name"] == "Test User"


def test_unreachable_service_is_said_while_waiting(ctx):
    # The same machine offline: nothing listens where the service should be. One app at a time,
    # so the clicks reach this one's window.
    ctx["app"].stop()
    offline = App(ctx["binary"], args=["--service-base", "http://127.0.0.1:9"],
                  env=BrowserlessDesktop().env)
    offline.start()
    try:
        to_sign_in_step(offline)
        notice = wait_until(lambda: text_of(offline, "sign-in-unreachable"), timeout=20,
                            what="the unreachable notice")
        assert notice == "Ravo's service cannot be reached. Check your internet connection."
        state = offline.hook_call("auth", "state")
        assert state["awaiting"] is True and state["unreachable"] is True, state
        assert text_of(offline, "sign-in-address").startswith("http://127.0.0.1:9/login?")
        real_click(offline, "sign-in-cancel")
        wait_until(lambda: text_of(offline, "sign-in-button") is not None, what="the buttons again")
        assert text_of(offline, "sign-in-unreachable") is None
    finally:
        offline.stop()


TESTS = [test_sign_in_without_a_browser, test_unreachable_service_is_said_while_waiting]


def main():
    test_auth.main(TESTS, make_desktop=BrowserlessDesktop)


if __name__ == "__main__":
    main()
