#!/usr/bin/env python3
"""Wake helper against Debian's pocketsphinx_continuous on the same audio.

Usage: wake_bench.py HELPER WORK_DIR [--false-wakes-only | --quick]

Makes the fixtures (with the long negative set) in WORK_DIR, then measures,
for the helper (real-time playback through MERROWIN_WAKE_AUDIO_FILE) and for
the stock tool (pocketsphinx_continuous -kws, same phrases, thresholds,
pronunciations and options):
  - detections on the positive and context sets (files with a hit),
  - false accepts on the negative set and the long negative speech,
  - CPU seconds per second of audio on the long negative speech,
  - resident memory while listening,
and, with both programs recording one private PulseAudio microphone fed in
real time, the CPU and memory of each while listening to the same speech.
Then, under "ordinary_speech", the helper alone on private microphones: false
wakes per hour of ordinary speech and every true phrase heard (false_wakes.py);
--false-wakes-only measures just that. --quick plays one positive and one negative
file through both programs and one file side by side on a microphone, only to show that
every part still works (it takes the fixtures in $WAKE_FIXTURES when set).
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "wake_helper"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_test import PulseServer  # noqa: E402  a private server fed through a pipe
import false_wakes  # noqa: E402
MODEL = "/usr/share/pocketsphinx/model/en-us"
KEYPHRASES = os.path.join(ROOT, "helpers", "wake", "wake-keyphrases.txt")
NAMES = os.path.join(ROOT, "helpers", "wake", "wake-words.dict")
TICKS = os.sysconf("SC_CLK_TCK")


def length_of(path):
    return float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True,
                                text=True).stdout)


def spotting_dictionary(work):
    """The same reduced dictionary the helper builds: the model's entries for
    the spotted words plus the name pronunciations."""
    words = set()
    with open(KEYPHRASES) as f:
        for line in f:
            words.update(line.split("/")[0].split())
    path = os.path.join(work, "spotting.dict")
    with open(os.path.join(MODEL, "cmudict-en-us.dict")) as src, open(path, "w") as out:
        for line in src:
            if line.split(" ")[0].split("(")[0] in words:
                out.write(line)
        with open(NAMES) as names:
            out.write(names.read())
    return path


def stock(path, dictionary, extra=()):
    """Runs the stock tool on one file: (hits, cpu seconds, max rss kB)."""
    process = subprocess.Popen(
        ["pocketsphinx_continuous", "-hmm", os.path.join(MODEL, "en-us"), "-dict", dictionary,
         "-kws", KEYPHRASES, "-logfn", "/dev/null", "-infile", path, *extra],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    output = process.stdout.read().decode()
    _, _, usage = os.wait4(process.pid, 0)
    hits = len([line for line in output.splitlines() if line.strip()])
    return hits, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def helper(program, path, config):
    """Plays one file through the helper: (WAKE lines, cpu seconds, rss kB)."""
    env = {**os.environ, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": os.path.join(config, "data"),
           "MERROWIN_WAKE_AUDIO_FILE": path}
    process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=env)
    seconds = length_of(path) + 0.5
    start = time.monotonic()
    rss = 0
    while time.monotonic() - start < seconds:
        time.sleep(0.5)
        with open(f"/proc/{process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = max(rss, int(line.split()[1]))
    with open(f"/proc/{process.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICKS
    process.kill()
    output = process.communicate()[0].decode()
    # A WAKE line carries the audio heard before it after its word.
    return sum(1 for line in output.splitlines() if line.split(" ", 1)[0] == "WAKE"), cpu, rss


def process_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def process_rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def listening_side_by_side(program, path, dictionary, config):
    """Both programs record the same private microphone while the file plays
    into it in real time: (helper cpu, stock cpu, helper rss, stock rss)."""
    server = PulseServer()
    try:
        env = {**os.environ, **server.env, "XDG_CONFIG_HOME": config,
               "XDG_DATA_HOME": os.path.join(config, "data")}
        ours = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        theirs = subprocess.Popen(
            ["pocketsphinx_continuous", "-hmm", os.path.join(MODEL, "en-us"), "-dict", dictionary,
             "-kws", KEYPHRASES, "-logfn", "/dev/null", "-remove_silence", "no", "-inmic", "yes"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2.0)  # both have loaded their models and opened the source
        start = (process_cpu(ours.pid), process_cpu(theirs.pid))
        seconds = length_of(path)
        server.feed("mic", path, 16000, seconds).join()
        end = (process_cpu(ours.pid), process_cpu(theirs.pid))
        rss = (process_rss(ours.pid), process_rss(theirs.pid))
        for process in (ours, theirs):
            process.kill()
            process.wait()
        return end[0] - start[0], end[1] - start[1], rss[0], rss[1], seconds
    finally:
        server.stop()


def consented_config(work):
    """A configuration folder whose speech consent is recorded as given."""
    config = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(config, "merrowin"), exist_ok=True)
    with open(os.path.join(config, "merrowin", "speech-consent"), "w") as f:
        f.write("authorized\n")
    return config


def files_by_kind(fixtures):
    with open(os.path.join(fixtures, "manifest.json")) as f:
        manifest = json.load(f)
    by_kind = {}
    for entry in manifest:
        by_kind.setdefault(entry["kind"], []).append(os.path.join(fixtures, entry["path"]))
    return by_kind


def quick(program, work):
    fixtures = os.environ.get("WAKE_FIXTURES") or os.path.join(work, "fixtures")
    if not os.path.exists(os.path.join(fixtures, "manifest.json")):
        subprocess.run([os.path.join(ROOT, "tests", "fixtures", "wake", "make-fixtures"), fixtures], check=True)
    by_kind = files_by_kind(fixtures)
    files = [by_kind["positive"][0], by_kind["negative"][0]]
    dictionary = spotting_dictionary(work)
    config = consented_config(work)
    report = {
        "files": [os.path.basename(p) for p in files],
        "stock_hits_cpu_rss": [stock(p, dictionary, ("-remove_silence", "no")) for p in files],
        "helper_wakes_cpu_rss": [helper(program, p, config) for p in files],
        "live_helper_cpu_stock_cpu_helper_rss_stock_rss_seconds":
            listening_side_by_side(program, files[0], dictionary, config),
    }
    print(json.dumps(report, indent=1))
    listening = report["helper_wakes_cpu_rss"] + report["stock_hits_cpu_rss"]
    return 0 if all(rss > 0 for _, _, rss in listening) else 1


def main():
    program, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    if "--quick" in sys.argv[3:]:
        return quick(program, work)
    if "--false-wakes-only" in sys.argv[3:]:
        report = false_wakes.measure(program, os.path.join(work, "false-wakes"))
        print(json.dumps(report, indent=1))
        return 0
    fixtures = os.path.join(work, "fixtures")
    subprocess.run([os.path.join(ROOT, "tests", "fixtures", "wake", "make-fixtures"), fixtures,
                    "--long-negatives"], check=True)
    by_kind = files_by_kind(fixtures)
    positives = by_kind["positive"] + by_kind["context"]
    negatives = by_kind["negative"]
    long_negatives = by_kind["long-negative"]
    dictionary = spotting_dictionary(work)
    config = consented_config(work)
    same_options = ("-remove_silence", "no")

    with ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        stock_pos = list(pool.map(lambda p: stock(p, dictionary, same_options), positives))
        stock_neg = list(pool.map(lambda p: stock(p, dictionary, same_options), negatives))
        stock_long = [stock(p, dictionary, same_options) for p in long_negatives]
        stock_long_default = [stock(p, dictionary) for p in long_negatives]
        helper_pos = list(pool.map(lambda p: helper(program, p, config), positives))
        helper_neg = list(pool.map(lambda p: helper(program, p, config), negatives))
        helper_long = list(pool.map(lambda p: helper(program, p, config), long_negatives))
    with ThreadPoolExecutor(4) as pool:
        live = list(pool.map(lambda p: listening_side_by_side(program, p, dictionary, config),
                             long_negatives))

    audio_long = sum(length_of(p) for p in long_negatives)
    audio_neg = sum(length_of(p) for p in negatives)
    missed = [p for p, r in zip(positives, helper_pos) if r[0] == 0]
    report = {
        "positive_files": len(positives),
        "helper_detected": sum(1 for r in helper_pos if r[0] > 0),
        "stock_detected": sum(1 for r in stock_pos if r[0] > 0),
        "helper_missed": [os.path.basename(p) for p in missed],
        "negative_seconds": round(audio_neg + audio_long, 1),
        "helper_false_accepts": sum(r[0] for r in helper_neg + helper_long),
        "stock_false_accepts": sum(r[0] for r in stock_neg + stock_long),
        "long_negative_seconds": round(audio_long, 1),
        "helper_cpu_per_audio_second": round(sum(r[1] for r in helper_long) / audio_long, 4),
        "stock_cpu_per_audio_second": round(sum(r[1] for r in stock_long) / audio_long, 4),
        "stock_default_options_cpu_per_audio_second":
            round(sum(r[1] for r in stock_long_default) / audio_long, 4),
        "helper_rss_kb_listening_max": max(r[2] for r in helper_long),
        "stock_max_rss_kb": max(r[2] for r in stock_long),
        "live_microphone_seconds": round(sum(r[4] for r in live), 1),
        "live_helper_cpu_per_audio_second": round(sum(r[0] for r in live) / sum(r[4] for r in live), 4),
        "live_stock_cpu_per_audio_second": round(sum(r[1] for r in live) / sum(r[4] for r in live), 4),
        "live_helper_rss_kb_max": max(r[2] for r in live),
        "live_stock_rss_kb_max": max(r[3] for r in live),
        "ordinary_speech": false_wakes.measure(program, os.path.join(work, "false-wakes")),
    }
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    sys.exit(main())
