#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The whole plug-in in a real OBS, as a streamer uses it: OBS with the
plug-in installed, a scene whose media source loops a test file, the plug-in
set to that source with Spanish and French targets and auto-connect on, the
key in the keyring, and the development service as its endpoint. Each case
looks at OBS through obs-websocket and at the service through its log and
its recording of the uplink.
  obs_session.py CASE MODULE.so SOURCE_DIR DEVSERVICE OUT_DIR"""
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # the source tree stays as checked out
import obs_harness as h  # noqa: E402

KEY = "pk_e2e_" + os.urandom(8).hex()
TONE_HZ = 1000
TARGETS = [{"code": "es", "dubbing": True, "captions": True}, {"code": "fr", "dubbing": False, "captions": True}]
CAPTION_SOURCES = ["Parlanta Captions — Spanish", "Parlanta Captions — French"]
DUB_SOURCE = "Parlanta Dub — Spanish"
# Caption languages stack upwards in the catalogue's order: French, then Spanish.
STACK_ORDER = ["fr", "es"]


class Run:
    def __init__(self, module, top, devservice, out):
        self.module, self.top, self.devservice, self.out = module, top, devservice, out
        self.failures = []
        self.service = self.obs = None

    def check(self, ok, what):
        print(("ok:   " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def start(self, media, scenario=None, record=None, settings=None, targets=TARGETS, env=None):
        self.service = h.DevService(self.devservice, KEY, self.out, scenario=scenario, record=record)
        plugin_settings = {"audioSource": h.MEDIA, "sourceLanguage": "en", "captionMode": "translated",
                           "autoConnect": True, "dockVisible": True, "targetLanguages": targets}
        plugin_settings.update(settings or {})
        h.store_key(KEY)
        self.obs = h.Obs(os.environ["HOME"], self.out, media=media,
                         plugin=(os.path.join(self.top, "tools", "install-module.sh"), self.module,
                                 os.path.join(self.top, "data")),
                         plugin_settings=plugin_settings, extra_modules=self.probes())
        self.obs.start(env={"PARLANTA_SERVER_URL": self.service.url, **(env or {})})
        return self.obs

    def probes(self):
        probe = os.environ.get("PARLANTA_TRANSCRIPT_PROBE")
        return [probe] if probe else []

    def quit_cleanly(self):
        """Quits OBS as a user would and checks the clean end: in time, status 0, the key nowhere."""
        status, taken = self.obs.quit()
        self.check(status == 0, f"OBS exits with status 0 (got {status})")
        self.check(taken <= h.OBS_QUIT_SECONDS, f"OBS quits within {h.OBS_QUIT_SECONDS} s ({taken:.1f} s)")
        log = open(self.obs.log_path, errors="replace").read()
        self.check("[parlanta-obs] Parlanta plugin shut down" in log, "the plug-in shut down in order")
        # OBS clears its scene collection before it tells plug-ins that it quits:
        # a source still held then is destroyed later, amid OBS's own teardown.
        self.check("Not all sources were cleared" not in log,
                   "OBS cleared every source as it quit: the plug-in held none of them")
        self.check(KEY not in log and KEY not in self.obs.log_text(), "the key is not in the OBS log")
        settings = open(os.path.join(os.environ["HOME"], ".config", "parlanta-obs", "config.json")).read()
        self.check(KEY not in settings and "apiKey" not in settings, "the key is not in config.json")

    def finish(self):
        if self.obs:
            self.obs.kill()
        if self.service:
            self.service.stop()
        if self.failures:
            for path in ("obs-stdout.log", "devservice.log"):
                full = os.path.join(self.out, path)
                if os.path.exists(full):
                    lines = [line for line in open(full, errors="replace") if "parlanta" in line.lower()]
                    print(f"--- {path} (parlanta lines, last 40) ---\n" + "".join(lines[-40:]))
            print(f"{len(self.failures)} check(s) failed; files in {self.out}")
            return 1
        print(f"passed; files in {self.out}")
        return 0


def case_uplink(run):
    """The service hears the configured session and, after "auth_ok", the media source's audio at 16 kHz."""
    tone = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 3)
    speech = h.make_speech(os.path.join(run.out, "sentence.wav"), SENTENCES[:1], pause=0.5, lead=0.0)
    media = os.path.join(run.out, "tone-then-speech.wav")
    subprocess.run(["sox", tone, speech, media], check=True)
    record = os.path.join(run.out, "uplink.wav")
    run.start(media, record=record)
    run.check(run.service.wait_for("targets [es,fr], captions translated", 20),
              '"auth" carries the targets es and fr and the caption mode')
    loop = float(subprocess.run(["soxi", "-D", media], capture_output=True, text=True, check=True).stdout)
    time.sleep(loop + 1.5)
    run.quit_cleanly()
    run.service.stop()
    rate, channels, samples = h.read_wav(record)
    run.check(rate == 16000 and channels == 1, f"uplink is 16 kHz mono ({rate} Hz, {channels} channel(s))")
    seconds = len(samples) / rate
    run.check(seconds >= loop, f"at least one loop of the file in the uplink ({seconds:.1f} s of {loop:.1f} s)")
    # 0.25 s blocks: the tone is a pure tone of the file's frequency at the file's level; speech is loud but not it.
    block = rate // 4
    blocks = [samples[i:i + block] for i in range(0, len(samples) - block, block)]
    shares = [h.tone_power(b, rate, TONE_HZ) for b in blocks]
    levels = [h.rms(b) for b in blocks]
    tone_blocks = [i for i, share in enumerate(shares) if share > 0.95]
    run.check(len(tone_blocks) >= 8, f"the {TONE_HZ} Hz tone of the file is in the uplink "
              f"({len(tone_blocks)} pure-tone blocks of 0.25 s)")
    run.check(tone_blocks and min(levels[i] for i in tone_blocks) > 5000,
              f"at the file's level (RMS {min((levels[i] for i in tone_blocks), default=0):.0f} at least)")
    speech_blocks = [i for i, share in enumerate(shares) if share < 0.2 and levels[i] > 500]
    run.check(len(speech_blocks) >= 4, f"and so is the speech that follows it ({len(speech_blocks)} speech blocks)")
    counts = json.load(open(record + ".json"))
    sizes = [int(size) for size in counts["frameSizes"]]
    run.check(sizes and max(sizes) <= 320, f"frames of at most 320 bytes ({sorted(sizes)})")

def write_scenario(run, scenario):
    path = os.path.join(run.out, "scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f, indent=1)
    return path


def spanish_clip_scenario(run, at):
    """One Spanish caption and its speech clip, both at the given second."""
    return write_scenario(run, {"events": [
        {"at": at, "type": "caption", "language": "es", "text": "Hola a todos", "clipId": 1, "duration": 2.0},
        {"at": at, "type": "speech", "language": "es", "clipId": 1, "text": "Hola a todos, buenas tardes"}]})


class LogClock:
    """Times at which lines first appear in a growing log file, on this process's clock."""

    def __init__(self, path):
        self.path, self.seen, self.lines = path, 0, []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()

    def _follow(self):
        while not self.stop.is_set():
            with open(self.path, errors="replace") as f:
                f.seek(self.seen)
                chunk = f.read()
            complete = chunk[:chunk.rfind("\n") + 1]
            self.seen += len(complete.encode())
            now = time.monotonic()
            self.lines += [(now, line) for line in complete.splitlines()]
            time.sleep(0.01)

    def when(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for at, line in list(self.lines):
                if text in line:
                    return at
            time.sleep(0.02)
        raise h.Failure(f"the service did not log {text!r} within {seconds} s")


def caption_box(path):
    image = h.Image(path)
    box, count = image.box_of(h.is_green)
    return image, box, count


def case_captions(run):
    """Each caption language's source sits at the bottom centre and shows its caption while due, then hides it."""
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    # On screen for the service's duration plus half a second, then 2 s more once nothing is queued.
    due = {"es": (2.0, 3.0, "Hola a todos"), "fr": (10.0, 3.0, "Bonjour à tous")}
    linger = 2.0
    events = [{"at": at, "type": "caption", "language": code, "text": text, "duration": length}
              for code, (at, length, text) in due.items()]
    scenario = write_scenario(run, {"events": events})
    # A pure green box makes the caption easy to find on the program output.
    run.start(media, scenario=scenario, settings={"captionBgColor": "#00ff00", "captionOpacity": 100},
              targets=[{"code": "es", "dubbing": False, "captions": True},
                       {"code": "fr", "dubbing": False, "captions": True}])
    clock = LogClock(run.service.log_path)
    t0 = clock.when("session 1: authenticated", 20)
    ws = run.obs.ws
    width, height = h.CANVAS

    def shot(label, at):
        delay = t0 + at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        path = ws.screenshot(os.path.join(run.out, f"program-{label}.ppm"))
        return caption_box(path)

    def shown_in(code):
        # The language's own source renders its text; the other language's source stays empty.
        path = ws.screenshot(os.path.join(run.out, f"source-{code}.ppm"), source=CAPTION_SOURCES[list(due).index(code)])
        return caption_box(path)[2] > 200

    for code, (at, length, _) in due.items():
        other = [c for c in due if c != code][0]
        count = shot(f"{code}-before", at - 1.0)[2]
        run.check(count == 0, f"no caption before the {code} one is due ({count} box pixels)")
        image, (left, top, right, bottom), count = shot(f"{code}-due", at + 1.0)
        if run.check(count > 500, f"the {code} caption shows on the program output when due ({count} box pixels)"):
            centre = (left + right) / 2
            run.check(abs(centre - width / 2) <= 4, f"the {code} caption is centred (box centre x {centre:.0f})")
            margin = height - 1 - bottom
            if code == STACK_ORDER[0]:
                run.check(0.02 * height <= margin <= 0.15 * height and top > height / 2,
                          f"the {code} caption sits at the bottom (box y {top}..{bottom}, {margin} px above the edge)")
            else:
                # Above the place of the language before it, whose box of two lines sits 60 px
                # of a 1080p picture up from the edge; the stack stays in the lower half.
                run.check(bottom < 0.9 * height and top > height / 2,
                          f"the {code} caption is stacked above the {STACK_ORDER[0]} one's place "
                          f"(box y {top}..{bottom})")
            text = image.box_of(h.is_white)[1]
            run.check(text > 100, f"the {code} caption has its text drawn in the box ({text} text pixels)")
        run.check(shown_in(code) and not shown_in(other), f"the {code} caption comes from its own source")
        shown_until = length + 0.5 + linger
        count = shot(f"{code}-late", at + shown_until - 0.7)[2]
        run.check(count > 500, f"the {code} caption is still shown {shown_until - 0.7:.1f} s after it came")
        count = shot(f"{code}-after", at + shown_until + 0.7)[2]
        run.check(count == 0, f"the {code} caption is hidden {shown_until + 0.7:.1f} s after it came ({count} box pixels)")
    items = {item["sourceName"]: item for item in ws.call("GetSceneItemList", {"sceneName": h.SCENE})["sceneItems"]}
    for name in CAPTION_SOURCES:
        run.check(name in items, f"{name!r} is in the scene")
    for code, (_, _, text) in due.items():
        run.check(f"CaptionManager: caption for '{code}': \"{text}\"" in run.obs.log_text(),
                  f"the plug-in received the {code} caption")
    clock.stop.set()
    run.quit_cleanly()


def case_dub(run):
    """The Spanish dubbed source stays silent until its clip has pre-buffered, then carries the speech."""
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    speech_at = 2.0
    scenario = spanish_clip_scenario(run, speech_at)
    # Without the original in the dubbed output, its level is the speech alone.
    run.start(media, scenario=scenario, settings={"muteOriginal": True},
              targets=[{"code": "es", "dubbing": True, "captions": True}])
    clock = LogClock(run.service.log_path)
    meters = h.MeterLog(run.obs, [DUB_SOURCE])
    inputs = run.obs.ws.call("GetInputList", {"inputKind": "parlanta_dubbed_source"})["inputs"]
    run.check([i["inputName"] for i in inputs] == [DUB_SOURCE], f"{DUB_SOURCE!r} exists ({inputs})")
    t0 = clock.when("session 1: authenticated", 20)
    # The session puts the dubbed source into the program scene, where it is heard.
    items = wait_for_items(run.obs.ws, h.SCENE, [DUB_SOURCE], 3)
    run.check(DUB_SOURCE in items, f"{DUB_SOURCE!r} is in the program scene ({list(items)})")
    time.sleep(max(0.0, t0 + speech_at + 6 - time.monotonic()))
    meters.close()
    levels = [(at - t0, peak) for at, peak in meters.levels[DUB_SOURCE]]
    # A session start resets the original's gain to full; a muted original then fades out in
    # 187.5 ms at the default ducking level, and nothing more of it may be heard.
    fade_bound = 0.4
    settled = 1.0
    loud = [at for at, peak in levels if peak > 0.02 and at > settled]
    opening = [at for at, peak in levels if at <= settled and peak > 0.002]
    before = [peak for at, peak in levels if settled < at < speech_at + 0.5]
    run.check(len(levels) > 50, f"the meter of {DUB_SOURCE!r} reports ({len(levels)} readings)")
    run.check(not opening or opening[-1] - levels[0][0] <= fade_bound,
              f"the muted original fades out within {fade_bound} s of the session start "
              f"({opening[-1] - levels[0][0] if opening else 0:.2f} s)")
    run.check(before and max(before) < 0.002, f"silent before the clip (peak {max(before, default=-1):.4f})")
    run.check(bool(loud), f"the meter rises while the clip plays (highest peak {max((p for _, p in levels), default=0):.3f})")
    if loud:
        # The clip starts once 0.8 s of it is buffered; the service sends it in real time, slightly ahead.
        run.check(loud[0] >= speech_at + 0.8 - 0.3,
                  f"not before pre-buffering ends (first speech {loud[0] - speech_at:.2f} s after the clip began arriving)")
        run.check(loud[-1] - loud[0] > 0.8, f"for the clip's length ({loud[-1] - loud[0]:.2f} s)")
    run.quit_cleanly()


def case_reconnect(run):
    """A dropped connection is opened again and the session goes on; OBS then quits cleanly in a session."""
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    scenario = write_scenario(run, {"events": [
        {"at": 0.5, "type": "caption", "language": "es", "text": "Antes del corte", "duration": 1.0},
        {"at": 2.0, "fault": "drop"}]})
    run.start(media, scenario=scenario)
    clock = LogClock(run.service.log_path)
    first = clock.when("session 1: authenticated", 20)
    second = clock.when("session 2: authenticated", 30)
    run.check(True, f"a second session is authenticated {second - first - 2.0:.1f} s after the drop")
    ended = clock.when("session 2: disconnected", 10)
    match = [line for _, line in clock.lines if "session 2:" in line and "s of uplink audio" in line]
    run.check(bool(match) and float(match[0].split(": ")[-1].split(" s")[0]) > 1.0,
              f"the reconnected session carries audio ({match[0].split(': ', 2)[-1] if match else 'none'})")
    run.check(run.obs.log_text().count("CaptionManager: caption for 'es': \"Antes del corte\"") >= 2,
              "the reconnected session's captions reach the plug-in")
    clock.when("session 3: authenticated", 30)
    del ended
    time.sleep(0.5)
    clock.stop.set()
    run.quit_cleanly()


def case_session_ended(run):
    """"session_ended" stops the session: the plug-in disconnects and does not open another."""
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    scenario = write_scenario(run, {"events": [
        {"at": 1.0, "type": "session_ended", "usage": {"captionMinutes": 0.1, "dubbedMinutes": 0.0}}]})
    run.start(media, scenario=scenario)
    clock = LogClock(run.service.log_path)
    clock.when("session 1: disconnected", 20)
    try:
        run.obs.wait_for_log("[parlanta-obs] Parlanta: WS state → 0", 5)
        run.check(True, "the plug-in's session is disconnected")
    except h.Failure as failure:
        run.check(False, str(failure))
    time.sleep(5)
    run.check(not any("session 2:" in line for _, line in clock.lines), "no new session is opened within 5 s")
    clock.stop.set()
    run.quit_cleanly()


SECOND_SCENE = "Second scene"


def scene_items(ws, scene):
    return {item["sourceName"]: item for item in ws.call("GetSceneItemList", {"sceneName": scene})["sceneItems"]}


def wait_for_items(ws, scene, names, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        items = scene_items(ws, scene)
        if all(name in items for name in names):
            return items
        time.sleep(0.1)
    return scene_items(ws, scene)


def case_scenes(run):
    """Captions and dubbed speech follow the streamer into another program scene; an item taken out stays out."""
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    speech_at = 4.0
    scenario = spanish_clip_scenario(run, speech_at)
    caption = CAPTION_SOURCES[0]
    run.start(media, scenario=scenario,
              settings={"captionBgColor": "#00ff00", "captionOpacity": 100, "muteOriginal": True},
              targets=[{"code": "es", "dubbing": True, "captions": True}])
    clock = LogClock(run.service.log_path)
    ws = run.obs.ws
    ws.call("CreateScene", {"sceneName": SECOND_SCENE})
    t0 = clock.when("session 1: authenticated", 20)
    items = wait_for_items(ws, h.SCENE, [caption, DUB_SOURCE], 3)
    run.check(caption in items and DUB_SOURCE in items, f"the session's scene holds the caption and the dub ({list(items)})")
    run.check(not scene_items(ws, SECOND_SCENE), "the second scene holds nothing before it goes on the program")

    ws.call("SetCurrentProgramScene", {"sceneName": SECOND_SCENE})
    items = wait_for_items(ws, SECOND_SCENE, [caption, DUB_SOURCE], 3)
    run.check(caption in items and DUB_SOURCE in items,
              f"on the program, the second scene gets the caption and the dub ({list(items)})")
    meters = h.MeterLog(run.obs, [DUB_SOURCE])
    time.sleep(max(0.0, t0 + speech_at + 1.5 - time.monotonic()))
    path = ws.screenshot(os.path.join(run.out, "program-second-scene.ppm"), source=SECOND_SCENE)
    image, (left, top, right, bottom), count = caption_box(path)
    run.check(count > 500, f"the caption is drawn on the second scene ({count} box pixels)")
    if count > 500:
        run.check(abs((left + right) / 2 - h.CANVAS[0] / 2) <= 4 and top > h.CANVAS[1] / 2,
                  f"at the bottom centre (box {left}..{right}, {top}..{bottom})")
    time.sleep(max(0.0, t0 + speech_at + 4.0 - time.monotonic()))
    meters.close()
    loud = [peak for at, peak in meters.levels[DUB_SOURCE] if peak > 0.02]
    run.check(bool(loud), f"the dub carries the speech while the second scene is on the program "
              f"(highest peak {max((p for _, p in meters.levels[DUB_SOURCE]), default=0):.3f})")
    program = ws.call("GetCurrentProgramScene")
    run.check(program.get("currentProgramSceneName", program.get("sceneName")) == SECOND_SCENE,
              "the second scene is the program")

    # The streamer takes the caption out of the second scene: it stays out when the scene comes back.
    ws.call("RemoveSceneItem", {"sceneName": SECOND_SCENE, "sceneItemId": items[caption]["sceneItemId"]})
    moved = {"positionX": 200.0, "positionY": 150.0}
    dub_id = items[DUB_SOURCE]["sceneItemId"]
    first = scene_items(ws, h.SCENE)
    ws.call("SetSceneItemTransform", {"sceneName": h.SCENE, "sceneItemId": first[caption]["sceneItemId"],
                                      "sceneItemTransform": moved})
    ws.call("SetCurrentProgramScene", {"sceneName": h.SCENE})
    time.sleep(0.5)
    ws.call("SetCurrentProgramScene", {"sceneName": SECOND_SCENE})
    time.sleep(1.0)
    items = scene_items(ws, SECOND_SCENE)
    run.check(caption not in items, f"the caption the streamer took out stays out ({list(items)})")
    run.check(DUB_SOURCE in items and items[DUB_SOURCE]["sceneItemId"] == dub_id, "the dub's item is left as it was")
    transform = ws.call("GetSceneItemTransform", {"sceneName": h.SCENE,
                                                  "sceneItemId": first[caption]["sceneItemId"]})["sceneItemTransform"]
    run.check((transform["positionX"], transform["positionY"]) == (200.0, 150.0),
              f"the caption the streamer moved in the first scene stays where he put it "
              f"({transform['positionX']}, {transform['positionY']})")
    clock.stop.set()
    run.quit_cleanly()


def case_text_source(run):
    """A caption language written into the streamer's own text source: its text setting shows the caption, then clears."""
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    due, length, text = 3.0, 2.0, "Hola a todos"
    scenario = write_scenario(run, {"events": [
        {"at": due, "type": "caption", "language": "es", "text": text, "duration": length}]})
    own = "Stream text"
    run.start(media, scenario=scenario, settings={"captionTextSources": {"es": own}},
              targets=[{"code": "es", "dubbing": False, "captions": True}])
    clock = LogClock(run.service.log_path)
    ws = run.obs.ws
    ws.call("CreateInput", {"sceneName": h.SCENE, "inputName": own, "inputKind": "text_ft2_source_v2",
                            "inputSettings": {"text": "Placeholder", "font": {"face": "DejaVu Sans", "size": 64}}})
    t0 = clock.when("session 1: authenticated", 20)

    def text_at(at):
        time.sleep(max(0.0, t0 + at - time.monotonic()))
        return ws.call("GetInputSettings", {"inputName": own})["inputSettings"].get("text", "")

    # Made after the plug-in started, it keeps the streamer's text until the first caption.
    before = text_at(due - 1.0)
    run.check(before == "Placeholder", f"the text source is left alone before the caption is due ({before!r})")
    shown = text_at(due + 1.0)
    run.check(shown == text, f"the caption is written into the text source when due ({shown!r})")
    path = ws.screenshot(os.path.join(run.out, "program-text-source.ppm"))
    white = h.Image(path).box_of(h.is_white)[1]
    run.check(white > 200, f"the text source draws it on the program ({white} white pixels)")
    items = scene_items(ws, h.SCENE)
    run.check(CAPTION_SOURCES[0] not in items, f"the plug-in's own caption source is not placed ({list(items)})")
    # On screen for the duration plus half a second, then 2 s more once nothing is queued.
    late = text_at(due + length + 0.5 + 2.0 + 0.7)
    run.check(late == "", f"the text source is cleared on the caption's schedule ({late!r})")
    clock.stop.set()
    run.quit_cleanly()


SENTENCES = ["the weather is nice today", "i like to read books in the evening", "we will meet again next week"]


def case_live(run):
    """English speech from the media source comes back as Spanish captions on the render and Spanish speech."""
    media = h.make_speech(os.path.join(run.out, "speech.wav"), SENTENCES, pause=1.5, lead=2.0)
    transcripts = os.path.join(run.out, "dock-transcript.txt")
    run.start(media, settings={"captionBgColor": "#00ff00", "captionOpacity": 100},
              targets=[{"code": "es", "dubbing": True, "captions": True}],
              env={"PARLANTA_TRANSCRIPT_PROBE_OUT": transcripts})
    clock = LogClock(run.service.log_path)
    clock.when("session 1: authenticated", 30)
    run.check(DUB_SOURCE in wait_for_items(run.obs.ws, h.SCENE, [DUB_SOURCE], 3),
              f"{DUB_SOURCE!r} is in the program scene")
    meter = h.MeterLog(run.obs, [DUB_SOURCE])
    seconds = float(subprocess.run(["soxi", "-D", media], capture_output=True, text=True, check=True).stdout)
    shown, shots, deadline = 0, 0, time.monotonic() + seconds + 6
    while time.monotonic() < deadline:
        path = run.obs.ws.screenshot(os.path.join(run.out, "program-live.ppm"))
        shots += 1
        if caption_box(path)[2] > 500:
            shown += 1
            if shown == 1:
                os.replace(path, os.path.join(run.out, "program-live-caption.ppm"))
        time.sleep(0.25)
    meter.close()
    clock.stop.set()
    log = run.obs.log_text()
    spanish = [line.split("caption for 'es': ", 1)[1].strip().strip('"') for line in log.splitlines()
               if "CaptionManager: caption for 'es': " in line]
    print("Spanish captions:", spanish)
    run.check(len(set(spanish)) >= len(SENTENCES), f"a Spanish caption for each of the {len(SENTENCES)} sentences "
              f"({len(set(spanish))} different ones)")
    english = " ".join(SENTENCES).split()
    run.check(spanish and all(set(text.lower().split()) - set(english) for text in spanish),
              "the captions are in Spanish, not the English that was said")
    run.check(shown > 0, f"a caption shows on the program output ({shown} of {shots} screenshots)")
    run.check(shown < shots, "and is hidden between sentences")
    if run.probes():
        shown_texts = open(transcripts).read().splitlines() if os.path.exists(transcripts) else []
        # Recognition may mishear a word or two; most of each sentence must be there.
        for sentence in SENTENCES:
            words = sentence.split()
            best = max((sum(w in line.lower().split() for w in words) / len(words) for line in shown_texts), default=0)
            run.check(best >= 0.6, f"the dock shows the English transcript of {sentence!r} ({best:.0%} of its words)")
    loud = [at for at, peak in meter.levels[DUB_SOURCE] if peak > 0.02]
    run.check(bool(loud), f"the meter of {DUB_SOURCE!r} rises while Spanish speech plays "
              f"(highest peak {max((p for _, p in meter.levels[DUB_SOURCE]), default=0):.3f})")
    run.quit_cleanly()


CASES = {"uplink": case_uplink, "captions": case_captions, "dub": case_dub, "reconnect": case_reconnect,
         "session_ended": case_session_ended, "live": case_live, "scenes": case_scenes,
         "text_source": case_text_source}


def main():
    case, module, top, devservice, out = (os.path.abspath(a) if i else a for i, a in enumerate(sys.argv[1:6]))
    os.makedirs(out, exist_ok=True)
    run = Run(module, top, devservice, out)
    try:
        CASES[case](run)
    except h.Failure as failure:
        run.check(False, str(failure))
    return run.finish()


if __name__ == "__main__":
    sys.exit(main())
