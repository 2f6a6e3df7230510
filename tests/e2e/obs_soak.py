#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A soak of the whole plug-in in a real OBS, as a long stream on a flaky
network would give it: four languages captioned and dubbed, a caption and a
speech clip per language every 4 s from a scripted service on 127.0.0.1
(this process), and every minute the faults a real network and service
produce: a drop in the middle of a clip (the socket is aborted; the plug-in
reconnects by itself), a superseding "tts_start", a lost "tts_end", a 12 s
chunk and a clip without a clip id.

It measures and prints:
- clips heard on their dubbed source (its level meter above what the original
  alone ever reaches, within the clip's window) of clips sent, and of the
  clips that came first in their language after a fault;
- the caption delay early and late in the run: from sending a caption to the
  caption source holding its text (read from the source's settings);
- OBS's resident memory slope after the first two minutes (least squares);
- a clean exit: SIGINT, status 0, within the harness's limit.
The last line says PASS or FAIL. Runs of 10 minutes or more are judged on all
four goals; shorter ones on the clips and the exit only, the other figures
being printed (two minutes of memory samples are mostly start-up noise).
  obs_soak.py MINUTES MODULE.so SOURCE_DIR OUT_DIR"""
import array
import asyncio
import json
import math
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # the source tree stays as checked out
import obs_harness as h  # noqa: E402
import websockets  # noqa: E402

KEY = "pk_soak_" + os.urandom(8).hex()
# Each language's speech is a tone of its own, so a recording tells them apart.
LANGUAGES = {"es": ("Spanish", 440), "fr": ("French", 554), "de": ("German", 659), "it": ("Italian", 784)}
ORIGINAL_HZ = 1000
# The original is quiet and the speech loud: between clips a dubbed source
# carries the original at full level, so only speech lifts its meter above
# the threshold.
ORIGINAL_DB = -26  # peak about 0.05
SPEECH_PEAK = 0.5
HEARD_PEAK = 0.2
HEARD_READINGS = 2  # obs-websocket reports levels every 50 ms

SLOT_SECONDS = 4.0
CLIP_SECONDS = 2.0
FRAME_SECONDS = 0.1
SEND_AHEAD_FRAMES = 2  # the service sends speech a little ahead of real time
TTS_RATE = 24000
LONG_SECONDS = 12.0
DROP_AFTER_SECONDS = 0.5
SUPERSEDED_AFTER_SECONDS = 1.0
CAPTION_DURATION = 2.0
# A clip plays once 0.8 s of it is queued (or its end mark is there).
PRE_BUFFER = 0.8
WINDOW_SLACK = 1.2
# Faults in every minute: (second, kind, language index offset).
FAULTS = [(10, "supersede", 0), (20, "lost_end", 1), (30, "drop", 2), (40, "clip0", 3), (44, "long", 0)]
WARM_UP_SECONDS = 120
MEMORY_PERIOD = 5.0
CAPTION_PROBE_SECONDS = 5.0
CAPTION_POLL_SECONDS = 0.005
SETTLE_SECONDS = 4.0
START_SKIP_SECONDS = 10.0  # the first captions of a session are not the steady delay
FULL_GOALS_MINUTES = 10
SLOPE_GOAL = 0.5  # MB (10^6 bytes) per minute
DELAY_DRIFT_GOAL = 0.050  # seconds


def caption_source(code):
    return f"Parlanta Captions — {LANGUAGES[code][0]}"


def dub_source(code):
    return f"Parlanta Dub — {LANGUAGES[code][0]}"


def tone_pcm(frequency, seconds):
    """16-bit mono PCM at the service's rate, faded in and out over 5 ms so no click reaches the meter early."""
    count, fade = int(seconds * TTS_RATE), int(0.005 * TTS_RATE)
    samples = array.array("h", bytes(2 * count))
    for i in range(count):
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        samples[i] = int(32767 * SPEECH_PEAK * envelope * math.sin(2 * math.pi * frequency * i / TTS_RATE))
    return samples.tobytes()


def frame(code, pcm):
    """One downlink segment: tag length, language tag, PCM."""
    return bytes([len(code)]) + code.encode() + pcm


class Plan:
    """What the service sends in each language's slots: the kind of each slot, from the run's start."""

    def __init__(self, seconds):
        self.slots = []
        codes = list(LANGUAGES)
        faults = {}
        for minute in range(int(seconds // 60) + 1):
            for second, kind, offset in FAULTS:
                code_index = (minute + offset) % len(codes)
                at = 60 * minute + second
                # The language's first slot at or after that second.
                k = math.ceil((at - code_index) / SLOT_SECONDS)
                faults[(code_index, k)] = kind
        skip = set()
        for k in range(int(seconds // SLOT_SECONDS) + 1):
            for i, code in enumerate(codes):
                at = k * SLOT_SECONDS + i
                if at + CLIP_SECONDS > seconds or (i, k) in skip:
                    continue
                kind = faults.get((i, k), "normal")
                if kind == "long":
                    # The long clip takes the slots its audio needs.
                    skip.update((i, k + j) for j in range(1, math.ceil(LONG_SECONDS / SLOT_SECONDS)))
                self.slots.append((at, code, kind))
        self.slots.sort()


class Service:
    """The service side of the session, on an event loop of its own thread."""

    def __init__(self, seconds, probes):
        self.seconds, self.probes = seconds, probes
        self.plan = Plan(seconds)
        self.pcm = {code: {length: tone_pcm(freq, length)
                           for length in (CLIP_SECONDS, SUPERSEDED_AFTER_SECONDS, DROP_AFTER_SECONDS, LONG_SECONDS)}
                    for code, (_, freq) in LANGUAGES.items()}
        self.clips, self.captions, self.faults, self.sessions = [], [], [], []
        self.connection = None
        self.authenticated = threading.Event()
        # Set once the meters and probes look, so the first clip is measured too.
        self.go = threading.Event()
        self.started = None
        self.finished = threading.Event()
        self.next_clip_id = 1
        self.port = None
        self.error = None
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(10) or self.port is None:
            raise h.Failure(f"the soak service did not start: {self.error}")

    def url(self):
        return f"ws://127.0.0.1:{self.port}/ws/audio-pipeline"

    def _run(self):
        try:
            asyncio.run(self._main())
        except Exception as error:  # reported by the run
            self.error = repr(error)
            self.ready.set()
            self.finished.set()

    async def _main(self):
        async with websockets.serve(self._session, "127.0.0.1", 0, max_size=None) as server:
            self.port = server.sockets[0].getsockname()[1]
            self.ready.set()
            while not (self.go.is_set() and self.authenticated.is_set()):
                await asyncio.sleep(0.05)
            await self._play()
            self.finished.set()
            # The session stays open until OBS quits.
            await asyncio.Future()

    async def _session(self, connection):
        try:
            auth = json.loads(await connection.recv())
            if auth.get("type") != "auth" or auth.get("apiKey") != KEY:
                await connection.send(json.dumps({"type": "auth_error", "error": "Invalid API key"}))
                return
            codes = sorted(t["code"] for t in auth.get("targetLanguages", []) if t.get("dubbing"))
            await connection.send(json.dumps({"type": "auth_ok", "maxTargetLanguages": 8}))
            self.sessions.append({"at": time.monotonic(), "dubbing": codes})
            self.connection = connection
            self.authenticated.set()
            async for _ in connection:  # the uplink audio, read and dropped
                pass
        except websockets.ConnectionClosed:
            pass
        finally:
            if self.connection is connection:
                self.connection = None

    def _clip(self, code, kind, clip_id, at):
        clip = {"language": code, "clipId": clip_id, "kind": kind, "slot": at, "start": time.monotonic(),
                "sentSeconds": 0.0, "lastAudio": None, "complete": False, "cut": False}
        self.clips.append(clip)
        return clip

    async def _send_clip(self, connection, clip, pcm, with_id=True, end=True):
        code = clip["language"]
        start = {"type": "tts_start", "language": code, "sampleRate": TTS_RATE}
        if with_id:
            start["clipId"] = clip["clipId"]
        await connection.send(json.dumps(start))
        step = 2 * int(FRAME_SECONDS * TTS_RATE)
        began = time.monotonic()
        for n, offset in enumerate(range(0, len(pcm), step)):
            due = began + (n - SEND_AHEAD_FRAMES) * FRAME_SECONDS
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            await connection.send(frame(code, pcm[offset:offset + step]))
            clip["sentSeconds"] += len(pcm[offset:offset + step]) / 2 / TTS_RATE
            clip["lastAudio"] = time.monotonic()
        if end:
            await connection.send(json.dumps({"type": "tts_end", "language": code}))
        clip["complete"] = True

    async def _slot(self, at, code, kind):
        connection = self.connection
        clip_id = 0 if kind == "clip0" else self._take_id()
        token = f"{code}-{len(self.captions):05d}"
        caption = {"type": "caption", "language": code, "text": f"{token} soak caption", "duration": CAPTION_DURATION}
        if kind != "clip0":
            caption["clipId"] = clip_id
        record = {"language": code, "token": token, "sent": time.monotonic(), "slot": at, "kind": kind}
        try:
            if connection is None:
                raise websockets.ConnectionClosedOK(None, None)
            await connection.send(json.dumps(caption))
        except websockets.ConnectionClosed:
            # The slot fell while the plug-in was reconnecting: nothing of it was sent.
            self.clips.append({"language": code, "kind": kind, "slot": at, "skipped": True})
            return
        self.captions.append(record)
        self.probes[code].put(record)
        pcm = self.pcm[code]
        clip = self._clip(code, kind, clip_id, at)
        try:
            if kind in ("normal", "clip0"):
                await self._send_clip(connection, clip, pcm[CLIP_SECONDS], with_id=kind != "clip0")
                if kind == "clip0":
                    self.faults.append({"at": time.monotonic(), "kind": kind, "language": code})
            elif kind == "lost_end":
                await self._send_clip(connection, clip, pcm[CLIP_SECONDS], end=False)
                self.faults.append({"at": time.monotonic(), "kind": kind, "language": code})
            elif kind == "long":
                # The whole clip in one binary frame, longer than the output's queue holds.
                await connection.send(json.dumps({"type": "tts_start", "language": code, "clipId": clip_id,
                                                  "sampleRate": TTS_RATE}))
                await connection.send(frame(code, pcm[LONG_SECONDS]))
                clip["sentSeconds"], clip["lastAudio"] = LONG_SECONDS, time.monotonic()
                await connection.send(json.dumps({"type": "tts_end", "language": code}))
                clip["complete"] = True
                self.faults.append({"at": time.monotonic(), "kind": kind, "language": code})
            elif kind == "supersede":
                await self._send_clip(connection, clip, pcm[SUPERSEDED_AFTER_SECONDS], end=False)
                clip["complete"], clip["cut"] = False, True
                self.faults.append({"at": time.monotonic(), "kind": kind, "language": code})
                after = self._clip(code, "superseding", self._take_id(), at)
                await self._send_clip(connection, after, pcm[CLIP_SECONDS])
            elif kind == "drop":
                await self._send_clip(connection, clip, pcm[DROP_AFTER_SECONDS], end=False)
                clip["complete"], clip["cut"] = False, True
                self.faults.append({"at": time.monotonic(), "kind": kind, "language": code})
                # No closing handshake: the connection is simply gone, as on a network fault.
                connection.transport.abort()
        except websockets.ConnectionClosed:
            for cut in (c for c in self.clips if c.get("language") == code and c.get("start", 0) >= clip["start"]):
                if not cut["complete"]:
                    cut["cut"] = True

    def _take_id(self):
        clip_id = self.next_clip_id
        self.next_clip_id += 1
        return clip_id

    async def _play(self):
        self.started = time.monotonic()
        tasks = []
        for at, code, kind in self.plan.slots:
            await asyncio.sleep(max(0.0, self.started + at - time.monotonic()))
            tasks.append(asyncio.ensure_future(self._slot(at, code, kind)))
        for result in await asyncio.gather(*tasks, return_exceptions=True):
            if isinstance(result, Exception):
                raise result
        await asyncio.sleep(max(0.0, self.started + self.seconds - time.monotonic()))


class CaptionProbes:
    """One thread per language that reads the caption source's text until a sent caption is in it."""

    def __init__(self, obs, queues):
        self.client = obs._connect_websocket()
        self.lock = threading.Lock()
        self.queues = queues
        self.threads = [threading.Thread(target=self._probe, args=(code,), daemon=True) for code in LANGUAGES]
        for thread in self.threads:
            thread.start()

    def _text(self, code):
        with self.lock:
            settings = self.client.call("GetInputSettings", {"inputName": caption_source(code)})
        return settings.get("inputSettings", {}).get("text", "")

    def _probe(self, code):
        while True:
            record = self.queues[code].get()
            if record is None:
                return
            deadline = record["sent"] + CAPTION_PROBE_SECONDS
            try:
                while time.monotonic() < deadline:
                    if record["token"] in self._text(code):
                        record["shown"] = time.monotonic()
                        break
                    time.sleep(CAPTION_POLL_SECONDS)
            except h.Failure as failure:
                record["error"] = str(failure)

    def close(self):
        for q in self.queues.values():
            q.put(None)
        for thread in self.threads:
            thread.join(CAPTION_PROBE_SECONDS + 5)
        self.client.close()


class Memory:
    """OBS's resident memory, sampled every few seconds."""

    def __init__(self, pid):
        self.pid, self.samples = pid, []
        self.cpu = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        ticks = os.sysconf("SC_CLK_TCK")
        while not self.stop.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
                with open(f"/proc/{self.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                self.samples.append((time.monotonic(), rss * 1024 / 1e6))  # the status file counts KiB
                self.cpu.append((time.monotonic(), (int(fields[11]) + int(fields[12])) / ticks))
            except (OSError, StopIteration):
                return
            self.stop.wait(MEMORY_PERIOD)

    def close(self):
        self.stop.set()
        self.thread.join()


def slope_per_minute(samples):
    if len(samples) < 3:
        return None
    t0 = samples[0][0]
    xs = [(t - t0) / 60.0 for t, _ in samples]
    ys = [v for _, v in samples]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else None


def clip_window(clip):
    """Where the clip's speech must be heard: from its start until its audio has played, with slack."""
    if clip["kind"] == "long":
        # The output keeps 10 s of it and plays at once: its end mark came with it.
        return clip["start"], clip["start"] + 10.0 + WINDOW_SLACK
    return clip["start"], (clip["lastAudio"] or clip["start"]) + PRE_BUFFER + clip["sentSeconds"] + WINDOW_SLACK


def heard(levels, clip):
    begin, end = clip_window(clip)
    loud = [peak for at, peak in levels if begin <= at <= end and peak >= HEARD_PEAK]
    return len(loud) >= HEARD_READINGS


def onset(levels, clip):
    begin, end = clip_window(clip)
    return next((at - begin for at, peak in levels if begin <= at <= end and peak >= HEARD_PEAK), None)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else None


def delay_figures(records):
    delays = [r["shown"] - r["sent"] for r in records if "shown" in r]
    if not delays:
        return None
    return {"count": len(delays), "median": statistics.median(delays), "p90": percentile(delays, 0.9),
            "max": max(delays)}


def ms(seconds):
    return "n/a" if seconds is None else f"{1000 * seconds:.0f} ms"


class Soak:
    def __init__(self, minutes, module, top, out):
        self.minutes, self.module, self.top, self.out = minutes, module, top, out
        self.seconds = 60.0 * minutes
        self.full_goals = minutes >= FULL_GOALS_MINUTES
        self.failures, self.notes = [], []
        self.service = self.obs = None

    def goal(self, ok, what, gated=True):
        mark = ("ok:   " if ok else "FAIL: ") if gated else "info: "
        print(mark + what + ("" if gated else " (not gated in a run under "
                             f"{FULL_GOALS_MINUTES} min)"), flush=True)
        if gated and not ok:
            self.failures.append(what)
        return ok

    def run(self):
        media = os.path.join(self.out, "original.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", media, "synth", "30", "sine",
                        str(ORIGINAL_HZ), "gain", str(ORIGINAL_DB)], check=True)
        probes = {code: queue.Queue() for code in LANGUAGES}
        self.service = Service(self.seconds, probes)
        h.store_key(KEY)
        targets = [{"code": code, "dubbing": True, "captions": True} for code in LANGUAGES]
        settings = {"audioSource": h.MEDIA, "sourceLanguage": "en", "captionMode": "translated", "autoConnect": True,
                    "dockVisible": True, "targetLanguages": targets}
        self.obs = h.Obs(os.environ["HOME"], self.out, media=media, preview=False,
                         plugin=(os.path.join(self.top, "tools", "install-module.sh"), self.module,
                                 os.path.join(self.top, "data")),
                         plugin_settings=settings)
        self.obs.start(env={"PARLANTA_SERVER_URL": self.service.url()})
        load_before = os.getloadavg()
        self._put_dub_sources_in_scene()
        meters = h.MeterLog(self.obs, [dub_source(code) for code in LANGUAGES])
        captions = CaptionProbes(self.obs, probes)
        memory = Memory(self.obs.process.pid)
        print(f"soak: {self.minutes:g} min, languages {', '.join(LANGUAGES)}, {len(self.service.plan.slots)} slots "
              f"planned; load average {load_before[0]:.1f} on {os.cpu_count()} cores; files in {self.out}",
              flush=True)
        self.service.go.set()
        if not self.service.authenticated.wait(60):
            raise h.Failure("OBS did not open a session with the soak service within 60 s")
        self._wait_for_plan()
        time.sleep(SETTLE_SECONDS)
        load_after = os.getloadavg()
        memory.close()
        meters.close()
        captions.close()
        status, taken = self.obs.quit()
        self._report(meters, memory, status, taken, load_before, load_after)

    def _put_dub_sources_in_scene(self):
        deadline = time.monotonic() + 30
        wanted = {dub_source(code) for code in LANGUAGES}
        while True:
            try:
                inputs = self.obs.ws.call("GetInputList", {"inputKind": "parlanta_dubbed_source"})["inputs"]
            except h.Failure as failure:  # OBS may still be loading
                inputs = [str(failure)]
            if wanted <= {i["inputName"] for i in inputs if isinstance(i, dict)}:
                break
            if time.monotonic() > deadline:
                raise h.Failure(f"the dubbed sources did not appear ({inputs})")
            time.sleep(0.3)
        # As a user does, to hear them in the program.
        for name in sorted(wanted):
            self.obs.ws.call("CreateSceneItem", {"sceneName": h.SCENE, "sourceName": name})

    def _wait_for_plan(self):
        last_print = time.monotonic()
        while not self.service.finished.wait(1.0):
            if self.obs.process.poll() is not None:
                raise h.Failure(f"OBS exited ({self.obs.process.returncode}) during the soak")
            if time.monotonic() - last_print >= 60:
                last_print = time.monotonic()
                elapsed = last_print - self.service.started
                print(f"soak: {elapsed / 60:.0f} min, {len(self.service.sessions)} session(s), "
                      f"{len([c for c in self.service.clips if not c.get('skipped')])} clips sent", flush=True)
        if self.service.error:
            raise h.Failure(f"the soak service failed: {self.service.error}")

    def _report(self, meters, memory, status, taken, load_before, load_after):
        service = self.service
        sent = [c for c in service.clips if not c.get("skipped")]
        for clip in sent:
            clip["heard"] = heard(meters.levels[dub_source(clip["language"])], clip)
        complete = [c for c in sent if c["complete"]]
        cut = [c for c in sent if c["cut"]]
        skipped = [c for c in service.clips if c.get("skipped")]
        after_fault = self._first_after_faults(complete)
        unheard = [c for c in complete if not c["heard"]]
        print(f"sessions: {len(service.sessions)} (one per drop plus the first); reconnected "
              + ", ".join(f"{s:.2f} s" for s in self._reconnect_delays()) + " after a drop")
        print(f"clips heard: {sum(c['heard'] for c in sent)}/{len(sent)} sent "
              f"(complete {len(complete) - len(unheard)}/{len(complete)}, cut by a fault "
              f"{sum(c['heard'] for c in cut)}/{len(cut)}); {len(skipped)} slot(s) fell while disconnected")
        by_kind = {}
        for clip in complete:
            by_kind.setdefault(clip["kind"], [0, 0])
            by_kind[clip["kind"]][0] += clip["heard"]
            by_kind[clip["kind"]][1] += 1
        print("  by kind: " + ", ".join(f"{kind} {n}/{total}" for kind, (n, total) in sorted(by_kind.items())))
        # A clip that is heard but later than its pre-buffer explains shows a queue that does not drain.
        onsets = [onset(meters.levels[dub_source(c["language"])], c) for c in complete if c["kind"] == "normal" and c["heard"]]
        onsets = [o for o in onsets if o is not None]
        if onsets:
            print(f"  heard after its start (normal clips): median {ms(statistics.median(onsets))}, "
                  f"90th percentile {ms(percentile(onsets, 0.9))}, max {ms(max(onsets))}")
        for clip in unheard:
            level = max((p for at, p in meters.levels[dub_source(clip["language"])]
                         if clip_window(clip)[0] <= at <= clip_window(clip)[1]), default=None)
            print(f"  unheard: {clip['language']} clip {clip['clipId']} ({clip['kind']}) at "
                  f"{clip['start'] - service.started:.1f} s, highest peak in its window {level}")
        self.goal(not unheard and bool(complete), f"every complete clip is heard on its dubbed source "
                  f"({len(complete) - len(unheard)}/{len(complete)})")
        self.goal(all(c["heard"] for c in after_fault) and bool(after_fault),
                  f"every clip after a fault is heard ({sum(c['heard'] for c in after_fault)}/{len(after_fault)} "
                  f"first clips of a language after {len(service.faults)} faults)")

        quarter = max(self.seconds / 4, 30.0)
        shown = [r for r in service.captions if "shown" in r]
        early = delay_figures([r for r in service.captions
                               if START_SKIP_SECONDS <= r["sent"] - service.started < quarter])
        late = delay_figures([r for r in service.captions if r["sent"] - service.started >= self.seconds - quarter])
        print(f"captions shown: {len(shown)}/{len(service.captions)} sent")
        for label, figures in (("early", early), ("late", late)):
            if figures:
                print(f"caption delay {label} ({figures['count']} captions): median {ms(figures['median'])}, "
                      f"90th percentile {ms(figures['p90'])}, max {ms(figures['max'])}")
        drift = late["median"] - early["median"] if early and late else None
        self.goal(drift is not None and drift <= DELAY_DRIFT_GOAL,
                  f"late caption delay within {ms(DELAY_DRIFT_GOAL)} of early (median {ms(drift)} later)",
                  gated=self.full_goals)

        warm = [s for s in memory.samples if s[0] - service.started >= min(WARM_UP_SECONDS, self.seconds / 2)]
        slope = slope_per_minute(warm)
        rss = [v for _, v in memory.samples]
        if rss:
            print(f"OBS resident memory: {rss[0]:.1f} MB at start, {rss[-1]:.1f} MB at the end, peak {max(rss):.1f} MB; "
                  f"{len(warm)} samples after warm-up")
        if len(memory.cpu) >= 2:
            (t0, c0), (t1, c1) = memory.cpu[0], memory.cpu[-1]
            print(f"OBS processor time: {100 * (c1 - c0) / (t1 - t0):.0f} % of one core; load average "
                  f"{load_before[0]:.1f} before, {load_after[0]:.1f} after, on {os.cpu_count()} cores")
        self.goal(slope is not None and slope < SLOPE_GOAL,
                  f"memory slope under {SLOPE_GOAL} MB/min ({'n/a' if slope is None else f'{slope:+.3f}'} MB/min)",
                  gated=self.full_goals)

        log = open(self.obs.log_path, errors="replace").read()
        self.goal(status == 0 and taken <= h.OBS_QUIT_SECONDS and "[parlanta-obs] Parlanta plugin shut down" in log,
                  f"clean exit on SIGINT: status {status} after {taken:.1f} s (limit {h.OBS_QUIT_SECONDS} s)")
        warnings = [line for line in log.splitlines() if "[parlanta-obs]" in line
                    and ("warning" in line.lower() or "error" in line.lower())]
        if warnings:
            print(f"plug-in warnings and errors in the OBS log: {len(warnings)}; last: {warnings[-1].strip()}")
        with open(os.path.join(self.out, "soak.json"), "w") as f:
            json.dump({"minutes": self.minutes, "started": service.started, "clips": service.clips,
                       "captions": service.captions, "faults": service.faults, "sessions": service.sessions,
                       "memory": memory.samples, "meters": {code: meters.levels[dub_source(code)] for code in LANGUAGES}}, f)

    def _first_after_faults(self, complete):
        """For each fault, the first complete clip of each language that started after it."""
        chosen = []
        for fault in self.service.faults:
            for code in LANGUAGES:
                later = [c for c in complete if c["language"] == code and c["start"] > fault["at"]]
                if later:
                    first = min(later, key=lambda c: c["start"])
                    if first not in chosen:
                        chosen.append(first)
        return chosen

    def _reconnect_delays(self):
        drops = [f["at"] for f in self.service.faults if f["kind"] == "drop"]
        sessions = [s["at"] for s in self.service.sessions]
        return [min((s for s in sessions if s > d), default=d) - d for d in drops]

    def finish(self):
        if self.obs:
            self.obs.kill()
        verdict = "PASS" if not self.failures else "FAIL"
        goals = "all goals" if self.full_goals else "clips and exit gated"
        print(f"soak {verdict}: {self.minutes:g} min, {goals}; "
              + ("; ".join(self.failures) if self.failures else "no goal missed") + f"; files in {self.out}",
              flush=True)
        return 0 if not self.failures else 1


def main():
    minutes = float(sys.argv[1])
    module, top, out = (os.path.abspath(a) for a in sys.argv[2:5])
    os.makedirs(out, exist_ok=True)
    soak = Soak(minutes, module, top, out)
    try:
        soak.run()
    except h.Failure as failure:
        soak.goal(False, str(failure))
    return soak.finish()


if __name__ == "__main__":
    sys.exit(main())
