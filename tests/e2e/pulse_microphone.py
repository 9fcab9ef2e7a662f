"""A private PulseAudio server whose pipe source is the app's microphone, for the voice tests and
the voice benchmark. The test speaks into it with espeak-ng; between phrases it hears silence, or
a quiet room's noise when asked."""
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

RATE = 48000
CHUNK = RATE // 20 * 2  # 50 ms of 16-bit mono


class PulseMicrophone:
    """A private PulseAudio server: a pipe source fed in real time (silence unless the test
    speaks) and a null sink for what the pages play. Without `plugged_in` the server starts with
    the sink alone (its monitor is then the only source) until `plug_in()`. With `room_noise`
    (a level of full scale) the microphone hears pink noise that loud between phrases, as an
    open microphone in a quiet room does, instead of exact zeros."""

    def __init__(self, plugged_in=True, room_noise=0.0):
        self.dir = tempfile.mkdtemp(prefix="merrowin-voice-pulse-")
        self.room = bytes(CHUNK)
        if room_noise > 0:
            # Ten seconds, looped: long enough that nothing listening hears a pattern in it.
            self.room = subprocess.run(
                ["sox", "-R", "-n", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e",
                 "signed-integer", "-", "synth", "10", "pinknoise", "vol", str(room_noise)],
                check=True, capture_output=True).stdout
        self.socket = os.path.join(self.dir, "native")
        self.fifo = os.path.join(self.dir, "mic")
        modules = [
            "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
            "module-null-sink sink_name=speakers",
        ]
        if plugged_in:
            modules.append(self.SOURCE % (self.fifo, RATE))
        args = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr", "--log-level=error"]
        for module in modules:
            args += ["-L", module]
        # Kept off the session bus, where a second server would find its well-known name taken.
        env = {**os.environ, "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir,
               "XDG_CONFIG_HOME": self.dir, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-bus")}
        self.log = open(os.path.join(self.dir, "server.log"), "wb")
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.env = {"PULSE_SERVER": "unix:" + self.socket}
        self.speech = queue.Queue()
        self.running = True
        self.writer = None
        deadline = time.monotonic() + 60
        while self.pactl("info").returncode != 0 or self.pactl("get-default-sink").stdout.strip() != "speakers":
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the private PulseAudio server did not start")
            self.pactl("set-default-sink", "speakers")
            time.sleep(0.1)
        if plugged_in:
            self._use_source()

    SOURCE = "module-pipe-source file=%s source_name=mic format=s16le rate=%d channels=1"

    def plug_in(self):
        """Adds the pipe source to the running server, as a microphone plugged in later."""
        module = (self.SOURCE % (self.fifo, RATE)).split(" ")
        loaded = self.pactl("load-module", *module)
        if loaded.returncode != 0:
            raise RuntimeError("the pipe source did not load: " + loaded.stderr)
        self._use_source()

    def _use_source(self):
        deadline = time.monotonic() + 30
        while self.default_source() != "mic":
            if time.monotonic() > deadline:
                raise RuntimeError("the pipe source did not become the default source")
            self.pactl("set-default-source", "mic")
            time.sleep(0.1)
        self.writer = threading.Thread(target=self._feed, daemon=True)
        self.writer.start()

    def playback_streams(self):
        """The streams playing into the server now (one per page audio output that plays)."""
        return self.pactl("list", "short", "sink-inputs").stdout.splitlines()

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env={**os.environ, **self.env}, capture_output=True,
                              text=True, timeout=10)

    def default_source(self):
        return self.pactl("get-default-source").stdout.strip()

    def _feed(self):
        fifo = os.open(self.fifo, os.O_WRONLY)
        start = time.monotonic()
        sent = 0
        pending = b""
        room_at = 0
        while self.running:
            if not pending:
                try:
                    pending = self.speech.get_nowait()
                except queue.Empty:
                    pending = self.room[room_at:room_at + CHUNK]
                    pending += self.room[:CHUNK - len(pending)]
                    room_at = (room_at + CHUNK) % len(self.room)
            piece, pending = pending[:CHUNK], pending[CHUNK:]
            try:
                os.write(fifo, piece.ljust(CHUNK, b"\0"))
            except OSError:
                break
            sent += CHUNK
            time.sleep(max(0, start + sent / (RATE * 2) - time.monotonic()))
        os.close(fifo)

    def say(self, text, seconds):
        """Speaks `text` into the microphone, padded or cut to `seconds`; returns the raw samples."""
        wav = os.path.join(self.dir, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", wav, text], check=True)
        raw = subprocess.run(["sox", wav, "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e",
                              "signed-integer", "-", "pad", "0", str(seconds), "trim", "0", str(seconds)],
                             check=True, capture_output=True).stdout
        self.speech.put(raw)
        return raw

    def stop(self):
        self.running = False
        self.process.kill()
        self.process.wait()
        if self.writer:
            self.writer.join(5)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def use_pulse_microphone():
    """Starts the server and points the app started after this at it. Call it before the app
    starts; returns the microphone (stopped at exit)."""
    import atexit

    microphone = PulseMicrophone()
    atexit.register(microphone.stop)
    os.environ.update(microphone.env)
    return microphone
