# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs a real OBS Studio with the plug-in for end-to-end checks, the demo and
the measurement: an isolated OBS configuration (profile, scene collection with
a looping media source, obs-websocket on a generated password), the plug-in's
settings with the key in the session's keyring, the development service as
its endpoint, and a small obs-websocket client to look at OBS while it runs.

Everything runs inside the desktop session that tools/run-session.sh makes
(private HOME, Xvfb display, private D-Bus with an unlocked keyring)."""
import base64
import hashlib
import json
import os
import queue
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import uuid
import wave

from websockets.sync.client import connect

SCENE = "Scene"
MEDIA = "Speech"
CANVAS = (1280, 720)
FPS = 30
OBS_START_SECONDS = 60
OBS_QUIT_SECONDS = 5
PLUGIN_READY_LINE = "[parlanta-obs] Parlanta plugin initialized"
# QtKeychain's libsecret entry for the plug-in's key: service and entry name.
KEY_SERVICE, KEY_ENTRY = "parlanta-obs", "apiKey"


class Failure(Exception):
    pass


# --- obs-websocket ----------------------------------------------------------------

EVENTS_ALL = (1 << 11) - 1
EVENT_INPUT_VOLUME_METERS = 1 << 16


class ObsWebSocket:
    """An obs-websocket 5 client: requests answered in order, events queued."""

    def __init__(self, port, password, meters=False):
        self.socket = connect(f"ws://127.0.0.1:{port}", open_timeout=10, max_size=64 * 1024 * 1024)
        hello = json.loads(self.socket.recv(timeout=10))["d"]
        identify = {"rpcVersion": 1, "eventSubscriptions": EVENTS_ALL | (EVENT_INPUT_VOLUME_METERS if meters else 0)}
        if "authentication" in hello:
            challenge = hello["authentication"]
            secret = base64.b64encode(hashlib.sha256((password + challenge["salt"]).encode()).digest())
            answer = hashlib.sha256(secret + challenge["challenge"].encode()).digest()
            identify["authentication"] = base64.b64encode(answer).decode()
        self.socket.send(json.dumps({"op": 1, "d": identify}))
        reply = json.loads(self.socket.recv(timeout=10))
        if reply["op"] != 2:
            raise Failure(f"obs-websocket did not identify us: {reply}")
        self.events = queue.Queue()
        self.replies = {}
        self.replied = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            for text in self.socket:
                message = json.loads(text)
                if message["op"] == 5:
                    self.events.put(message["d"])
                elif message["op"] == 7:
                    with self.replied:
                        self.replies[message["d"]["requestId"]] = message["d"]
                        self.replied.notify_all()
        except Exception:  # the connection ends with OBS
            pass
        with self.replied:
            self.replies[None] = None
            self.replied.notify_all()

    def call(self, request, data=None, timeout=15):
        request_id = uuid.uuid4().hex
        self.socket.send(json.dumps({"op": 6, "d": {"requestType": request, "requestId": request_id,
                                                     "requestData": data or {}}}))
        deadline = time.monotonic() + timeout
        with self.replied:
            while request_id not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0 or None in self.replies:
                    raise Failure(f"obs-websocket: no answer to {request}")
                self.replied.wait(left)
            reply = self.replies.pop(request_id)
        status = reply["requestStatus"]
        if not status["result"]:
            raise Failure(f"obs-websocket: {request} failed: {status}")
        return reply.get("responseData", {})

    def wait_event(self, event_type, wanted=lambda data: True, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                event = self.events.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if event.get("eventType") == event_type and wanted(event.get("eventData", {})):
                return event.get("eventData", {})
        raise Failure(f"obs-websocket: no {event_type} event within {timeout} s")

    def screenshot(self, path, source=SCENE):
        """The source's own render (for a scene: what the program output shows) as a PPM file."""
        data = self.call("GetSourceScreenshot", {"sourceName": source, "imageFormat": "ppm"})["imageData"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data.split(",", 1)[1]))
        return path

    def close(self):
        self.socket.close()


# --- images -----------------------------------------------------------------------


class Image:
    """A binary 8-bit PPM."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure(f"{path}: not a binary 8-bit PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def rgb(self, x, y):
        i = 3 * (y * self.width + x)
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def box_of(self, wanted, step=2):
        """The bounding box of the pixels for which wanted(rgb) holds, and their count (sampled every step)."""
        left, top, right, bottom, count = self.width, self.height, -1, -1, 0
        for y in range(0, self.height, step):
            for x in range(0, self.width, step):
                if wanted(self.rgb(x, y)):
                    count += 1
                    left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
        return (left, top, right, bottom), count * step * step


def is_green(p):
    return p[1] > 200 and p[0] < 60 and p[2] < 60


def is_magenta(p):
    return p[0] > 200 and p[2] > 200 and p[1] < 60


def is_white(p):
    return min(p) > 200


# --- media ------------------------------------------------------------------------


def make_tone(path, frequency, seconds):
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", str(seconds), "sine",
                    str(frequency), "gain", "-6"], check=True)
    return path


def make_speech(path, sentences, pause=1.0, lead=0.5):
    """Sentences spoken by flite, each followed by a pause, as one 48 kHz stereo file."""
    work = path + ".parts"
    os.makedirs(work, exist_ok=True)
    parts = []
    silence = os.path.join(work, "pause.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", silence, "trim", "0", str(pause)], check=True)
    lead_file = os.path.join(work, "lead.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", lead_file, "trim", "0", str(lead)], check=True)
    parts.append(lead_file)
    for number, sentence in enumerate(sentences):
        raw = os.path.join(work, f"s{number}.raw.wav")
        subprocess.run(["flite", "-voice", "rms", "-t", sentence, "-o", raw], check=True)
        part = os.path.join(work, f"s{number}.wav")
        subprocess.run(["sox", raw, "-r", "48000", "-c", "2", "-b", "16", part], check=True)
        parts += [part, silence]
    subprocess.run(["sox", *parts, path], check=True)
    shutil.rmtree(work)
    return path


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width != 2:
        raise Failure(f"{path}: {8 * width}-bit samples, not 16-bit")
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)[::channels]
    return rate, channels, samples


def tone_power(samples, rate, frequency):
    """Goertzel: the share of the block's power at one frequency (1.0 for a pure tone)."""
    import math
    n = len(samples)
    k = round(frequency * n / rate)
    coefficient = 2 * math.cos(2 * math.pi * k / n)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    total = sum(x * x for x in samples)
    return 2 * power / (n * total) if total else 0.0


def rms(samples):
    return (sum(x * x for x in samples) / len(samples)) ** 0.5 if samples else 0.0


# --- the development service ------------------------------------------------------


class DevService:
    """parlanta-devservice on a port the system chooses, its stderr kept in a file."""

    def __init__(self, binary, key, out, scenario=None, record=None, max_languages=8, verbose=True):
        self.log_path = os.path.join(out, "devservice.log")
        args = [binary, "--port", "0", "--max-target-languages", str(max_languages)]
        args += ["--scenario", scenario] if scenario else ["--live"]
        if record:
            args += ["--record", record]
        if verbose:
            args.append("--verbose")
        self.log = open(self.log_path, "w")
        env = dict(os.environ, PARLANTA_DEVSERVICE_KEY=key)
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, env=env, text=True)
        # Lines about the models it prepares (progress, ready, missing, fallback) come first.
        prefix = "listening on "
        line = self.process.stdout.readline().strip()
        while line and not line.startswith(prefix):
            line = self.process.stdout.readline().strip()
        if not line.startswith(prefix):
            self.stop()
            raise Failure(f"the development service did not start: {line!r}; see {self.log_path}")
        self.url = line[len(prefix):]

    def log_text(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.log_text():
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


# --- OBS --------------------------------------------------------------------------


def free_port():
    # obs-websocket cannot listen on port 0 and report the port, so the system
    # picks a free one here and obs-websocket takes it over.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def qt_geometry(x, y, width, height, maximized):
    """A QWidget::saveGeometry() blob (format 3.0) for a window at x, y of the given size, as OBS restores it."""
    rect = struct.pack(">4i", x, y, x + width - 1, y + height - 1)
    return base64.b64encode(struct.pack(">IHH", 0x1D9D0CB, 3, 0) + rect + rect
                            + struct.pack(">iBBi", 0, int(maximized), 0, width) + rect).decode()


def store_key(key):
    """The key in the session's keyring, where the plug-in's credential store reads it."""
    subprocess.run(["secret-tool", "store", "--label=Parlanta API key", "user", KEY_ENTRY, "server", KEY_SERVICE,
                    "type", "plaintext"], input=key.encode(), check=True, timeout=15)


class Obs:
    """One OBS Studio process over an isolated configuration under home."""

    def __init__(self, home, out, media=None, plugin=None, plugin_settings=None, record_folder=None,
                 window=None, extra_modules=(), preview=True):
        self.home, self.out = home, out
        self.config = os.path.join(home, ".config", "obs-studio")
        self.password = secrets.token_urlsafe(18)
        self.port = free_port()
        self.process = None
        os.makedirs(out, exist_ok=True)
        self._write_global(window, preview)
        self._write_profile(record_folder or out)
        self._write_scenes(media)
        self._write_websocket()
        if plugin:
            # (install script, module, data folder[, local service])
            install, module, data, *service = plugin
            subprocess.run([install, module, data, home, *service], check=True, stdout=subprocess.DEVNULL)
        for module in extra_modules:
            name = os.path.splitext(os.path.basename(module))[0]
            folder = os.path.join(self.config, "plugins", name, "bin", "64bit")
            os.makedirs(folder, exist_ok=True)
            shutil.copy(module, folder)
        if plugin_settings is not None:
            folder = os.path.join(home, ".config", "parlanta-obs")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "config.json"), "w") as f:
                json.dump(plugin_settings, f, indent=1)

    def _write(self, relative, text):
        path = os.path.join(self.config, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def _write_global(self, window, preview):
        # A configured installation: no first-run wizard, our profile and scene collection.
        text = ("[General]\nFirstRun=true\nLastVersion=503447555\n"
                "[Basic]\nProfile=E2E\nProfileDir=E2E\nSceneCollection=E2E\nSceneCollectionFile=E2E\n"
                "ConfigOnNewProfile=false\n")
        window_keys = []
        if window:
            # (x, y, width, height, maximized): where the main window opens.
            window_keys.append(f"geometry={qt_geometry(*window)}")
        if not preview:
            window_keys.append("PreviewEnabled=false")
        if window_keys:
            text += "[BasicWindow]\n" + "".join(key + "\n" for key in window_keys)
        self._write("global.ini", text)

    def _write_profile(self, record_folder):
        width, height = CANVAS
        self._write("basic/profiles/E2E/basic.ini",
                    f"[General]\nName=E2E\n[Video]\nBaseCX={width}\nBaseCY={height}\nOutputCX={width}\n"
                    f"OutputCY={height}\nFPSType=0\nFPSCommon={FPS}\n[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n"
                    f"[Output]\nMode=Simple\n[SimpleOutput]\nFilePath={record_folder}\nRecFormat2=mkv\n"
                    "RecQuality=Stream\nRecEncoder=x264\nStreamEncoder=x264\nVBitrate=1500\nABitrate=128\n"
                    "Preset=ultrafast\n")

    def _write_scenes(self, media):
        sources, items = [], []
        if media:
            sources.append({"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": MEDIA,
                            "uuid": str(uuid.uuid4()), "enabled": True, "muted": False, "volume": 1.0,
                            "mixers": 255, "monitoring_type": 0,
                            "settings": {"is_local_file": True, "local_file": media, "looping": True,
                                         "restart_on_activate": False, "close_when_inactive": False}})
            items.append({"name": MEDIA, "source_uuid": sources[0]["uuid"], "id": 1, "visible": True,
                          "locked": False, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
                          "rot": 0.0, "align": 5, "bounds_type": 0})
        scene = {"id": "scene", "versioned_id": "scene", "name": SCENE, "uuid": str(uuid.uuid4()),
                 "settings": {"items": items, "id_counter": len(items), "custom_size": False}}
        collection = {"name": "E2E", "current_scene": SCENE, "current_program_scene": SCENE,
                      "scene_order": [{"name": SCENE}], "sources": [scene] + sources, "groups": [],
                      "transitions": [], "current_transition": "Cut", "transition_duration": 300,
                      "quick_transitions": [], "modules": {}}
        self._write("basic/scenes/E2E.json", json.dumps(collection, indent=1))

    def _write_websocket(self):
        # obs-websocket 5 reads its settings from its own file in OBS's plug-in configuration.
        self._write("plugin_config/obs-websocket/config.json",
                    json.dumps({"first_load": False, "server_enabled": True, "server_port": self.port,
                                "alerts_enabled": False, "auth_required": True,
                                "server_password": self.password}))

    def start(self, wait_for_plugin=True, env=None):
        self.stdout_path = os.path.join(self.out, "obs-stdout.log")
        self.stdout = open(self.stdout_path, "w")
        self.process = subprocess.Popen(["obs", "--multi", "--disable-shutdown-check"], stdout=self.stdout,
                                        stderr=subprocess.STDOUT, env=dict(os.environ, HOME=self.home, **(env or {})),
                                        cwd=self.home)
        self.started = time.monotonic()
        if wait_for_plugin:
            self.wait_for_log(PLUGIN_READY_LINE, OBS_START_SECONDS)
        self.ws = self._connect_websocket()
        return self

    def _connect_websocket(self, meters=False):
        deadline = time.monotonic() + OBS_START_SECONDS
        while True:
            try:
                return ObsWebSocket(self.port, self.password, meters)
            except (OSError, TimeoutError):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise Failure(f"obs-websocket did not answer on port {self.port}; see {self.stdout_path}")
                time.sleep(0.3)

    def meter_client(self):
        """A second connection that receives the input level events (many a second)."""
        return self._connect_websocket(meters=True)

    def log_text(self):
        if not self.stdout.closed:
            self.stdout.flush()
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def wait_for_log(self, text, seconds):
        deadline = time.monotonic() + seconds
        while text not in self.log_text():
            if self.process.poll() is not None:
                raise Failure(f"OBS exited ({self.process.returncode}) before logging {text!r}")
            if time.monotonic() > deadline:
                raise Failure(f"OBS did not log {text!r} within {seconds} s")
            time.sleep(0.2)

    def quit(self, bound=OBS_QUIT_SECONDS):
        """SIGINT, as a user quitting; returns (exit status, seconds taken). OBS is killed past a generous bound."""
        try:
            self.ws.close()
        except Exception:
            pass
        asked = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(max(30, 4 * bound))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = "killed"
        taken = time.monotonic() - asked
        print(f"obs: quit status {status} after {taken:.1f} s", flush=True)
        self.stdout.close()
        logs = os.path.join(self.config, "logs")
        newest = sorted(os.listdir(logs), key=lambda n: os.path.getmtime(os.path.join(logs, n)))[-1:] \
            if os.path.isdir(logs) else []
        self.log_path = os.path.join(self.out, "obs.log")
        shutil.copy(os.path.join(logs, newest[0]) if newest else self.stdout_path, self.log_path)
        return status, taken

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class MeterLog:
    """The peak levels of some inputs, as obs-websocket reports them twenty times a second, with arrival times:
    levels[name] is a list of (monotonic time, peak)."""

    def __init__(self, obs, names):
        self.client = obs.meter_client()
        self.levels = {name: [] for name in names}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()

    def _follow(self):
        while not self.stop.is_set():
            try:
                event = self.client.events.get(timeout=0.5)
            except queue.Empty:
                continue
            if event.get("eventType") != "InputVolumeMeters":
                continue
            now = time.monotonic()
            for level in event["eventData"]["inputs"]:
                levels = self.levels.get(level["inputName"])
                if levels is not None:
                    levels.append((now, max((channel[1] for channel in level["inputLevelsMul"]), default=0.0)))

    def close(self):
        self.stop.set()
        self.thread.join()
        self.client.close()
