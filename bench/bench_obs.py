#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the plug-in costs OBS: OBS Studio processes side by side in one
desktop session, each on an Xvfb screen of its own, with the same profile and
the same scene (a media source looping English speech): one without the
plug-in, and beside it the variants PARLANTA_BENCH_VARIANTS names (by default
"with": a running session with eight dubbing languages, two of them captioned
too, fed by the development service's fixed scenario, its dubbed sources in
the program mix; and "uncaptioned", the same with no caption language). The
scenario speaks a clip every 4 s and sends a caption every 2 s in every
language; a language that is not captioned drops its captions. The canvas is
1280 x 720 at 30 fps unless PARLANTA_BENCH_CANVAS (such as 640x360) and
PARLANTA_BENCH_FPS say otherwise. Every
OBS starts from a fresh home; with PARLANTA_BENCH_CACHE=warm (the default)
each is first started once and quit, so that all run with a filled shader
cache. Every OBS runs with its preview off (PARLANTA_BENCH_PREVIEW=on keeps
it): under Xvfb the software renderer's preview drawing of what the plug-in
adds to the scene would otherwise be counted as the plug-in's. Every scene
also shows a full-canvas picture under everything else, as a stream does
(PARLANTA_BENCH_BACKDROP=off leaves the picture empty). Over the
measured window (two minutes by default, after a warm-up, cut into
PARLANTA_BENCH_WINDOWS parts) each OBS's processor time is read from
/proc/PID/stat, per thread from /proc/PID/task, its memory from
/proc/PID/status and, by kind, from /proc/PID/smaps; PARLANTA_BENCH_MALLOC=1
adds glibc's account of its arenas. The figures and their differences are
printed and written to OUT_DIR/bench-obs.json, with OBS's own frame counters
(frames missed for rendering lag and, with PARLANTA_BENCH_RECORD=on, where
each OBS records to a file over the window, frames skipped for encoding lag).
The variant "local" is a session on this computer: the plug-in starts the
local service, installed beside it, which recognises the speech and captions
and dubs it in Catalan and Spanish; its own processor time is counted apart.
  bench_obs.py OUT_DIR MODULE.so DATA_DIR DEVSERVICE [SECONDS]"""
import json
import os
import secrets
import shutil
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
# A caption every CAPTION_EVERY seconds and a clip every SPEECH_EVERY seconds per language; every other
# caption goes with a clip, the others with none.
CAPTION_EVERY = 2.0
SPEECH_EVERY = 4.0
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
    return tuple(int(status[key].split()[0]) for key in ("VmRSS", "VmHWM", "RssAnon"))


def thread_cpu_seconds(pid):
    """Processor seconds of each live thread, by thread id: (name, seconds)."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, _, tail = f.read().rpartition(")")
        except OSError:
            continue  # the thread ended meanwhile
        fields = tail.split()
        threads[tid] = (head.partition("(")[2], (int(fields[11]) + int(fields[12])) / CLOCK_TICKS)
    return threads


def thread_shares(pid, before, after, elapsed):
    """% of one core by thread name: threads of one name summed (unnamed ones carry the process's name), the
    digits of numbered pools dropped; the main (user-interface) thread apart."""
    shares = {}
    for tid, (name, seconds) in after.items():
        group = "main thread" if tid == str(pid) else name.rstrip("0123456789") or name
        used = seconds - before.get(tid, (name, 0.0))[1]
        shares[group] = shares.get(group, 0.0) + 100 * used / elapsed
    return {name: round(share, 2) for name, share in sorted(shares.items(), key=lambda item: -item[1])}


RENDERER_THREADS = "llvmpipe-"  # the software renderer's pool, the spread's main source between identical OBS


def outside_renderer(threads):
    """% of one core of the threads other than the software renderer's."""
    return sum(share for name, share in threads.items() if name != RENDERER_THREADS)


MALLOC_HEAP_SIZE = 64 << 20  # glibc's per-thread arenas are heaps at multiples of this


def memory_parts(pid):
    """Resident KiB of the process's memory by kind, from /proc/PID/smaps: the main heap, glibc's thread
    arenas, other anonymous memory, and file mappings (libraries) by file name."""
    parts = {"heap": 0, "arenas": 0, "arenaCount": 0, "otherAnonymous": 0, "files": {}}
    with open(f"/proc/{pid}/smaps") as f:
        name = None
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                start = int(fields[0].split("-")[0], 16)
                path = fields[5] if len(fields) > 5 else ""
                if path == "[heap]":
                    name = "heap"
                elif path and not path.startswith("["):
                    name = os.path.basename(path)
                elif not path and fields[1].startswith("rw") and start % MALLOC_HEAP_SIZE == 0:
                    name = "arenas"
                    parts["arenaCount"] += 1
                else:
                    name = "otherAnonymous"
            elif fields[0] == "Rss:":
                kib = int(fields[1])
                if name in ("heap", "arenas", "otherAnonymous"):
                    parts[name] += kib
                else:
                    parts["files"][name] = parts["files"].get(name, 0) + kib
    files = sorted(parts["files"].items(), key=lambda item: -item[1])
    parts["filesTotal"] = sum(kib for _, kib in files)
    parts["files"] = dict(files)
    return parts


def scenario(path):
    events = []
    for number, (code, text) in enumerate(sorted(SPEECH.items())):
        for step in range(int(ROUND_SECONDS / CAPTION_EVERY)):
            at = 0.25 + 0.2 * number + step * CAPTION_EVERY  # every language once before the next step
            caption = {"at": at, "type": "caption", "language": code, "text": f"{text} ({step + 1})",
                       "duration": CAPTION_EVERY}
            if (step * CAPTION_EVERY) % SPEECH_EVERY == 0:
                clip = 1 + number + len(SPEECH) * step
                caption["clipId"] = clip
                events.append({"at": at, "type": "speech", "language": code, "clipId": clip, "text": text})
            events.append(caption)
    events.sort(key=lambda event: event["at"])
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
                preview=os.environ.get("PARLANTA_BENCH_PREVIEW", "off") != "off")
    return obs.start(wait_for_plugin=plugin is not None, env=dict(env, DISPLAY=display))


def full_settings():
    targets = [{"code": code, "dubbing": True, "captions": code in CAPTIONED} for code in sorted(SPEECH)]
    # Speech and captions arrive for every language; only the captioned ones show theirs.
    return {"audioSource": h.MEDIA, "sourceLanguage": "en", "captionMode": "translated", "autoConnect": True,
            "dockVisible": True, "targetLanguages": targets}


def with_targets(settings, change):
    return dict(settings, targetLanguages=[t for t in (change(dict(t)) for t in settings["targetLanguages"]) if t])


# What each OBS runs: the plug-in's settings made from the full ones (None: no plug-in) and whether its dubbed
# sources go into the program mix. "without" is always run: every other OBS is measured against it.
VARIANTS = {
    "without": (None, False),
    # The streamer's setup: eight dubbed outputs in the mix, two of them captioned too.
    "with": (lambda s: s, True),
    # Every dubbed language captioned too: what six more caption languages take.
    "captioned8": (lambda s: with_targets(s, lambda t: dict(t, captions=True)), True),
    # The same without captions: what the caption sources take apart from the rest.
    "uncaptioned": (lambda s: with_targets(s, lambda t: dict(t, captions=False)), True),
    # Captions only: two caption languages, no dubbing.
    "captionsOnly": (lambda s: with_targets(s, lambda t: dict(t, dubbing=False) if t["captions"] else None), False),
    # The caption sources with nothing to show: no session.
    "captionsIdle": (lambda s: dict(VARIANTS["captionsOnly"][0](s), autoConnect=False), False),
    # Dubbed outputs that exist but are not in the mix.
    "unmixed": (lambda s: s, False),
    # Every source, no session.
    "noSession": (lambda s: dict(s, autoConnect=False), True),
    "dockHidden": (lambda s: dict(s, dockVisible=False), True),
    # The plug-in loaded with nothing to do.
    "empty": (lambda s: dict(s, autoConnect=False, targetLanguages=[]), False),
    # No plug-in, but an image of a caption's size where a caption shows: what the software renderer takes to
    # draw any such overlay.
    "overlay": (None, False),
    # A session on this computer: the plug-in's own child, the local service, recognises the media source's
    # English and captions and dubs it in two languages; no development service, no account.
    "local": (lambda s: dict(s, service="local", targetLanguages=LOCAL_TARGETS), True),
}
LOCAL_TARGETS = [{"code": code, "dubbing": True, "captions": True} for code in ("ca", "es")]
LISTENING = "LocalService: listening on port "
OVERLAY_SIZE = "600x66"
OVERLAY_AT = (340, 594)  # the top left corner of a centred 600 px caption box on the 1280 x 720 canvas


def add_image(ws, out, name, make, at, bottom=False):
    """An OBS image source made by ImageMagick's `make` arguments, placed at `at` in the scene."""
    image = os.path.join(out, f"{name.lower()}.png")
    subprocess.run(["convert", *make, image], check=True, timeout=30)
    deadline = time.monotonic() + h.OBS_START_SECONDS
    while True:  # an OBS without the plug-in is not awaited at start: it takes requests once it has loaded
        try:
            ws.call("CreateInput", {"sceneName": h.SCENE, "inputName": name, "inputKind": "image_source",
                                    "inputSettings": {"file": image}})
            break
        except h.Failure:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)
    item = ws.call("GetSceneItemId", {"sceneName": h.SCENE, "sourceName": name})["sceneItemId"]
    x, y = at
    ws.call("SetSceneItemTransform", {"sceneName": h.SCENE, "sceneItemId": item,
                                      "sceneItemTransform": {"positionX": x, "positionY": y}})
    if bottom:
        ws.call("SetSceneItemIndex", {"sceneName": h.SCENE, "sceneItemId": item, "sceneItemIndex": 0})


def add_overlay(ws, out):
    add_image(ws, out, "Overlay", ["-size", OVERLAY_SIZE, "xc:#C0000000"], OVERLAY_AT)


# A stream's picture: every OBS shows a full-canvas image under everything else, as a camera or a game would
# fill it, unless PARLANTA_BENCH_BACKDROP=off. In an empty picture the software renderer compiles its
# textured drawing only when the first caption shows, and that one-time cost (about 10 MiB of its compiler's
# code pages and heap) would be counted as the plug-in's; any picture a streamer sends has it already.
def backdrop_wanted():
    return os.environ.get("PARLANTA_BENCH_BACKDROP", "on") != "off"


def add_backdrop(ws, out):
    add_image(ws, out, "Backdrop", ["-size", "{}x{}".format(*h.CANVAS), "gradient:#203040-#708090"], (0, 0),
              bottom=True)


DEFAULT_VARIANTS = "with,uncaptioned"


# A variant named with this suffix runs the plug-in that PARLANTA_BENCH_BEFORE_MODULE names (an earlier
# build of it), so that a change is measured against what it replaces in one run.
BEFORE = ":before"


def variant_of(name):
    return name.removesuffix(BEFORE)


def chosen_variants():
    names = ["without"] + [n for n in os.environ.get("PARLANTA_BENCH_VARIANTS", DEFAULT_VARIANTS).split(",")
                           if n and n != "without"]
    if any(n.endswith(BEFORE) for n in names) and not os.environ.get("PARLANTA_BENCH_BEFORE_MODULE"):
        raise h.Failure(f"variants ending in {BEFORE} need PARLANTA_BENCH_BEFORE_MODULE")
    unknown = [n for n in names if variant_of(n) not in VARIANTS or n == "without" + BEFORE]
    if unknown:
        raise h.Failure(f"unknown variants {unknown}; known: {', '.join(VARIANTS)}")
    return names


def malloc_report(obs):
    """glibc's own account of the heap (written to OBS's log) and what malloc_trim gives back, through gdb."""
    before = memory_kib(obs.process.pid)[0]
    mark = len(obs.log_text())
    subprocess.run(["gdb", "-batch", "-p", str(obs.process.pid), "-ex", "call (void) malloc_stats()",
                    "-ex", "call (int) malloc_trim(0)"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120, check=False)
    time.sleep(0.5)
    arenas = []
    lines = obs.log_text()[mark:].splitlines()
    for number, line in enumerate(lines):
        if line.startswith("Arena ") and number + 2 < len(lines):
            arenas.append({"systemKiB": int(lines[number + 1].split("=")[1]) // 1024,
                           "inUseKiB": int(lines[number + 2].split("=")[1]) // 1024})
    return {"arenas": arenas, "rssBeforeTrimMiB": round(before / 1024, 1),
            "rssAfterTrimMiB": round(memory_kib(obs.process.pid)[0] / 1024, 1)}


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def local_service_pid(obs):
    """The local service that an OBS started (the last one it names in its log), or None."""
    lines = [line for line in obs.log_text().splitlines() if LISTENING in line]
    return int(lines[-1].rsplit("(pid ", 1)[1].rstrip(")")) if lines else None


def frame_stats(runs):
    """OBS's own frame counters: frames rendered and missed for rendering lag, frames encoded and skipped."""
    stats = {}
    for name, obs in runs.items():
        got = obs.ws.call("GetStats")
        stats[name] = {key: got[key] for key in ("renderTotalFrames", "renderSkippedFrames", "outputTotalFrames",
                                                  "outputSkippedFrames", "averageFrameRenderTime")}
    return stats


def frame_deltas(before, after):
    result = {}
    for name in before:
        b, a = before[name], after[name]
        rendered = a["renderTotalFrames"] - b["renderTotalFrames"]
        missed = a["renderSkippedFrames"] - b["renderSkippedFrames"]
        encoded = a["outputTotalFrames"] - b["outputTotalFrames"]
        skipped = a["outputSkippedFrames"] - b["outputSkippedFrames"]
        result[name] = {"framesRendered": rendered, "framesMissedRenderLag": missed,
                        "renderLagPercent": round(100 * missed / max(1, rendered + missed), 3),
                        "framesEncoded": encoded, "framesSkippedEncoding": skipped,
                        "encodingDropPercent": round(100 * skipped / max(1, encoded), 3),
                        "averageFrameRenderMs": round(a["averageFrameRenderTime"], 3)}
    return result


def measure(runs, seconds, windows):
    """CPU of every OBS over each of the windows, the processes' peak memory over all of them."""
    pids = {name: obs.process.pid for name, obs in runs.items()}
    services = {name: local_service_pid(obs) for name, obs in runs.items()}
    services_first = {name: cpu_seconds(pid) for name, pid in services.items() if pid}
    frames_first = frame_stats(runs)
    peak_rss = {name: 0 for name in pids}
    peak_anonymous = {name: 0 for name in pids}
    shares = []
    threads_first = {name: thread_cpu_seconds(pid) for name, pid in pids.items()}
    began = time.monotonic()
    for window in range(windows):
        first = {name: cpu_seconds(pid) for name, pid in pids.items()}
        window_began = time.monotonic()
        while time.monotonic() - began < seconds * (window + 1) / windows:
            for name, pid in pids.items():
                if runs[name].process.poll() is not None:
                    raise h.Failure(f"OBS {name} exited during the measurement")
                rss, _, anonymous = memory_kib(pid)
                peak_rss[name] = max(peak_rss[name], rss)
                peak_anonymous[name] = max(peak_anonymous[name], anonymous)
            time.sleep(SAMPLE_SECONDS)
        elapsed = time.monotonic() - window_began
        shares.append({name: 100 * (cpu_seconds(pid) - first[name]) / elapsed for name, pid in pids.items()})
    elapsed = time.monotonic() - began
    frames = frame_deltas(frames_first, frame_stats(runs))
    result = {}
    for name, pid in pids.items():
        rss, hwm, anonymous = memory_kib(pid)
        result[name] = {"cpuPercentOfOneCore": round(sum(s[name] for s in shares) / windows, 2),
                        "peakRssMiB": round(max(peak_rss[name], rss) / 1024, 1),
                        "highWaterMarkMiB": round(hwm / 1024, 1),
                        # Resident memory of the process's own, without file mappings (libraries) that other
                        # processes may share.
                        "peakAnonymousMiB": round(max(peak_anonymous[name], anonymous) / 1024, 1),
                        "cpuByWindow": [round(s[name], 2) for s in shares],
                        "threads": thread_shares(pid, threads_first[name], thread_cpu_seconds(pid), elapsed),
                        "memoryKiB": memory_parts(pid), "frames": frames[name]}
        if name in services_first:
            # The local service is a process of its own, beside OBS: its processor time is counted apart.
            service_pid = services[name]
            result[name]["localServiceCpuPercentOfOneCore"] = round(
                100 * (cpu_seconds(service_pid) - services_first[name]) / elapsed, 2)
            result[name]["localServicePeakRssMiB"] = round(memory_kib(service_pid)[1] / 1024, 1)
        if name != "without":
            added = [s[name] - s["without"] for s in shares]
            result[name]["addedCpuByWindow"] = [round(a, 2) for a in added]
            result[name]["addedCpuMedian"] = round(median(added), 2)
    return round(elapsed, 1), result


def start_all(names, runs, displays, out, media, env, plugin):
    for name in names:
        make_settings, mixed = VARIANTS[variant_of(name)]
        if make_settings is None:
            runs[name] = start(name, displays, out, media, env)
            if name == "overlay":
                add_overlay(runs[name].ws, out)
        else:
            script, module, data, service = plugin
            if name.endswith(BEFORE):
                module = os.path.abspath(os.environ["PARLANTA_BENCH_BEFORE_MODULE"])
            runs[name] = start(name, displays, out, media, env, plugin=(script, module, data, service),
                               settings=make_settings(full_settings()))
        if backdrop_wanted():
            add_backdrop(runs[name].ws, out)
        if make_settings is None:
            continue
        if mixed:  # the dubbed outputs in the program mix, as a streamer has them
            ws = runs[name].ws
            for dub in ws.call("GetInputList", {"inputKind": "parlanta_dubbed_source"})["inputs"]:
                ws.call("CreateSceneItem", {"sceneName": h.SCENE, "sourceName": dub["inputName"]})


def stop_all(runs, displays):
    for obs in runs.values():
        if obs.process.poll() is None:
            obs.quit()
        obs.kill()
    for server, _ in displays.values():
        server.kill()
        server.wait()
    runs.clear()
    displays.clear()


def choose_canvas():
    canvas = os.environ.get("PARLANTA_BENCH_CANVAS")
    if canvas:
        width, _, height = canvas.partition("x")
        h.CANVAS = (int(width), int(height))
    h.FPS = int(os.environ.get("PARLANTA_BENCH_FPS", str(h.FPS)))


def main():
    choose_canvas()
    out, module, data, devservice = (os.path.abspath(a) for a in sys.argv[1:5])
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 120.0
    windows = max(1, int(os.environ.get("PARLANTA_BENCH_WINDOWS", "4")))
    names = chosen_variants()
    os.makedirs(out, exist_ok=True)
    key = "pk_bench_" + secrets.token_hex(12)
    media = h.make_speech(os.path.join(out, "speech.wav"), SENTENCES, pause=1.5, lead=0.5)
    service = h.DevService(devservice, key, out, scenario=scenario(os.path.join(out, "scenario.json")),
                           max_languages=len(SPEECH), verbose=False)
    runs = {}
    displays = {}
    try:
        h.store_key(key)
        env = {"PARLANTA_SERVER_URL": service.url}
        plugin = (os.path.join(top, "tools", "install-module.sh"), module, data, devservice)
        cache = os.environ.get("PARLANTA_BENCH_CACHE", "warm")
        for name in names:
            shutil.rmtree(os.path.join(out, name), ignore_errors=True)  # no state of an earlier run
        if cache == "warm":
            print(f"bench obs: {', '.join(names)}; a first start of each fills its shader cache", flush=True)
            start_all(names, runs, displays, out, media, env, plugin)
            time.sleep(WARM_UP_SECONDS)
            stop_all(runs, displays)
        print(f"bench obs: {', '.join(names)}; warming up {WARM_UP_SECONDS} s, then measuring {seconds:.0f} s "
              f"in {windows} windows", flush=True)
        start_all(names, runs, displays, out, media, env, plugin)
        time.sleep(WARM_UP_SECONDS)
        recording = os.environ.get("PARLANTA_BENCH_RECORD", "off") != "off"
        if recording:  # frames skipped for encoding lag count only while an output runs
            for obs in runs.values():
                obs.ws.call("StartRecord")
        for name, (_, display) in displays.items():
            subprocess.run(["import", "-display", display, "-window", "root", os.path.join(out, f"{name}.png")],
                           check=False, timeout=30)
        elapsed, measured = measure(runs, seconds, windows)
        if recording:
            for obs in runs.values():
                obs.ws.call("StopRecord")
        result = {"seconds": elapsed, "recording": recording, "windows": windows, "dubbingLanguages": len(SPEECH),
                  "captionLanguages": len(CAPTIONED), "canvas": list(h.CANVAS), "fps": h.FPS,
                  "preview": os.environ.get("PARLANTA_BENCH_PREVIEW", "off") != "off", "shaderCache": cache,
                  "backdrop": backdrop_wanted(),
                  "runs": measured}
        base = measured["without"]
        result["added"] = {name: {"cpuPercentOfOneCore": round(r["cpuPercentOfOneCore"] - base["cpuPercentOfOneCore"], 2),
                                  "cpuMedianOfWindows": r["addedCpuMedian"],
                                  "cpuSpreadOfWindows": [min(r["addedCpuByWindow"]), max(r["addedCpuByWindow"])],
                                  "peakRssMiB": round(r["peakRssMiB"] - base["peakRssMiB"], 1),
                                  "highWaterMarkMiB": round(r["highWaterMarkMiB"] - base["highWaterMarkMiB"], 1),
                                  "peakAnonymousMiB": round(r["peakAnonymousMiB"] - base["peakAnonymousMiB"], 1),
                                  "cpuOutsideRenderer": round(outside_renderer(r["threads"])
                                                              - outside_renderer(base["threads"]), 2)}
                           for name, r in measured.items() if name != "without"}
        result["captionsReceived"] = {name: obs.log_text().count("CaptionManager: caption for ")
                                      for name, obs in runs.items() if name != "without"}
        if os.environ.get("PARLANTA_BENCH_MALLOC"):
            result["malloc"] = {name: malloc_report(obs) for name, obs in runs.items()}
    finally:
        stop_all(runs, displays)
        service.stop()
    with open(os.path.join(out, "bench-obs.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(f"\nOBS over {result['seconds']} s of a running session, {len(SPEECH)} dubbing languages "
          f"({len(CAPTIONED)} captioned, eight in captioned8), {h.CANVAS[0]} x {h.CANVAS[1]} at {h.FPS} fps, side by side, preview {'on' if result['preview'] else 'off'}, "
          f"{'a full-canvas picture under' if result['backdrop'] else 'an empty picture'}:")
    print(f"{'':22}{'CPU, % of one core':>20}{'peak RSS, MiB':>16}{'VmHWM, MiB':>13}{'anon., MiB':>13}"
          f"{'added CPU, median (min..max) of windows':>42}")
    for name in names:
        r = measured[name]
        print(f"{name:22}{r['cpuPercentOfOneCore']:>20.2f}{r['peakRssMiB']:>16.1f}{r['highWaterMarkMiB']:>13.1f}"
              f"{r['peakAnonymousMiB']:>13.1f}")
        if name in result["added"]:
            a = result["added"][name]
            low, high = a["cpuSpreadOfWindows"]
            print(f"{'  added':22}{a['cpuPercentOfOneCore']:>20.2f}{a['peakRssMiB']:>16.1f}"
                  f"{a['highWaterMarkMiB']:>13.1f}{a['peakAnonymousMiB']:>13.1f}{a['cpuMedianOfWindows']:>24.2f}"
                  f" ({low:.2f}..{high:.2f})")
    print("Added CPU outside the software renderer's threads, by thread:")
    base_threads = measured["without"]["threads"]
    for name in result["added"]:
        threads = measured[name]["threads"]
        parts = {t: share - base_threads.get(t, 0.0) for t, share in threads.items() if t != RENDERER_THREADS}
        shown = ", ".join(f"{t.strip()} {d:+.2f}" for t, d in sorted(parts.items(), key=lambda i: -i[1])
                          if abs(d) >= 0.05)
        print(f"  {name}: {result['added'][name]['cpuOutsideRenderer']:+.2f} % ({shown})")
    print("OBS's frames over the window (render lag: frames the renderer missed; encoding: frames the recording"
          " skipped" + ("" if result["recording"] else ", none recorded: PARLANTA_BENCH_RECORD=on") + "):")
    print(f"{'':22}{'rendered':>10}{'missed':>8}{'lag, %':>8}{'encoded':>9}{'skipped':>9}{'drop, %':>9}"
          f"{'render, ms':>12}{'local service, % of a core':>28}")
    for name in names:
        r = measured[name]
        f = r["frames"]
        service = r.get("localServiceCpuPercentOfOneCore")
        print(f"{name:22}{f['framesRendered']:>10}{f['framesMissedRenderLag']:>8}{f['renderLagPercent']:>8.2f}"
              f"{f['framesEncoded']:>9}{f['framesSkippedEncoding']:>9}{f['encodingDropPercent']:>9.2f}"
              f"{f['averageFrameRenderMs']:>12.2f}{'' if service is None else f'{service:.1f}':>28}")
    print(f"(goal: under 2 % of one core and under 40 MB added; figures in {os.path.join(out, 'bench-obs.json')})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
