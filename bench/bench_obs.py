#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the plug-in costs OBS: OBS Studio processes side by side in one
desktop session, each on an Xvfb screen of its own, with the same profile and
the same scene (a media source looping English speech): one without the
plug-in; one with it in a running session with eight dubbing languages (two of
them captioned too) fed by the development service's fixed scenario, its
dubbed sources in the program mix; and one like the second with no caption
language, which tells what the caption sources take. Over the measured window
(two minutes by default, after a warm-up) each OBS's processor time is read
from /proc/PID/stat and its memory from /proc/PID/status; the figures and
their differences are printed and written to OUT_DIR/bench-obs.json.
With PARLANTA_BENCH_PREVIEW=off every OBS runs with its preview turned off:
under Xvfb the preview is drawn by the software renderer, whose cost for what
the plug-in adds to the scene (a selected caption source's outline, the docked
panel) would otherwise be counted as the plug-in's.
  bench_obs.py OUT_DIR MODULE.so DATA_DIR DEVSERVICE [SECONDS]"""
import json
import os
import secrets
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "e2e"))
sys.dont_write_bytecode = True  # the source tree stays as checked out
import obs_harness as h  # noqa: E402

WARM_UP_SECONDS = 15
SAMPLE_SECONDS = 1.0
ROUND_SECONDS = 8.0
# Eight dubbing languages, each with a short sentence the service speaks in every round.
SPEECH = {"de": "Guten Abend und willkommen", "es": "Buenas tardes y bienvenidos", "fr": "Bonsoir et bienvenue",
          "it": "Buonasera e benvenuti", "nl": "Goedenavond en welkom", "pl": "Dobry wieczór i witamy",
          "pt": "Boa noite e bem-vindos", "sv": "God kväll och välkomna"}
CAPTIONED = {"es", "fr"}
SENTENCES = ["good evening and welcome to the stream", "today we will cook a simple dinner",
             "the weather is nice today"]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime and stime


def memory_kib(pid):
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            status[name] = value.strip()
    return int(status["VmRSS"].split()[0]), int(status["VmHWM"].split()[0])


def scenario(path):
    events = []
    for number, (code, text) in enumerate(sorted(SPEECH.items())):
        at = 0.5 + 0.25 * number
        if code in CAPTIONED:
            events.append({"at": at, "type": "caption", "language": code, "text": text, "clipId": 1 + number,
                           "duration": 2.0})
        events.append({"at": at, "type": "speech", "language": code, "clipId": 1 + number, "text": text})
    with open(path, "w") as f:
        json.dump({"repeatEvery": ROUND_SECONDS, "events": events}, f, indent=1)
    return path


def own_display():
    """An Xvfb screen for one OBS: stacked on one screen, the hidden windows would draw less than the one on
    top and skew the comparison."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        raise h.Failure("Xvfb did not start")
    return server, f":{number}"


def start(name, displays, out, media, env, plugin=None, settings=None):
    home = os.path.join(out, name, "home")
    os.makedirs(home, exist_ok=True)
    server, display = own_display()
    displays[name] = (server, display)
    obs = h.Obs(home, os.path.join(out, name), media=media, plugin=plugin, plugin_settings=settings,
                preview=os.environ.get("PARLANTA_BENCH_PREVIEW", "on") != "off")
    return obs.start(wait_for_plugin=plugin is not None, env=dict(env, DISPLAY=display))


def main():
    out, module, data, devservice = (os.path.abspath(a) for a in sys.argv[1:5])
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 120.0
    os.makedirs(out, exist_ok=True)
    key = "pk_bench_" + secrets.token_hex(12)
    media = h.make_speech(os.path.join(out, "speech.wav"), SENTENCES, pause=1.5, lead=0.5)
    service = h.DevService(devservice, key, out, scenario=scenario(os.path.join(out, "scenario.json")),
                           max_languages=len(SPEECH), verbose=False)
    runs = {}
    displays = {}
    try:
        h.store_key(key)
        targets = [{"code": code, "dubbing": True, "captions": code in CAPTIONED} for code in sorted(SPEECH)]
        settings = {"audioSource": h.MEDIA, "sourceLanguage": "en", "captionMode": "translated",
                    "autoConnect": True, "dockVisible": True, "targetLanguages": targets}
        env = {"PARLANTA_SERVER_URL": service.url}
        runs["without"] = start("without", displays, out, media, env)
        plugin = (os.path.join(top, "tools", "install-module.sh"), module, data)
        runs["with"] = start("with", displays, out, media, env, plugin=plugin, settings=settings)
        # The same session with no caption language: what the caption sources take apart from the rest.
        uncaptioned = dict(settings, targetLanguages=[dict(t, captions=False) for t in targets])
        runs["uncaptioned"] = start("uncaptioned", displays, out, media, env, plugin=plugin, settings=uncaptioned)
        # The dubbed outputs in the program mix, as a streamer has them.
        for name in ("with", "uncaptioned"):
            ws = runs[name].ws
            for dub in ws.call("GetInputList", {"inputKind": "parlanta_dubbed_source"})["inputs"]:
                ws.call("CreateSceneItem", {"sceneName": h.SCENE, "sourceName": dub["inputName"]})
        print(f"bench obs: warming up {WARM_UP_SECONDS} s, then measuring {seconds:.0f} s", flush=True)
        time.sleep(WARM_UP_SECONDS)
        for name, (_, display) in displays.items():
            subprocess.run(["import", "-display", display, "-window", "root", os.path.join(out, f"{name}.png")],
                           check=False, timeout=30)
        pids = {name: obs.process.pid for name, obs in runs.items()}
        first = {name: cpu_seconds(pid) for name, pid in pids.items()}
        began = time.monotonic()
        peak_rss = {name: 0 for name in pids}
        while time.monotonic() - began < seconds:
            for name, pid in pids.items():
                if runs[name].process.poll() is not None:
                    raise h.Failure(f"OBS {name} the plug-in exited during the measurement")
                peak_rss[name] = max(peak_rss[name], memory_kib(pid)[0])
            time.sleep(SAMPLE_SECONDS)
        elapsed = time.monotonic() - began
        result = {"seconds": round(elapsed, 1), "dubbingLanguages": len(SPEECH), "captionLanguages": len(CAPTIONED)}
        for name, pid in pids.items():
            rss, hwm = memory_kib(pid)
            result[name] = {"cpuPercentOfOneCore": round(100 * (cpu_seconds(pid) - first[name]) / elapsed, 2),
                            "peakRssMiB": round(max(peak_rss[name], rss) / 1024, 1),
                            "highWaterMarkMiB": round(hwm / 1024, 1)}
        for name, base in (("added", "with"), ("addedUncaptioned", "uncaptioned")):
            result[name] = {k: round(result[base][k] - result["without"][k], 2) for k in result[base]}
        clips = runs["with"].log_text().count("CaptionManager: caption for ")
        result["captionsReceived"] = clips
    finally:
        for obs in runs.values():
            if obs.process.poll() is None:
                obs.quit()
            obs.kill()
        service.stop()
        for server, _ in displays.values():
            server.kill()
            server.wait()
    with open(os.path.join(out, "bench-obs.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(f"\nOBS over {result['seconds']} s of a running session, {len(SPEECH)} dubbing languages "
          f"({len(CAPTIONED)} captioned), side by side:")
    print(f"{'':26}{'CPU, % of one core':>20}{'peak RSS, MiB':>16}{'VmHWM, MiB':>13}")
    for name, label in (("without", "without the plug-in"), ("with", "with the plug-in"), ("added", "added"),
                        ("uncaptioned", "with, no captions"), ("addedUncaptioned", "added, no captions")):
        r = result[name]
        print(f"{label:26}{r['cpuPercentOfOneCore']:>20.2f}{r['peakRssMiB']:>16.1f}{r['highWaterMarkMiB']:>13.1f}")
    print(f"(goal: under 2 % of one core and under 40 MB added; figures in {os.path.join(out, 'bench-obs.json')})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
