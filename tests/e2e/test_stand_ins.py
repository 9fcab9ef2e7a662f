#!/usr/bin/env python3
"""The stand-in build reaches the local stand-ins from its pages.

The app here is ravomerrowin-stand-ins, started with --service-base pointing at a fresh
devserver; every hosted service the pages call is that server.
"""
from merrowin_e2e import main, wait_until


def test_page_call_without_token_gets_401_from_the_stand_in(app):
    app.switch_to("main")
    # Signed out: the search goes without a bearer token, the stand-in refuses it, and the
    # backend client ends with the expired-session message.
    result = app.page_call('pages.backend.searchWeb("stand-in check", 2)')
    assert result.get("err") == "Your Ravo session expired. Please sign in again.", result
    logged = app.stand_in.wait_request("/api/merrowin/search", status=401)
    assert logged["method"] == "POST"
    assert logged["auth"] == "none"
    assert logged["body"] == {"mode": "search", "query": "stand-in check", "count": 2}


def test_pages_blocked_from_other_hosts(app):
    # The stand-in build's policy allows the loopback stand-ins only.
    app.switch_to("main")
    result = app.page_call('fetch("https://example.com/").then(() => "reached")')
    assert "err" in result, result
    # The refusal reaches the console log through the app's output, a moment later.
    wait_until(app.app_console, lambda text: "Refused to connect to https://example.com/" in text,
               "the refusal in the console log")


POLICY_CONNECT = """
    const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
    return policy.split(";").map((part) => part.trim()).find((part) => part.startsWith("connect-src"));"""


def test_pages_get_the_service_base_and_a_loopback_policy(app):
    app.switch_to("main")
    assert app.run(POLICY_CONNECT) == "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*"
    assert app.run("return window.__MERROWIN_SERVICE_BASE__;") == app.stand_in.base


def test_updater_reads_the_stand_in_feed(app):
    app.switch_to("main")
    # By default the feed offers the running version: nothing to install.
    assert app.invoke("plugin:updater|check") is None
    app.stand_in.control("feed", {"version": "9.0.0"})
    offered = app.invoke("plugin:updater|check")
    assert offered["version"] == "9.0.0", offered
    assert app.stand_in.requests("/latest.json")[-1]["status"] == 200


if __name__ == "__main__":
    main([test_page_call_without_token_gets_401_from_the_stand_in, test_pages_blocked_from_other_hosts,
          test_pages_get_the_service_base_and_a_loopback_policy, test_updater_reads_the_stand_in_feed],
         stand_in=True)
