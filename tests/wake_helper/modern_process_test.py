#!/usr/bin/env python3
"""Process tests of merrowin-wake-helper's newer recognition path: the real
program installing its speech model, falling back to the older path and
listening to generated audio.

Environment and argument as for process_test.py.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_test import FIXTURES, HELPER, SCRIPTED, Run, fixture, length_of, listen  # noqa: E402

SYSTEM_MODEL = "/usr/share/pocketsphinx/model/en-us"
PROGRESS = re.compile(r"STATE asset_progress (\d+)$")
START = ["BOOT", "AUTH authorized", "STATE path_modern"]


def asset_folder(data_home):
    return os.path.join(data_home, "merrowin", "speech-model", "en-US")


def without_progress(lines):
    return [line for line in lines if not PROGRESS.match(line)]


def model_source():
    return os.environ.get("MERROWIN_WAKE_MODEL") or SYSTEM_MODEL


class ModernStart(unittest.TestCase):
    def start(self, data_home, args=()):
        run = Run(args, env={"XDG_DATA_HOME": data_home,
                             "MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")})
        try:
            self.assertEqual(run.wait_line(lambda t: t == "STATE ready", 60), "STATE ready")
            return run.texts()
        finally:
            run.stop()

    def test_first_start_installs_the_model_with_progress_and_the_next_finds_it(self):
        data_home = tempfile.mkdtemp(prefix="wake-data-")
        try:
            first = self.start(data_home)
            downloading = first.index("STATE asset_downloading")
            percents = [int(PROGRESS.match(t).group(1)) for t in first if PROGRESS.match(t)]
            self.assertTrue(all(0 <= p <= 100 for p in percents), first)
            self.assertEqual(percents, sorted(percents))
            self.assertTrue(all(first.index(t) > downloading for t in first if PROGRESS.match(t)))
            self.assertEqual(without_progress(first),
                             START + ["STATE asset_downloading", "STATE asset_installed",
                                      "ENGINE sampleRate=16000.0", "READY", "STATE ready"])
            folder = asset_folder(data_home)
            for name in ("en-us/mdef", "en-us/means", "cmudict-en-us.dict", "manifest"):
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
            self.assertEqual(os.path.getsize(os.path.join(folder, "en-us", "mdef")),
                             os.path.getsize(os.path.join(model_source(), "en-us", "mdef")))
            self.assertEqual(sorted(os.listdir(os.path.dirname(folder))), ["en-US"])

            second = self.start(data_home)
            self.assertEqual(second, START + ["STATE asset_present", "ENGINE sampleRate=16000.0",
                                              "READY", "STATE ready"])
        finally:
            shutil.rmtree(data_home)

    def test_legacy_option_takes_the_older_path_and_installs_nothing(self):
        data_home = tempfile.mkdtemp(prefix="wake-data-")
        try:
            lines = self.start(data_home, ["--legacy"])
            self.assertEqual(lines[2], "STATE path_legacy")
            self.assertFalse(any("modern" in t or "asset" in t for t in lines), lines)
            self.assertEqual(os.listdir(data_home), [])
        finally:
            shutil.rmtree(data_home)


def attempts(detail):
    """The lines of three attempts that fail to install the model."""
    lines = []
    for n in (1, 2, 3):
        lines += ["STATE path_modern", "STATE asset_downloading",
                  "STATE asset_download_failed " + detail, "ERR asset_download_failed " + detail,
                  f"STATE modern_attempt_{n}_ended"]
    return lines


class ModernAssetFailures(unittest.TestCase):
    def test_missing_source_fails_three_attempts_then_the_older_path(self):
        empty = tempfile.mkdtemp()
        run = Run(env={"MERROWIN_WAKE_MODEL": empty,
                       "MERROWIN_WAKE_AUDIO_FILE": fixture("special", "silence")})
        try:
            # The older path needs the same model and ends the helper.
            self.assertEqual(run.wait_exit(60), 2)
            self.assertEqual(without_progress(run.texts()),
                             ["BOOT", "AUTH authorized", *attempts("speech_asset#1"),
                              "STATE path_legacy", "ERR recognizer_unavailable"])
            self.assertFalse(os.path.exists(asset_folder(run.data)))
        finally:
            run.stop()
            shutil.rmtree(empty)

    @unittest.skipUnless(os.geteuid() == 0, "a small disk needs a mount")
    def test_full_disk_fails_and_leaves_nothing_half_installed(self):
        small = tempfile.mkdtemp(prefix="wake-small-disk-")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small],
                          capture_output=True).returncode != 0:
            os.rmdir(small)
            self.skipTest("tmpfs cannot be mounted here")
        run = None
        try:
            run = Run(["--debug"], env={
                "XDG_DATA_HOME": small,
                "MERROWIN_WAKE_AUDIO_FILE": fixture("positive", "hey-merrowin_klatt3_175_noise")})
            self.assertEqual(run.wait_line(lambda t: t == "WAKE", 60), "WAKE")
            lines = without_progress(run.texts())
            self.assertEqual(lines[:17], ["BOOT", "AUTH authorized", *attempts("posix#28")])
            self.assertEqual(lines[17:19], ["STATE path_legacy",
                                            "RECOGNIZER ondevice=true available=true"])
            self.assertEqual(os.listdir(os.path.join(small, "merrowin", "speech-model")), [])
        finally:
            if run:
                run.stop()
            subprocess.run(["umount", small], check=True)
            os.rmdir(small)


class ModernFallback(unittest.TestCase):
    def test_three_failed_starts_hand_over_to_the_older_path_which_wakes(self):
        run = Run(["--debug"], program=SCRIPTED, env={
            "MERROWIN_TEST_ANALYZER": "start_failing",
            "MERROWIN_WAKE_AUDIO_FILE": fixture("positive", "hey-ravo_klatt4_175_quiet")})
        try:
            self.assertEqual(run.wait_line(lambda t: t == "WAKE", 60), "WAKE")
            lines = run.texts()
            expected = ["BOOT", "AUTH authorized"]
            for n in (1, 2, 3):
                expected += ["STATE path_modern", "STATE asset_present",
                             "STATE modern_start_failed scripted_analyzer#-3",
                             f"STATE modern_attempt_{n}_ended"]
            expected += ["STATE path_legacy", "RECOGNIZER ondevice=true available=true",
                         "ENGINE sampleRate=16000.0", "READY", "STATE ready"]
            self.assertEqual(lines[:len(expected)], expected)
            self.assertIsNone(run.process.poll())
        finally:
            run.stop()


class ModernListening(unittest.TestCase):
    POSITIVES = [
        fixture("positive", "hey-merrowin_klatt_140_quiet"),
        fixture("positive", "hi-merrowin_klatt2_175_noise"),
        fixture("positive", "hey-ravo_klatt4_175_quiet"),
        fixture("positive", "hey-merrowin_klatt6_200_loud-noise"),
        fixture("context", "context1_klatt3"),
        fixture("special", "hey-merrowin_44100_stereo"),
    ]

    def test_every_wake_phrase_gives_one_wake_after_its_tail(self):
        def one(path):
            return path, listen([path], length_of(path) + 3.0, legacy=False)

        with ThreadPoolExecutor(len(self.POSITIVES)) as pool:
            for path, lines in pool.map(one, self.POSITIVES):
                self.assertEqual(without_progress(lines)[:8],
                                 START + ["STATE asset_downloading", "STATE asset_installed",
                                          lines[lines.index("READY") - 1], "READY",
                                          "STATE ready"], path)
                self.assertEqual(lines.count("WAKE"), 1, (path, lines))
                before = lines[:lines.index("WAKE")]
                self.assertTrue(before[-1].startswith("TAIL "), (path, lines))

    def test_a_new_input_rate_mid_stream_is_converted_afresh(self):
        first = fixture("positive", "hey-ravo_klatt3_175_noise")
        second = fixture("special", "hey-merrowin_44100_stereo")
        lines = listen([first, second], length_of(first) + length_of(second) + 3.0, args=(),
                       legacy=False)
        change = lines.index("ENGINE configuration_change")
        self.assertEqual(lines[change + 1], "ENGINE sampleRate=44100.0")
        self.assertEqual(lines.count("READY"), 1)
        self.assertEqual(lines.count("WAKE"), 2, lines)
        self.assertLess(lines.index("WAKE"), change)

    def test_ordinary_speech_and_near_misses_give_no_wake(self):
        with open(os.path.join(FIXTURES, "manifest.json")) as f:
            negatives = [e["path"] for e in json.load(f) if e["kind"] == "negative"]
        chunks = [negatives[i::8] for i in range(8)]

        def play(chunk):
            return listen(chunk, sum(length_of(p) for p in chunk) + 3.0, legacy=False)

        with ThreadPoolExecutor(len(chunks)) as pool:
            for chunk, lines in zip(chunks, pool.map(play, chunks)):
                self.assertNotIn("WAKE", lines, (chunk, lines))
                self.assertIn("STATE ready", lines)


if __name__ == "__main__":
    if not (HELPER and FIXTURES and SCRIPTED):
        sys.exit("WAKE_HELPER, WAKE_HELPER_SCRIPTED and WAKE_FIXTURES must be set")
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
