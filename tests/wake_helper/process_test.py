#!/usr/bin/env python3
"""Process tests of merrowin-wake-helper: the real program on generated audio
files and on private PulseAudio servers fed through a pipe source.

Environment: WAKE_HELPER (the program), WAKE_HELPER_SCRIPTED (the same
program with a recogniser that fails on command), WAKE_FIXTURES (the output
of tests/fixtures/wake/make-fixtures). Argument: the test class to run.
"""
import array
import base64
import ctypes
import glob
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

HELPER = os.environ.get("WAKE_HELPER", "")
SCRIPTED = os.environ.get("WAKE_HELPER_SCRIPTED", "")
FIXTURES = os.environ.get("WAKE_FIXTURES", "")


def fixture(kind, name):
    return os.path.join(FIXTURES, kind, name + ".wav")


def consented_config(consent="authorized"):
    """A fresh configuration folder holding the user's speech consent record."""
    config = tempfile.mkdtemp(prefix="wake-config-")
    os.makedirs(os.path.join(config, "merrowin"))
    with open(os.path.join(config, "merrowin", "speech-consent"), "w") as f:
        f.write(consent + "\n")
    return config


class Run:
    """One helper process whose output lines are collected with their times."""

    def __init__(self, args=(), env=None, program=None, consent="authorized", config_home=None):
        self.owns_config = config_home is None
        if not self.owns_config:
            self.config = config_home
        elif consent is None:
            self.config = tempfile.mkdtemp(prefix="wake-config-")
        else:
            self.config = consented_config(consent)
        full_env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("MERROWIN_", "PULSE_"))}
        full_env["XDG_CONFIG_HOME"] = self.config
        # The newer path installs its speech model under the data folder.
        self.data = tempfile.mkdtemp(prefix="wake-data-")
        full_env["XDG_DATA_HOME"] = self.data
        # No real microphone unless a test names a server.
        full_env["PULSE_SERVER"] = "unix:/nonexistent/merrowin-test"
        full_env.update(env or {})
        self.started = time.monotonic()
        self.process = subprocess.Popen([program or HELPER, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        env=full_env)
        self.lines = []
        self.wake_audio = []
        self.condition = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            text = raw.decode().rstrip("\n")
            # "WAKE" carries the audio heard last; the lines keep the word, `wake_audio` the samples.
            if text.startswith("WAKE "):
                self.wake_audio.append(base64.b64decode(text[5:], validate=True))
                text = "WAKE"
            with self.condition:
                self.lines.append((time.monotonic() - self.started, text))
                self.condition.notify_all()
        with self.condition:
            self.condition.notify_all()

    def texts(self):
        with self.condition:
            return [text for _, text in self.lines]

    def wait_line(self, predicate, timeout):
        """Waits for a line that satisfies predicate; returns it or None."""
        deadline = time.monotonic() + timeout
        seen = 0
        with self.condition:
            while True:
                for _, text in self.lines[seen:]:
                    if predicate(text):
                        return text
                seen = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return None
                self.condition.wait(min(left, 0.2))

    def wait_lines(self, predicate, timeout):
        """Waits until predicate holds of all lines so far; returns them."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                texts = [text for _, text in self.lines]
                left = deadline - time.monotonic()
                if predicate(texts) or left <= 0 or not self.reader.is_alive():
                    return texts
                self.condition.wait(min(left, 0.2))

    def wait_exit(self, timeout):
        code = self.process.wait(timeout=timeout)
        self.reader.join(5)
        return code

    def stderr(self):
        return self.process.stderr.read().decode() if self.process.poll() is not None else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        if self.owns_config:
            shutil.rmtree(self.config, ignore_errors=True)
        shutil.rmtree(self.data, ignore_errors=True)


def listen(files, seconds, args=("--debug",), env=None, legacy=True, until=None, audio=None):
    """Plays the files through the helper for `seconds`, then on until
    `until` holds of its lines: the recogniser runs behind the audio on a
    busy machine. Returns its lines; the audio of its WAKE lines goes into
    the list `audio`."""
    run = Run([*args, *(["--legacy"] if legacy else [])],
              env={"MERROWIN_WAKE_AUDIO_FILE": ":".join(files), **(env or {})})
    try:
        time.sleep(seconds)
        if until is not None:
            # A limit on waiting only: what is awaited normally came already.
            run.wait_lines(until, 60)
        if audio is not None:
            audio.extend(run.wake_audio)
        return run.texts()
    finally:
        run.stop()


def wakes(count):
    return lambda lines: lines.count("WAKE") >= count


def length_of(path):
    return float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True,
                                text=True).stdout)


class Options(unittest.TestCase):
    def run_to_end(self, args, **kwargs):
        run = Run(args, **kwargs)
        try:
            code = run.wait_exit(20)
            return code, run.texts(), run.stderr()
        finally:
            run.stop()

    def test_status_wins_and_says_only_the_word(self):
        for args, consent, word in [
            (["--status"], "authorized", "authorized"),
            (["--status", "--probe", "--debug", "--legacy"], "authorized", "authorized"),
            (["--probe", "--status"], "denied", "denied"),
            (["--status"], None, "not_determined"),
        ]:
            code, lines, err = self.run_to_end(args, consent=consent)
            self.assertEqual((code, lines, err), (0, ["STATUS " + word], ""), args)

    def test_probe_reports_without_listening(self):
        for args in (["--probe"], ["--debug", "--probe", "--legacy"]):
            code, lines, err = self.run_to_end(args, consent="restricted")
            self.assertEqual(code, 0)
            self.assertEqual(err, "")
            self.assertEqual(len(lines), 5, lines)
            self.assertTrue(lines[0].startswith("PROBE macos=") and len(lines[0]) > 12)
            # Each run has a fresh data folder, so the newer path's model copy is not there yet.
            self.assertEqual(lines[1:], ["PROBE auth=restricted",
                                         "PROBE legacy_ondevice=true legacy_available=true",
                                         "PROBE modern_supported=true",
                                         "PROBE modern_assets_installed=false"])

    def test_probe_without_model(self):
        empty = tempfile.mkdtemp()
        try:
            code, lines, _ = self.run_to_end(["--probe"], env={"MERROWIN_WAKE_MODEL": empty})
        finally:
            shutil.rmtree(empty)
        self.assertEqual((code, lines[2:]),
                         (0, ["PROBE legacy_recognizer=nil",
                              "PROBE modern_supported=true",
                              "PROBE modern_assets_installed=false"]))


class Authorization(unittest.TestCase):
    def test_without_consent_the_helper_refuses_with_three(self):
        for consent, word in [(None, "not_determined"), ("denied", "denied"),
                              ("restricted", "restricted"), ("maybe", "unknown")]:
            run = Run(["--debug"], consent=consent,
                      env={"MERROWIN_WAKE_AUDIO_FILE": fixture("positive",
                           "hey-merrowin_klatt3_175_quiet")})
            try:
                self.assertEqual(run.wait_exit(20), 3)
                self.assertEqual(run.texts(), ["BOOT", "AUTH " + word, "ERR speech_" + word])
                self.assertEqual(run.stderr(), "")
            finally:
                run.stop()


class Exits(unittest.TestCase):
    def finished(self, args=(), env=None, program=None, timeout=30):
        run = Run(args, env=env, program=program)
        try:
            code = run.wait_exit(timeout)
            return code, run.lines, run.stderr()
        finally:
            run.stop()

    def test_missing_or_broken_model_ends_with_two(self):
        empty = tempfile.mkdtemp()
        broken = tempfile.mkdtemp()
        os.makedirs(os.path.join(broken, "en-us"))
        for name in ("en-us/mdef", "cmudict-en-us.dict"):
            with open(os.path.join(broken, name), "w") as f:
                f.write("not a model\n")
        audio = {"MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")}
        try:
            for model, tail in [
                (empty, ["STATE path_legacy", "ERR recognizer_unavailable"]),
                (broken, ["STATE path_legacy", "RECOGNIZER ondevice=true available=false",
                          "ERR recognizer_unavailable"]),
            ]:
                code, lines, err = self.finished(["--legacy"],
                                                 env={**audio, "MERROWIN_WAKE_MODEL": model})
                self.assertEqual(code, 2)
                self.assertEqual([t for _, t in lines], ["BOOT", "AUTH authorized", *tail])
                self.assertEqual(err, "")
        finally:
            shutil.rmtree(empty)
            shutil.rmtree(broken)

    def test_recognizer_without_on_device_support_ends_with_two(self):
        code, lines, _ = self.finished(["--legacy"], program=SCRIPTED, env={
            "MERROWIN_TEST_RECOGNIZER": "no_ondevice",
            "MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")})
        self.assertEqual(code, 2)
        self.assertEqual([t for _, t in lines][-2:], ["RECOGNIZER ondevice=false available=false",
                                                      "ERR ondevice_unavailable"])

    def test_no_input_ends_with_four_after_six_starts_a_second_apart(self):
        for audio, rate, last in [
            ("/nonexistent/audio.wav", "0.0", "ERR mic_unavailable"),
            (fixture("special", "hey-merrowin_24bit"), "16000.0", "ERR audio_engine_failed wav#2"),
        ]:
            run = Run(env={"MERROWIN_WAKE_AUDIO_FILE": audio})
            try:
                code = run.wait_exit(30)
                lifetime = time.monotonic() - run.started
                lines, err = run.lines, run.stderr()
            finally:
                run.stop()
            self.assertEqual(code, 4)
            self.assertEqual(err, "")
            engine = [(t, text) for t, text in lines if text.startswith("ENGINE")]
            self.assertEqual([text for _, text in engine], ["ENGINE sampleRate=" + rate] * 6)
            # Five waits of a second lie between the first start and the last,
            # whatever the machine's load.
            self.assertGreaterEqual(lifetime, 5.0)
            # The gaps are seen when this process reads the lines: one read
            # late on a busy machine makes its gap longer and the next one
            # shorter, and the middle gap stays near the second.
            gaps = sorted(b[0] - a[0] for a, b in zip(engine, engine[1:]))
            self.assertTrue(0.9 < gaps[len(gaps) // 2] < 1.6, gaps)
            self.assertEqual(lines[-1][1], last)
            self.assertNotIn("READY", [t for _, t in lines])

    def test_recognition_that_keeps_failing_ends_with_five(self):
        code, lines, err = self.finished(["--legacy"], program=SCRIPTED, env={
            "MERROWIN_TEST_RECOGNIZER": "failing",
            "MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")})
        texts = [t for _, t in lines]
        self.assertEqual(code, 5)
        self.assertEqual(err, "")
        self.assertEqual(texts[-9:], ["STATE task_error scripted#42"] * 8 +
                         ["ERR recognition_failing scripted#42"])

    def test_closed_output_ends_the_helper_with_zero(self):
        config = consented_config()
        silence = fixture("special", "silence")
        process = subprocess.Popen(
            [HELPER], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={**os.environ, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": config,
                 "MERROWIN_WAKE_AUDIO_FILE": silence + ":" + silence})
        try:
            while process.stdout.readline().decode().strip() != "STATE ready":
                pass
            process.stdout.close()
            # The switch to the second file writes a line into the closed pipe.
            self.assertEqual(process.wait(timeout=15), 0)
            self.assertEqual(process.stderr.read(), b"")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            shutil.rmtree(config, ignore_errors=True)


class Listening(unittest.TestCase):
    POSITIVES = [
        fixture("positive", "hey-merrowin_klatt_140_quiet"),
        fixture("positive", "hi-merrowin_klatt2_175_noise"),
        fixture("positive", "okay-merrowin_klatt3_200_loud-noise"),
        fixture("positive", "hey-ravo_klatt4_175_quiet"),
        fixture("positive", "hi-ravo_klatt5_140_noise"),
        fixture("positive", "hey-merrowin_klatt6_200_loud-noise"),
        fixture("context", "context1_klatt3"),
        fixture("special", "hey-merrowin_44100_stereo"),
    ]

    def test_every_wake_phrase_gives_one_wake_after_its_tail(self):
        def one(path):
            audio = []
            return path, listen([path], length_of(path) + 1.0, until=wakes(1), audio=audio), audio

        with ThreadPoolExecutor(len(self.POSITIVES)) as pool:
            for path, lines, audio in pool.map(one, self.POSITIVES):
                # The WAKE line carries up to the last 2.5 s at 16 kHz, 16-bit (less when the
                # phrase came sooner): the phrase, not silence.
                self.assertEqual(len(audio), 1, path)
                self.assertTrue(1.0 < len(audio[0]) / 2 / 16000 <= 2.5, (path, len(audio[0])))
                samples = array.array("h", audio[0])
                self.assertGreater(max(abs(x) for x in samples), 1000, path)
                self.assertEqual(lines[:7], ["BOOT", "AUTH authorized", "STATE path_legacy",
                                             "RECOGNIZER ondevice=true available=true",
                                             lines[4], "READY", "STATE ready"], path)
                self.assertEqual(lines.count("WAKE"), 1, (path, lines))
                before = lines[:lines.index("WAKE")]
                self.assertTrue(before[-1].startswith("TAIL "), (path, lines))

    def test_ordinary_speech_and_near_misses_give_no_wake(self):
        with open(os.path.join(FIXTURES, "manifest.json")) as f:
            negatives = [e["path"] for e in json.load(f) if e["kind"] == "negative"]
        chunks = [negatives[i::8] for i in range(8)]

        def play(chunk):
            switched = lambda lines: lines.count("ENGINE configuration_change") >= len(chunk) - 1
            return listen(chunk, sum(length_of(p) for p in chunk) + 1.0, until=switched)

        with ThreadPoolExecutor(len(chunks)) as pool:
            for chunk, lines in zip(chunks, pool.map(play, chunks)):
                self.assertNotIn("WAKE", lines, (chunk, lines))
                self.assertEqual(lines.count("ENGINE configuration_change"), len(chunk) - 1)

    def test_wake_is_quiet_for_three_seconds(self):
        phrase = fixture("positive", "hey-merrowin_klatt3_175_noise")
        work = tempfile.mkdtemp()
        try:
            # The phrase lies 1 s into its file and the file lasts about 4.5 s:
            # trimmed to 2 s, the second phrase comes 2 s after the first.
            close_pair = os.path.join(work, "close.wav")
            trimmed = os.path.join(work, "trimmed.wav")
            subprocess.run(["sox", phrase, trimmed, "trim", "0", "2.0"], check=True)
            subprocess.run(["sox", trimmed, phrase, close_pair], check=True)
            far_pair = os.path.join(work, "far.wav")
            subprocess.run(["sox", phrase, phrase, far_pair], check=True)
            with ThreadPoolExecutor(2) as pool:
                close = pool.submit(listen, [close_pair], length_of(close_pair) + 1.0, (),
                                    until=wakes(1))
                far = pool.submit(listen, [far_pair], length_of(far_pair) + 1.0, (), until=wakes(2))
                self.assertEqual(close.result().count("WAKE"), 1, close.result())
                self.assertEqual(far.result().count("WAKE"), 2, far.result())
                self.assertFalse(any(t.startswith("TAIL") for t in far.result()))
        finally:
            shutil.rmtree(work)

    def test_switching_input_restarts_without_readiness(self):
        first = fixture("positive", "hey-ravo_klatt3_175_noise")
        second = fixture("special", "hey-merrowin_44100_stereo")
        lines = listen([first, second], length_of(first) + length_of(second) + 1.5,
                       args=("--DEBUG", "--debug=1"), until=wakes(2))
        change = lines.index("ENGINE configuration_change")
        self.assertEqual(lines[change + 1], "ENGINE sampleRate=44100.0")
        self.assertEqual(lines.count("READY"), 1)
        self.assertEqual(lines.count("WAKE"), 2, lines)
        self.assertFalse(any(t.startswith("TAIL") for t in lines))


class PulseServer:
    """A private PulseAudio server with its own runtime folder and socket."""

    def __init__(self, sources=(("mic", 16000),), with_sink=False):
        self.dir = tempfile.mkdtemp(prefix="wake-pulse-")
        self.socket = os.path.join(self.dir, "native")
        modules = [f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"]
        for name, rate in sources:
            modules.append(self.pipe_source(name, rate))
        if with_sink:
            modules.append("module-null-sink sink_name=speakers")
        args = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr", "--log-level=error"]
        for module in modules:
            args += ["-L", module]
        # Kept off the session bus: every server there claims one well-known
        # name, so a second private server beside it would refuse to start.
        env = {**os.environ, "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir,
               "PULSE_RUNTIME_PATH": self.dir, "XDG_CONFIG_HOME": self.dir,
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-bus")}
        self.log = os.path.join(self.dir, "server.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=log)
        self.env = {"PULSE_SERVER": "unix:" + self.socket}
        self.writers = []
        # Ready means answering with the default source in place; a busy machine
        # can take several seconds, and a helper started earlier finds no microphone.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.pactl("info").returncode == 0:
                if not sources:
                    return
                self.pactl("set-default-source", sources[0][0])
                if self.pactl("get-default-source").stdout.strip() == sources[0][0]:
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        with open(self.log, errors="replace") as log:
            raise RuntimeError("the private PulseAudio server did not become ready: " + log.read()[-2000:])

    def pipe_source(self, name, rate):
        return (f"module-pipe-source file={os.path.join(self.dir, name)} source_name={name} "
                f"format=s16le rate={rate} channels=1")

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env={**os.environ, **self.env},
                              capture_output=True, text=True, timeout=10)

    def add_source(self, name, rate):
        self.pactl("load-module", *self.pipe_source(name, rate).split(" "))

    def feed(self, name, path, rate, seconds):
        """Writes the file's audio into the source's pipe in real time, then
        silence until `seconds` have passed."""
        raw = subprocess.run(["sox", path, "-t", "raw", "-r", str(rate), "-c", "1", "-b", "16",
                              "-e", "signed-integer", "-"], check=True, capture_output=True).stdout
        fifo = os.open(os.path.join(self.dir, name), os.O_WRONLY)
        chunk = rate // 20 * 2  # 50 ms
        silence = bytes(chunk)

        def write():
            start = time.monotonic()
            offset = 0
            while time.monotonic() - start < seconds:
                piece = raw[offset:offset + chunk] if offset < len(raw) else silence
                offset += chunk
                try:
                    os.write(fifo, piece.ljust(chunk, b"\0"))
                except OSError:
                    break
                time.sleep(max(0, start + offset / (rate * 2) - time.monotonic()))
            os.close(fifo)

        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        self.writers.append(writer)
        return writer

    def stop(self):
        self.process.kill()
        self.process.wait()
        for writer in self.writers:
            writer.join(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class PulseMicrophone(unittest.TestCase):
    def test_hears_the_default_source_and_follows_a_new_default(self):
        server = PulseServer()
        run = None
        try:
            run = Run(["--debug"], env=server.env)
            self.assertEqual(run.wait_line(lambda t: t == "STATE ready", 60), "STATE ready", run.texts())
            self.assertIn("ENGINE sampleRate=16000.0", run.texts())
            server.feed("mic", fixture("positive", "hey-merrowin_klatt3_175_noise"), 16000, 6)
            self.assertEqual(run.wait_line(lambda t: t == "WAKE", 30), "WAKE")
            # Past the quiet period of the first WAKE before the next phrase.
            time.sleep(3.0)
            # Our own stream on the source must not count as a change.
            self.assertNotIn("ENGINE configuration_change", run.texts())
            server.add_source("mic2", 48000)
            server.pactl("set-default-source", "mic2")
            self.assertIsNotNone(run.wait_line(lambda t: t == "ENGINE sampleRate=48000.0", 30))
            server.feed("mic2", fixture("positive", "hi-ravo_klatt5_140_noise"), 48000, 6)
            # Limits on waiting only: a busy machine may be slow to decode.
            deadline = time.monotonic() + 30
            while run.texts().count("WAKE") < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.5)
            lines = run.texts()
            self.assertEqual(lines.count("ENGINE configuration_change"), 1, lines)
            self.assertEqual(lines.count("WAKE"), 2, lines)
            self.assertEqual(lines.count("READY"), 1)
            self.assertIsNone(run.process.poll())
        finally:
            if run:
                run.stop()
            server.stop()

    def test_no_server_or_only_a_monitor_is_no_microphone(self):
        monitor_only = PulseServer(sources=(), with_sink=True)
        try:
            for env in ({"PULSE_SERVER": "unix:/nonexistent/merrowin"}, monitor_only.env):
                run = Run(env=env)
                try:
                    self.assertEqual(run.wait_exit(30), 4)
                    lines = run.texts()
                    self.assertEqual(lines[-7:], ["ENGINE sampleRate=0.0"] * 6 +
                                     ["ERR mic_unavailable"])
                finally:
                    run.stop()
        finally:
            monitor_only.stop()

    def test_losing_the_server_restarts_and_then_gives_up(self):
        server = PulseServer()
        run = Run(env=server.env)
        try:
            self.assertEqual(run.wait_line(lambda t: t == "STATE ready", 60), "STATE ready")
            server.process.kill()
            server.process.wait()
            self.assertEqual(run.wait_exit(30), 4)
            lines = run.texts()
            change = lines.index("ENGINE configuration_change")
            self.assertEqual(lines[change + 1:], ["ENGINE sampleRate=0.0"] * 6 +
                             ["ERR mic_unavailable"])
        finally:
            run.stop()
            server.stop()


PR_SET_CHILD_SUBREAPER = 36


class Parent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A copy of its own: an app started from the same build meanwhile (the end-to-end tests)
        # rightly stops orphaned helpers of its build's path, and these helpers are orphaned on
        # purpose.
        cls.folder = tempfile.mkdtemp(prefix="merrowin-parent-test-")
        cls.helper = os.path.join(cls.folder, os.path.basename(HELPER))
        shutil.copy2(HELPER, cls.helper)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def orphan(self):
        """Starts the helper under a shell that leaves once the helper is
        ready; returns the helper's pid, the time the shell ended, a reader
        of the helper's whole output and the config folder."""
        config = consented_config()
        env = {**os.environ, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": config,
               "MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")}
        # The shell waits for a line on its input: it leaves when told, after
        # the helper is ready and watching its parent, not after a fixed time
        # that a busy machine may spend still starting the helper.
        shell = subprocess.Popen(["/bin/sh", "-c", '"$0" </dev/null & echo $! >&2; read go', self.helper],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env)
        pid = int(shell.stderr.readline())
        output = shell.stdout.fileno()
        early = b""
        deadline = time.monotonic() + 60
        while b"STATE ready\n" not in early and time.monotonic() < deadline:
            if select.select([output], [], [], 0.2)[0]:
                chunk = os.read(output, 4096)
                if not chunk:
                    break
                early += chunk
        self.assertIn(b"STATE ready\n", early)
        shell.stdin.close()
        shell.wait()

        def whole_output():
            return (early + shell.stdout.read()).decode()
        return pid, time.monotonic(), whole_output, config

    def test_helper_ends_when_a_subreaper_adopts_it(self):
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        pid, orphaned, output, config = self.orphan()
        try:
            # Adopted by this process, so the helper's status is ours to read.
            _, status = os.waitpid(pid, 0)
            self.assertLess(time.monotonic() - orphaned, 4.5)
            self.assertTrue(os.WIFEXITED(status))
            self.assertEqual(os.WEXITSTATUS(status), 0)
            lines = output().splitlines()
            self.assertEqual(lines[-1], "STATE ready")
        finally:
            libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
            shutil.rmtree(config, ignore_errors=True)

    def test_helper_ends_when_any_other_process_adopts_it(self):
        pid, orphaned, output, config = self.orphan()
        try:
            while os.path.exists(f"/proc/{pid}") and time.monotonic() - orphaned < 10:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
                time.sleep(0.1)
            self.assertLess(time.monotonic() - orphaned, 4.5)
            self.assertEqual(output().splitlines()[-1], "STATE ready")
        finally:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            shutil.rmtree(config, ignore_errors=True)

    def test_helper_ends_when_the_app_that_named_itself_is_gone(self):
        """The app names itself in MERROWIN_WAKE_PARENT; an app that ended before
        the helper asked for its parent leaves a helper whose parent differs."""
        gone = subprocess.Popen(["true"])
        gone.wait()
        config = consented_config()
        base = {**os.environ, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": config,
                "MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")}
        try:
            for named, ends in ((str(gone.pid), True), (str(os.getpid()), False)):
                with self.subTest(named=named):
                    helper = subprocess.Popen([self.helper], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                              env={**base, "MERROWIN_WAKE_PARENT": named})
                    try:
                        if ends:
                            self.assertEqual(helper.wait(timeout=60), 0)
                        else:
                            # Two watch periods pass while the named parent lives on.
                            with self.assertRaises(subprocess.TimeoutExpired):
                                helper.wait(timeout=5)
                    finally:
                        helper.kill()
                        helper.wait()
        finally:
            shutil.rmtree(config, ignore_errors=True)


if __name__ == "__main__":
    if not (HELPER and FIXTURES):
        sys.exit("WAKE_HELPER and WAKE_FIXTURES must be set")
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
