"""End-to-end helpers: drive the real app through WebKitWebDriver and its page bridge.

Plain HTTP to WebKitWebDriver (W3C WebDriver), Python standard library only. See README.md.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

START_TIMEOUT_S = 30
CALL_TIMEOUT_S = 20
WAIT_S = 10
# Short enough not to miss a brief state (a companion's flight phase) between two reads.
POLL_S = 0.05


class BridgeError(Exception):
    """A page call was rejected; `message` is the bridge's error string."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class WebDriverError(Exception):
    pass


def wait_until(read, accept=bool, what="condition", timeout=WAIT_S):
    """Reads `read()` until `accept` holds for its value and returns that value; fails with the
    last value read once `timeout` seconds have passed."""
    deadline = time.time() + timeout
    while True:
        value = read()
        if accept(value):
            return value
        if time.time() > deadline:
            raise AssertionError("%s: last seen %r" % (what, value))
        time.sleep(POLL_S)


class _Started:
    """A context manager over start() and stop()."""

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            # A start that failed half-way (the app slow to come up) must not leave its
            # WebDriver, app or server running for the next test.
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The one function every bridge call goes through: runs in the page, settles the
# WebDriver callback with {ok} or {err}, never throws into WebDriver.
_CALL_SCRIPT = """
const done = arguments[arguments.length - 1];
const [name, args] = arguments;
const bridge = window.__MERROWIN__;
if (!bridge) { done({ err: "no bridge on " + location.href, nobridge: true }); return; }
bridge.invoke(name, args).then((ok) => done({ ok: ok === undefined ? null : ok }),
                               (err) => done({ err: err, type: typeof err }));
"""


def leave_access_step(app):
    """Leaves the onboarding's Access step with a real click on whichever way is open right then:
    its rows are re-checked while the step shows, so "Skip for now" and "Continue" come and go."""
    def left():
        way = app.run("""
            if (!document.querySelector('[data-testid="onboarding-step-access"]')) return "gone";
            const next = document.querySelector('[data-testid="onboarding-continue"]');
            if (document.querySelector('[data-testid="onboarding-skip"]')) return "onboarding-skip";
            return next && !next.disabled ? "onboarding-continue" : null;""")
        if way in (None, "gone"):
            return way == "gone"
        try:
            real_click(app, way, timeout=5)
        except AssertionError:
            return False  # the way changed before the pointer got there: look again
        # One click per step: a second one could land on the next step's button.
        try:
            wait_until(lambda: app.run("return !document.querySelector('[data-testid=\"%s\"]');" % way),
                       what="the click taken", timeout=5)
        except AssertionError:
            pass
        return False

    wait_until(left, what="a way past the Access step")


class App(_Started):
    """One running app under WebDriver. Use as a context manager, or call start() and stop()."""

    def __init__(self, binary, args=(), env=None, driver="WebKitWebDriver"):
        self.binary = os.path.abspath(binary)
        self.args = list(args)
        self.env = dict(env or {})
        self.driver = driver
        self.tmp = None
        self.session = None
        self.driver_proc = None
        self.base = None
        self.status_file = None
        self.stderr_file = None
        self.console_file = None
        self.stand_in = None  # the StandIn of a file run with main(..., stand_in=True)

    # ----- lifecycle -----
    def start(self):
        self.tmp = tempfile.mkdtemp(prefix="merrowin-e2e-")
        self.status_file = os.path.join(self.tmp, "exit-status")
        self.stderr_file = os.path.join(self.tmp, "app-stderr.log")
        self.console_file = os.path.join(self.tmp, "app-console.log")
        # WebDriver launches the app itself and loses its exit status: a wrapper keeps it.
        wrapper = os.path.join(self.tmp, "app")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n"%s" "$@" >>"%s" 2>>"%s"\necho $? > "%s"\n'
                    % (self.binary, self.console_file, self.stderr_file, self.status_file))
        os.chmod(wrapper, 0o755)
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env[name] = os.path.join(self.tmp, name.lower())
        env.update(self.env)
        # Marks every process started for this app, so stop() can end them all.
        env["MERROWIN_E2E_RUN"] = self.tmp
        port = _free_port()
        self.base = "http://127.0.0.1:%d" % port
        self.driver_log = open(os.path.join(self.tmp, "webdriver.log"), "w")
        self.driver_proc = subprocess.Popen([self.driver, "--port=%d" % port], env=env,
                                            stdout=self.driver_log, stderr=subprocess.STDOUT)
        deadline = time.time() + START_TIMEOUT_S
        while True:
            try:
                self._http("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": wrapper, "args": ["--automation"] + self.args}}}}
        reply = self._http("POST", "/session", caps)
        self.session = reply["sessionId"]
        self._http("POST", self._s("/timeouts"), {"script": CALL_TIMEOUT_S * 1000})
        self.wait_for_bridge()

    def stop(self):
        if self.session:
            try:
                self._http("DELETE", "/session/%s" % self.session, timeout=10)
            except Exception:
                pass
            self.session = None
        if self.driver_proc:
            self.driver_proc.terminate()
            try:
                self.driver_proc.wait(10)
            except subprocess.TimeoutExpired:
                self.driver_proc.kill()
            self.driver_proc = None
        self._end_own_processes()
        if self.tmp and not os.environ.get("MERROWIN_E2E_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def _own_processes(self):
        """Every process started for this app (the app, a copy it restarted, its web processes):
        they alone carry this app's run marker in their environment."""
        marker = ("MERROWIN_E2E_RUN=" + self.tmp).encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                continue
        return pids

    def processes_running(self, name):
        """This app's live processes whose executable is named `name` (its own binary, its wake
        helper), not those of another copy that tests or benchmarks run meanwhile."""
        pids = []
        for pid in self._own_processes():
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == name and not _is_zombie(pid):
                    pids.append(pid)
            except OSError:
                continue
        return pids

    def app_pid(self):
        """The process of this app."""
        name = os.path.basename(self.binary)
        pids = self.processes_running(name)
        assert len(pids) == 1, "not one process of %s: %r" % (name, pids)
        return pids[0]

    def _end_own_processes(self):
        # The app outlives its WebDriver session while a companion window (the edge handle) is
        # open, as it does for a user; a test's app must not go on holding the display's key grabs.
        if not self.tmp:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = self._own_processes()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.time() + 3
            while pids and time.time() < deadline:
                pids = [pid for pid in pids if os.path.exists("/proc/%d" % pid)
                        and not _is_zombie(pid)]
                time.sleep(0.05)
            if not pids:
                return

    def exit_status(self, timeout=15):
        """The app's exit status once it has ended, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.status_file):
                text = open(self.status_file).read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        return None

    def app_stderr(self):
        try:
            return open(self.stderr_file).read()
        except OSError:
            return ""

    def app_console(self):
        """The pages' console messages so far, one "CONSOLE <SOURCE> <LEVEL> ..." line each.

        In automation mode WebKit writes them to the app's standard output, errors to its
        standard error."""
        lines = []
        for path in (self.console_file, self.stderr_file):
            try:
                lines += [line for line in open(path) if "CONSOLE " in line]
            except OSError:
                pass
        return "".join(lines)

    # ----- WebDriver -----
    def _http(self, method, path, body=None, timeout=CALL_TIMEOUT_S):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def _s(self, path):
        return "/session/%s%s" % (self.session, path)

    def run_async(self, script, *args, timeout=CALL_TIMEOUT_S):
        """Runs `script` in the current window; it ends by calling arguments[arguments.length-1](value)."""
        if timeout != CALL_TIMEOUT_S:
            self._http("POST", self._s("/timeouts"), {"script": int(timeout * 1000)})
        try:
            return self._http("POST", self._s("/execute/async"), {"script": script, "args": list(args)},
                              timeout=timeout + 5)
        finally:
            if timeout != CALL_TIMEOUT_S:
                self._http("POST", self._s("/timeouts"), {"script": CALL_TIMEOUT_S * 1000})

    def run(self, script, *args):
        return self._http("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def handles(self):
        return self._http("GET", self._s("/window/handles"))

    def switch_to_handle(self, handle):
        self._http("POST", self._s("/window"), {"handle": handle})

    def title(self):
        return self._http("GET", self._s("/title"))

    # ----- the bridge -----
    def wait_for_bridge(self, timeout=START_TIMEOUT_S):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.run("return !!window.__MERROWIN__ && document.readyState !== 'loading';"):
                    return
            except WebDriverError:
                pass
            time.sleep(0.1)
        raise WebDriverError("the page bridge never appeared")

    def reload(self, ready="!!window.__MERROWIN__", timeout=START_TIMEOUT_S):
        """Reloads the current page and returns once a new document holds `ready` (a script
        expression): the old one, still there for a moment, is told apart by a mark it carries."""
        self.run("window.__beforeReload = true; setTimeout(() => location.reload(), 0);")

        def reloaded():
            try:
                return self.run("return !window.__beforeReload && (%s);" % ready)
            except WebDriverError:
                return False  # between documents

        wait_until(reloaded, what="the reloaded page", timeout=timeout)

    def call(self, name, args=None):
        """Raw result {ok: value} or {err: text, type}."""
        return self.run_async(_CALL_SCRIPT, name, {} if args is None else args)

    def invoke(self, name, args=None):
        """Invokes a desk command or "plugin:<plugin>|<operation>"; raises BridgeError on rejection."""
        result = self.call(name, args)
        if "err" in result:
            raise BridgeError(result["err"])
        return result["ok"]

    def label(self):
        return self.run("return window.__MERROWIN__ && window.__MERROWIN__.label;")

    def listen(self, event):
        """Starts collecting `event` payloads in the current window; read them with received()."""
        self.run_async("""
            const done = arguments[arguments.length - 1];
            const name = arguments[0];
            window.__e2e = window.__e2e || {};
            window.__e2e[name] = window.__e2e[name] || [];
            window.__MERROWIN__.listen(name, (p) => window.__e2e[name].push(p))
              .then(() => done(true), (e) => done(String(e)));""", event)

    def received(self, event):
        return self.run("return (window.__e2e && window.__e2e[arguments[0]]) || [];", event)

    def wait_received(self, event, count=1, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            got = self.received(event)
            if len(got) >= count:
                return got
            time.sleep(0.05)
        return self.received(event)

    # ----- the pages' own modules -----
    def wait_for_pages(self, timeout=START_TIMEOUT_S):
        """Waits until the bundle's automation hooks (window.__MERROWIN_PAGES__) are installed."""
        deadline = time.time() + timeout
        while not self.run("return !!window.__MERROWIN_PAGES__;"):
            if time.time() > deadline:
                raise WebDriverError("the pages' automation hooks never appeared")
            time.sleep(0.1)

    def page_call(self, expression, timeout=CALL_TIMEOUT_S):
        """Evaluates `expression` in the current window, with `pages` bound to its automation hooks;
        a promise is awaited. Returns {ok: value} or {err: text}."""
        self.wait_for_pages()
        return self.run_async("""
            const done = arguments[arguments.length - 1];
            const pages = window.__MERROWIN_PAGES__;
            Promise.resolve().then(() => %s).then(
              (ok) => done({ ok: ok === undefined ? null : ok }),
              (err) => done({ err: err instanceof Error ? err.message : String(err) }));""" % expression,
            timeout=timeout)

    def page_value(self, expression, timeout=CALL_TIMEOUT_S):
        """The value of `expression` as page_call evaluates it; fails when it rejects."""
        result = self.page_call(expression, timeout=timeout)
        assert "ok" in result, (expression, result)
        return result["ok"]

    def hook_call(self, area, name, *args):
        """Calls `pages.<area>.<name>(...args)` in the current window and returns its value; fails
        naming the call when it rejects."""
        result = self.page_call("pages[%s][%s](...%s)" % (json.dumps(area), json.dumps(name),
                                                           json.dumps(list(args))))
        if "err" in result:
            raise AssertionError("%s.%s failed: %s" % (area, name, result["err"]))
        return result["ok"]

    # ----- windows -----
    def switch_to(self, label, timeout=10):
        """Makes the window with this label the current one for run/invoke."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for handle in self.handles():
                self.switch_to_handle(handle)
                try:
                    if self.label() == label:
                        self.wait_for_bridge()
                        return handle
                except WebDriverError:
                    pass
            time.sleep(0.2)
        raise WebDriverError("no window labelled %s" % label)

    def create_window(self, label, url="index.html", **options):
        """Creates an app window through the window plugin, from the current window."""
        args = {"label": label, "url": url}
        args.update(options)
        return self.invoke("plugin:window|create", args)


# ----- the stand-ins of the hosted services (devserver/) -----
class StandIn(_Started):
    """One devserver on a free loopback port, standing in for every hosted service.

    `base` is its address ("http://127.0.0.1:PORT"); `control(name, body)` is the tests' back door
    (POST /__control/<name>); `log()` lists what the app sent it. The server ends when this
    process closes its standard input, so a killed test leaves none behind."""

    def __init__(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.main = os.path.normpath(os.path.join(here, "..", "..", "devserver", "main.js"))
        self.proc = None
        self.port = None
        self.base = None
        self.pubkey = None

    def start(self):
        self.proc = subprocess.Popen(["node", self.main, "--port", "0"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the stand-in server did not start (is devserver/node_modules installed?)")
        ready = json.loads(line)
        self.port = ready["port"]
        self.pubkey = ready.get("pubkey")
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.proc:
            try:
                self.proc.stdin.close()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
            self.proc = None

    def app_args(self):
        """The stand-in build's options that point it at this server."""
        args = ["--service-base", self.base]
        if self.pubkey:
            args += ["--updater-pubkey", self.pubkey]
        return args

    def control(self, name, body=None):
        """POST /__control/<name> with a JSON body; returns the JSON reply (raises on an error status)."""
        return self.http("POST", "/__control/" + name, {} if body is None else body)

    def log(self):
        """{requests: [{method, path, query, auth, status, body}], realtime: [{dir, type, message}]}."""
        return self.http("GET", "/__control/log")

    def requests(self, path=None):
        """The logged HTTP requests, only those to `path` when given."""
        return [r for r in self.log()["requests"] if path is None or r["path"] == path]

    def wait_request(self, path, timeout=10, status=None):
        """Waits until a request to `path` (with that status, when given) is logged; returns it."""
        deadline = time.time() + timeout
        while True:
            found = [r for r in self.requests(path) if status is None or r["status"] == status]
            if found:
                return found[-1]
            if time.time() > deadline:
                raise AssertionError("no request to %s%s in the stand-in log" %
                                     (path, "" if status is None else " with status %d" % status))
            time.sleep(0.1)

    def http(self, method, path, body=None, headers=None, timeout=CALL_TIMEOUT_S):
        """A raw request to the stand-in: (the JSON reply) or raises urllib.error.HTTPError."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers=dict({"Content-Type": "application/json"}, **(headers or {})))
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            raw = resp.read()
            return json.loads(raw) if raw else None


def sign_in(app):
    """Signs the current window's pages in as the stand-in's test user, with the record a finished
    sign-in stores; returns the stand-in's token."""
    token = app.stand_in.control("token")
    record = {"jwt": token["jwt"], "sessionSecret": token["sessionSecret"],
              "deviceRefreshToken": token["refreshToken"], "user": token["user"]}
    app.page_value("pages.auth.writeAuthRecord(%s)" % json.dumps(record))
    assert app.page_value("pages.auth.isSignedIn()") is True
    return token


def stand_in_binary(app_path):
    """The stand-in build beside the given app (or the app itself when it is the stand-in build)."""
    real = os.path.realpath(app_path)
    if os.path.basename(real) == "ravomerrowin-stand-ins":
        return real
    return os.path.join(os.path.dirname(real), "ravomerrowin-stand-ins")


class FixtureProcess:
    """A fixture program of the build. Its standard output lines gather in `lines` as they arrive;
    it is ready once it prints "ready key=value ...", whose fields are kept in `ready` (all but the
    title, which may hold spaces)."""

    def __init__(self, argv, timeout=15):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        self.pid = self.proc.pid
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        line = wait_until(lambda: [l for l in self.lines if l.startswith("ready ")], bool,
                          "%s ready" % os.path.basename(argv[0]), timeout=timeout)[0]
        self.ready = dict(part.split("=", 1) for part in line.split()[1:]
                          if "=" in part and not part.startswith("title="))

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def ui_tree(self, app, max_depth=12):
        """The fixture's accessibility tree as the app reads it (desk_get_ui_elements_native)."""
        return app.invoke("desk_get_ui_elements_native", {"pid": self.pid, "max_depth": max_depth})

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# ----- accessibility trees, as desk_get_ui_elements_native answers them -----
def find_element(tree, title):
    """The first element titled `title` that has a position, depth first; None when there is none."""
    for element in tree:
        if element.get("title") == title and element.get("position"):
            return element
        found = find_element(element.get("children") or [], title)
        if found:
            return found
    return None


def inside(point, element):
    """Whether the point {x, y} lies on the element's frame, edges included."""
    x, y = element["position"]["x"], element["position"]["y"]
    w, h = element["size"]["width"], element["size"]["height"]
    return x <= point["x"] <= x + w and y <= point["y"] <= y + h


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return False


# ----- X11 state, read with the standard tools -----
def _managed_windows():
    """The window manager's client windows, or None where no window manager lists them."""
    out = subprocess.run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST"], capture_output=True, text=True)
    if out.returncode != 0 or "#" not in out.stdout:
        return None
    return [int(w.strip(), 16) for w in out.stdout.split("#", 1)[1].split(",") if w.strip()]


def visible_windows(name=None, pid=None):
    """The mapped top-level windows whose title matches the regular expression `name` and whose
    process is `pid` (each when given), as xdotool search --onlyvisible finds them. xdotool ends
    with nothing found when any window vanishes while it looks (a BadWindow error), and on a
    shared desktop windows come and go all the time; so the window manager's list is read one
    window at a time, and a window that vanishes meanwhile is left out."""
    managed = _managed_windows()
    if managed is None:
        args = ["--all"] + (["--name", name] if name else []) + (["--pid", str(pid)] if pid else [])
        out = subprocess.run(["xdotool", "search", "--onlyvisible"] + args, capture_output=True, text=True)
        return [int(w) for w in out.stdout.split()]
    found = []
    for window in managed:
        # WM_STATE Normal: managed and shown, neither minimised nor withdrawn.
        out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_NAME", "WM_NAME", "_NET_WM_PID", "WM_STATE"],
                             capture_output=True, text=True)
        if out.returncode != 0 or "window state: Normal" not in out.stdout:
            continue
        values = {}
        for line in out.stdout.splitlines():
            key, _, value = line.partition(" = ")
            if value:
                values[key.split("(")[0].strip()] = value.strip()
        title = values.get("_NET_WM_NAME", values.get("WM_NAME"))
        if name is not None and (title is None or not re.search(name, _unquoted(title))):
            continue
        if pid is not None and values.get("_NET_WM_PID") != str(pid):
            continue
        found.append(window)
    return found


def _unquoted(value):
    """xprop's quoted string, as the window set it."""
    if len(value) >= 2 and value[0] == value[-1] == '"':
        value = value[1:-1]
    return re.sub(r'\\(.)', r'\1', value)


def x11_windows_named(name):
    """Every window titled `name`, shown or not. xdotool walks the whole window tree and stops at
    the first window that vanishes under it (an X error, and nothing answered): it asks again."""
    for _attempt in range(20):
        out = subprocess.run(["xdotool", "search", "--name", "^%s$" % name], capture_output=True, text=True)
        if "X Error" not in out.stderr:
            break
    return [int(w) for w in out.stdout.split()]


def x11_property(window_id, prop):
    out = subprocess.run(["xprop", "-id", str(window_id), prop], capture_output=True, text=True)
    return out.stdout.strip()


def two_monitors():
    """Splits the 1920 x 1080 test screen into two XRandR monitors side by side, LEFT and RIGHT,
    960 x 1080 pixels each; remove_monitors() undoes it."""
    output = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True).stdout
    screen_output = output.split("\n")[1].split()[-1]
    subprocess.run(["xrandr", "--setmonitor", "LEFT", "960/254x1080/286+0+0", screen_output],
                   check=True, capture_output=True)
    subprocess.run(["xrandr", "--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"],
                   check=True, capture_output=True)


def remove_monitors(*names):
    for name in names or ("RIGHT", "LEFT"):
        subprocess.run(["xrandr", "--delmonitor", name], capture_output=True)


def x11_geometry(window_id):
    """(x, y, width, height) of a window's client area in root coordinates."""
    out = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def largest_window(windows):
    """(window, (x, y, width, height)) of the largest of `windows` still there, or None when
    none is: a window can vanish between its listing and this reading."""
    best = None
    for window in windows:
        try:
            geometry = x11_geometry(window)
        except (KeyError, ValueError):  # gone meanwhile
            continue
        if best is None or geometry[2] * geometry[3] > best[1][2] * best[1][3]:
            best = (window, geometry)
    return best


def main_window_id(app, timeout=30):
    """The visible X window titled as the current page is (the main window): the largest of this
    app's windows so titled, as the edge handle bears the same title (while the app restarts and
    has no single process, of any app's). The page can answer before the window manager has
    shown its window (a busy machine, just after start): waits."""
    title = app.title() or "Merrowin"

    def largest():
        try:
            pid = app.app_pid()
        except AssertionError:  # restarting: none, or the old and the new process
            pid = None
        return largest_window(visible_windows("^%s$" % re.escape(title), pid=pid))

    window, _geometry = wait_until(largest, what="a visible window titled %r" % title, timeout=timeout)
    return str(window)


def screen_centre(app, test_id=None, selector=None, timeout=30):
    """The screen point of a control's centre in the main window, once it shows, enabled and
    still (scrolled into view when needed)."""
    selector = selector or '[data-testid="%s"]' % test_id

    def rect():
        return app.run("""let el = document.querySelector(arguments[0]);
            if (!el || el.disabled) return null;
            // A switch's checkbox is hidden under the label that people click.
            const own = el.getBoundingClientRect();
            if ((own.width < 4 || own.height < 4) && el.labels && el.labels.length) el = el.labels[0];
            el.scrollIntoView({ block: "nearest" });
            const r = el.getBoundingClientRect();
            const x = r.x + r.width / 2, y = r.y + r.height / 2;
            return r.width > 0 && r.height > 0 && x < innerWidth && y < innerHeight ? [x, y] : null;""", selector)

    # Entrance animations move controls: take the place once two reads agree.
    last = [None]

    def settled():
        now = rect()
        still = now is not None and now == last[0]
        last[0] = now
        return now if still else None

    centre = wait_until(settled, what="%s on screen" % selector, timeout=timeout)
    left, top, _w, _h = x11_geometry(main_window_id(app))
    return left + round(centre[0]), top + round(centre[1])


def activate_main_window(app, timeout=30):
    """Gives the main window the input focus. Just after the window shows, the window manager may
    not manage it yet and refuses to activate it: asks again until it takes (a failure names
    xdotool's last answer)."""

    def activate():
        done = subprocess.run(["xdotool", "windowactivate", "--sync", main_window_id(app)],
                              capture_output=True, text=True, timeout=10)
        return done.returncode, done.stderr.strip()

    wait_until(activate, lambda answer: answer[0] == 0, what="the main window activated", timeout=timeout)


def real_click(app, test_id=None, selector=None, timeout=30):
    """Moves the X pointer onto a control of the main window and presses the first button, as a
    person does. No WebDriver call is open while the click acts, so a click that ends the app (an
    update's restart) loses nothing."""
    x, y = screen_centre(app, test_id, selector, timeout)
    activate_main_window(app, timeout)
    # No --sync: it waits for a motion that never comes when the pointer is already there. The
    # server takes the move and the press in order anyway.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, timeout=10)


def screenshot(path, region=None):
    """Captures the X screen, or the (x, y, width, height) `region` of it (WebDriver screenshots
    hang under Xvfb)."""
    crop = ["-crop", "%dx%d+%d+%d" % (region[2], region[3], region[0], region[1])] if region else []
    subprocess.run(["import", "-window", "root", *crop, path], check=True)


# ----- running a test file -----
def _in_desktop_session(argv):
    if os.environ.get("DISPLAY"):
        return
    here = os.path.dirname(os.path.abspath(__file__))
    session = os.path.join(here, "..", "..", "scripts", "desktop-session")
    os.execv(session, [session, "python3"] + argv)


def command_line(argv=None):
    """The options of a test file's command line: <test file> --app PATH_TO_ravomerrowin
    [--only NAME]. Without a DISPLAY the file first re-runs itself inside scripts/desktop-session."""
    import argparse
    import sys

    argv = list(sys.argv if argv is None else argv)
    _in_desktop_session([os.path.abspath(argv[0])] + argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--only")
    return parser.parse_args(argv[1:])


def run_tests(tests, subject, only=None, app=None):
    """Runs `tests` in order (only the one named `only`, when given), each on `subject`, and prints
    a PASS or FAIL line for each; a failure leaves a screenshot of the screen, and the standard
    error of the App that `app()` returns then. Returns the number of failures."""
    import traceback

    failures = 0
    for test in tests:
        if only and test.__name__ != only:
            continue
        started = time.time()
        try:
            test(subject)
            print("PASS %s (%.1fs)" % (test.__name__, time.time() - started), flush=True)
        except Exception:
            failures += 1
            print("FAIL %s" % test.__name__, flush=True)
            traceback.print_exc()
            shot = os.path.join(tempfile.gettempdir(), "merrowin-e2e-%s.png" % test.__name__)
            try:
                screenshot(shot)
                print("  screen: %s" % shot)
            except Exception:
                pass
    if failures and app:
        print("--- app stderr ---\n" + app().app_stderr())
    return failures


def main(tests, argv=None, stand_in=False, scales=None, cleanup=None):
    """Runs `tests` (functions taking an App) against one app, in order; exits 0 when all pass.

    The command line is command_line()'s. With `stand_in`, the file runs the stand-in build beside
    that app (ravomerrowin-stand-ins) against a fresh StandIn of its own, which the tests reach
    as `app.stand_in`. With `scales`, the tests run once for each GTK scale (GDK_SCALE), each time
    on a fresh app, and `cleanup()` runs after each round.
    """
    import sys

    opts = command_line(argv)
    server = StandIn().__enter__() if stand_in else None
    failures = 0
    try:
        binary = stand_in_binary(opts.app) if stand_in else opts.app
        for scale in scales or (None,):
            if scale:
                print("-- GDK_SCALE=%d" % scale, flush=True)
            try:
                env = {"GDK_SCALE": str(scale)} if scale else {}
                with App(binary, args=server.app_args() if server else (), env=env) as app:
                    app.stand_in = server
                    failures += run_tests(tests, app, opts.only, lambda: app)
            finally:
                if cleanup:
                    cleanup()
    finally:
        if server:
            server.stop()
    sys.exit(1 if failures else 0)
