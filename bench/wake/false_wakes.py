#!/usr/bin/env python3
"""False wakes per hour of ordinary speech, with every true phrase still heard.

Usage: false_wakes.py HELPER WORK_DIR [--streams N] [--passes N] [--room-noise LEVEL]
                      [--rate HZ]

Speech: a public-domain passage (ordinary-speech.txt) read about a minute at
a time by espeak-ng's Klatt voices at several speeds, and everyday talk thick
with near-miss words (near-misses.txt) read whole by every voice; false wakes
per hour count these two. Apart from them, greetings straight before
sound-alikes of the names (sound-alikes.txt). Positives: the wake-phrase
fixtures of tests/fixtures/wake (the phrases alone, and inside sentences) and
any spotted phrase they lack, made the same way.

Each of N streams is one private PulseAudio server with a pipe microphone and
one helper listening to it as the app starts it; the stream's audio goes into
the pipe in real time, its positives first and then its share of the speech,
so N streams measure N times as much audio as the wall clock shows, with a
quiet room's noise under all of it (--room-noise 0 plays the files as made).
Every WAKE is put down to the file playing when it came. Prints a JSON report.
"""
import argparse
import bisect
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "wake_helper"))
from process_test import PulseServer, Run, length_of  # noqa: E402

RATE = 16000
PASSAGE = os.path.join(HERE, "ordinary-speech.txt")
NEAR_MISSES = os.path.join(HERE, "near-misses.txt")
SOUND_ALIKES = os.path.join(HERE, "sound-alikes.txt")
KEYPHRASES = os.path.join(ROOT, "helpers", "wake", "wake-keyphrases.txt")
# About a minute of speech per reading of the passage.
WORDS_PER_READING = 160
GREETINGS = ("okay", "hey", "hi")
SPEECH = ("passage", "near-miss")
POSITIVE = ("positive", "context")
# Each positive gets this much time in the stream, quiet after the phrase,
# and the speech starts after as much again: on a busy machine a WAKE can come
# seconds after its phrase, and must not be put down to the next file.
POSITIVE_SLOT_SECONDS = 10.0
# A quiet room through a real microphone, under the whole stream (the
# fixtures' noise is 0.01): the fixtures' stretches of exact zeros, which no
# open microphone delivers, throw the decoder's running normalisation off
# once they follow other sound, and cost the phrases after them.
ROOM_NOISE = 0.003
# What the pipe and the decoder may hold back when the audio ends.
SETTLE_SECONDS = 3.0
TICKS = os.sysconf("SC_CLK_TCK")


def load_fixture_maker():
    """The fixture script, for its voices, speeds, noise levels and speak()."""
    path = os.path.join(ROOT, "tests", "fixtures", "wake", "make-fixtures")
    loader = importlib.machinery.SourceFileLoader("make_fixtures", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def spoken_phrases():
    """The phrases the spotter listens for, as said: a keyphrase may be one
    dictionary word for the greeting and the name together."""
    phrases = []
    with open(KEYPHRASES) as f:
        for line in f:
            words = line.split("/")[0].split()
            if len(words) == 1:
                greeting = next((g for g in GREETINGS if words[0].startswith(g)), "")
                words = [greeting, words[0][len(greeting):]] if greeting else words
            if words:
                phrases.append(" ".join(words))
    return phrases


def paragraphs(path):
    with open(path, encoding="utf-8") as f:
        text = "\n".join(line for line in f.read().splitlines() if not line.startswith("#"))
    return [" ".join(p.split()) for p in text.split("\n\n") if p.strip()]


def passage_readings(passes):
    """(text, pass) pieces of the passage, each about a minute long."""
    pieces, chunk = [], []
    for paragraph in paragraphs(PASSAGE):
        chunk.append(paragraph)
        if sum(len(p.split()) for p in chunk) >= WORDS_PER_READING:
            pieces.append(" ".join(chunk))
            chunk = []
    if chunk:
        pieces.append(" ".join(chunk))
    return [(text, p) for p in range(passes) for text in pieces]


class Item:
    """One file of a stream: what it holds and where it sits in the stream."""

    def __init__(self, kind, name, path, text):
        self.kind, self.name, self.path, self.text = kind, name, path, text
        self.seconds = 0.0
        self.start = 0.0


def make_items(maker, work, passes):
    """Positives (the fixtures plus the extra phrases) and speech readings."""
    fixtures = os.path.join(work, "fixtures")
    subprocess.run([os.path.join(ROOT, "tests", "fixtures", "wake", "make-fixtures"), fixtures],
                   check=True)
    with open(os.path.join(fixtures, "manifest.json")) as f:
        manifest = json.load(f)
    items = [Item(e["kind"], os.path.basename(e["path"])[:-4], e["path"], e["text"])
             for e in manifest if e["kind"] in POSITIVE]
    jobs = []

    def add(kind, name, text, voice, speed, noise=None, **kwargs):
        folder = os.path.join(work, kind)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".wav")
        items.append(Item(kind, name, path, text))
        if not os.path.exists(path):
            jobs.append((text, voice, speed, path, noise, kwargs))

    for phrase in [p for p in spoken_phrases() if p not in maker.WAKE_PHRASES]:
        for voice in maker.VOICES:
            for speed in maker.SPEEDS:
                for noise_name, noise in maker.NOISE_LEVELS.items():
                    add("positive", f"{phrase.replace(' ', '-')}_{voice}_{speed}_{noise_name}",
                        phrase, voice, speed, noise)
    voices, speeds = maker.VOICES, maker.SPEEDS
    for i, (text, p) in enumerate(passage_readings(passes)):
        voice = voices[(i + p) % len(voices)]
        speed = speeds[(i // len(voices) + p) % len(speeds)]
        add("passage", f"passage{i:03d}_{voice}_{speed}", text, voice, speed, lead=0.5, tail=1.0)
    for kind, path in (("near-miss", NEAR_MISSES), ("sound-alike", SOUND_ALIKES)):
        text = " ".join(paragraphs(path))
        for i, voice in enumerate(voices):
            speed = speeds[i % len(speeds)]
            add(kind, f"{kind}_{voice}_{speed}", text, voice, speed, lead=0.5, tail=1.0)

    def make(job):
        text, voice, speed, path, noise, kwargs = job
        maker.speak(text, voice, speed, path, noise=noise, **kwargs)

    with ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        list(pool.map(make, jobs))
        lengths = list(pool.map(lambda item: length_of(item.path), items))
    for item, seconds in zip(items, lengths):
        item.seconds = seconds
    return items


def plan_streams(items, count):
    """Positives round the streams, then the longest speech first onto the
    stream with the least audio."""
    streams = [[] for _ in range(count)]
    positives = [i for i in items if i.kind in POSITIVE]
    speech = sorted((i for i in items if i.kind not in POSITIVE),
                    key=lambda i: -i.seconds)
    for n, item in enumerate(positives):
        streams[n % count].append(item)
    for item in speech:
        min(streams, key=lambda s: sum(i.seconds for i in s)).append(item)
    return [s for s in streams if s]


def quiet(path, seconds):
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "trim", "0",
                    f"{seconds:.3f}"], check=True)
    return path


def join_audio(items, path, room_noise=ROOM_NOISE):
    """One file of the stream's items over room noise, each positive padded to
    its slot and as much quiet before the speech; sets each item's start."""
    parts, at, pads = [], 0.0, []
    for n, item in enumerate(items):
        if n > 0 and item.kind not in POSITIVE and items[n - 1].kind in POSITIVE:
            pads.append(quiet(f"{path}.{n}.gap.wav", POSITIVE_SLOT_SECONDS))
            parts.append(pads[-1])
            at += POSITIVE_SLOT_SECONDS
        item.start = at
        parts.append(item.path)
        at += item.seconds
        if item.kind in POSITIVE and item.seconds < POSITIVE_SLOT_SECONDS:
            pads.append(quiet(f"{path}.{n}.pad.wav", POSITIVE_SLOT_SECONDS - item.seconds))
            parts.append(pads[-1])
            at += POSITIVE_SLOT_SECONDS - item.seconds
    if room_noise <= 0:
        subprocess.run(["sox", *parts, path], check=True)
        for pad in pads:
            os.remove(pad)
        return length_of(path)
    joined, noise = path + ".joined.wav", path + ".room.wav"
    subprocess.run(["sox", *parts, joined], check=True)
    subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth",
                    f"{at:.3f}", "pinknoise", "vol", str(room_noise)], check=True)
    subprocess.run(["sox", "-R", "-m", "-v", "1", joined, "-v", "1", noise, path], check=True)
    for leftover in (*pads, joined, noise):
        os.remove(leftover)
    return length_of(path)


def process_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def install_model(program, data_home, config, quiet_file):
    """One run installs the speech model that every stream's helper then finds."""
    run = Run(["--debug"], program=program, config_home=config,
              env={"XDG_DATA_HOME": data_home, "MERROWIN_WAKE_AUDIO_FILE": quiet_file})
    try:
        run.wait_line(lambda t: t.startswith(("STATE ready", "ERR")), 120)
    finally:
        run.stop()


def listen(program, items, audio, seconds, data_home, config, rate=RATE):
    """Plays one stream to a fresh helper through a microphone running at
    `rate`: (wakes as (seconds into the audio, last TAIL before it), helper
    cpu seconds, startup lines)."""
    server = PulseServer(sources=(("mic", rate),))
    run = None
    try:
        run = Run(["--debug"], program=program, config_home=config,
                  env={**server.env, "XDG_DATA_HOME": data_home})
        if run.wait_line(lambda t: t == "STATE ready", 120) is None:
            raise RuntimeError("the helper did not get ready: " + repr(run.texts()))
        cpu = process_cpu(run.process.pid)
        # The feed converts the whole file first (a while, at another rate):
        # the audio starts when its writer does.
        writer = server.feed("mic", audio, rate, seconds + SETTLE_SECONDS)
        fed_at = time.monotonic() - run.started
        writer.join()
        cpu = process_cpu(run.process.pid) - cpu
        with run.condition:
            lines = list(run.lines)
        wakes, tail = [], ""
        for at, text in lines:
            if text.startswith("TAIL "):
                tail = text[5:]
            elif text == "WAKE":
                wakes.append((at - fed_at, tail))
        return wakes, cpu, [t for _, t in lines if not t.startswith(("TAIL", "WAKE"))]
    finally:
        if run:
            run.stop()
        server.stop()


def words_near(item, offset):
    """The words of a reading about `offset` seconds in, by their share of its length."""
    words = item.text.split()
    at = int(len(words) * max(0.0, min(1.0, offset / max(item.seconds, 1e-6))))
    return " ".join(words[max(0, at - 8):at + 3])


def measure(program, work, streams=8, passes=1, room_noise=ROOM_NOISE, rate=RATE):
    maker = load_fixture_maker()
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    items = make_items(maker, work, passes)
    plan = plan_streams(items, streams)
    audio = [os.path.join(work, f"stream{n}.wav") for n in range(len(plan))]
    with ThreadPoolExecutor(len(plan)) as pool:
        lengths = list(pool.map(lambda s, a: join_audio(s, a, room_noise), plan, audio))

    config = tempfile.mkdtemp(dir=work, prefix="config-")
    os.makedirs(os.path.join(config, "merrowin"), exist_ok=True)
    with open(os.path.join(config, "merrowin", "speech-consent"), "w") as f:
        f.write("authorized\n")
    data_home = tempfile.mkdtemp(dir=work, prefix="data-")
    install_model(program, data_home, config,
                  os.path.join(work, "fixtures", "special", "silence.wav"))

    started = time.monotonic()
    with ThreadPoolExecutor(len(plan)) as pool:
        results = list(pool.map(lambda s: listen(program, *s, data_home, config, rate),
                                zip(plan, audio, lengths)))
    wall = time.monotonic() - started

    heard = {}
    delays = []
    false_wakes = []
    for stream, (wakes, _, _) in zip(plan, results):
        starts = [item.start for item in stream]
        for at, tail in wakes:
            n = bisect.bisect_right(starts, at) - 1
            item = stream[max(n, 0)]
            if item.kind in POSITIVE:
                heard[item.name] = heard.get(item.name, 0) + 1
                delays.append(at - item.start - item.seconds)
            else:
                offset = at - item.start
                false_wakes.append({"kind": item.kind, "reading": item.name,
                                    "at": round(offset, 1), "heard": tail,
                                    "words": words_near(item, offset)})

    def hours(kinds):
        return sum(i.seconds for i in items if i.kind in kinds) / 3600

    def count(kinds):
        return sum(1 for w in false_wakes if w["kind"] in kinds)

    def per_hour(kinds):
        return count(kinds), round(count(kinds) / hours(kinds), 2)

    positives = [i for i in items if i.kind in POSITIVE]
    speech_hours = hours(SPEECH)
    audio_seconds = sum(lengths)
    return {
        "streams": len(plan),
        "room_noise": room_noise,
        "wall_seconds": round(wall, 1),
        "audio_hours": round(audio_seconds / 3600, 3),
        "speech_hours": round(speech_hours, 3),
        "false_wakes": count(SPEECH),
        "false_wakes_per_hour": round(count(SPEECH) / speech_hours, 2),
        "passage_hours": round(hours(("passage",)), 3),
        "passage_false_wakes_and_per_hour": per_hour(("passage",)),
        "near_miss_hours": round(hours(("near-miss",)), 3),
        "near_miss_false_wakes_and_per_hour": per_hour(("near-miss",)),
        "sound_alike_readings": sum(1 for i in items if i.kind == "sound-alike"),
        "sound_alike_seconds": round(hours(("sound-alike",)) * 3600, 1),
        "sound_alike_wakes": count(("sound-alike",)),
        "false_wake_details": false_wakes,
        "positive_files": len(positives),
        "positives_heard": sum(1 for i in positives if heard.get(i.name)),
        "positives_missed": [i.name for i in positives if not heard.get(i.name)],
        "positive_extra_wakes": sum(n - 1 for n in heard.values() if n > 1),
        # From the end of the positive's file (its phrase and 2.5 s of quiet).
        "positive_wake_after_file_end_seconds": {
            "min": round(min(delays, default=0), 2),
            "median": round(sorted(delays)[len(delays) // 2] if delays else 0, 2),
            "max": round(max(delays, default=0), 2)},
        "helper_cpu_per_audio_second": round(sum(r[1] for r in results) / audio_seconds, 4),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("helper")
    parser.add_argument("work")
    parser.add_argument("--streams", type=int, default=8)
    parser.add_argument("--passes", type=int, default=1,
                        help="readings of the passage, each with other voices")
    parser.add_argument("--room-noise", type=float, default=ROOM_NOISE,
                        help="level of the pink noise under every stream; 0 for none")
    parser.add_argument("--rate", type=int, default=RATE,
                        help="the microphone's sample rate (most run at 44,100 or 48,000)")
    args = parser.parse_args()
    report = measure(os.path.abspath(args.helper), args.work, args.streams, args.passes,
                     args.room_noise, args.rate)
    print(json.dumps(report, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
