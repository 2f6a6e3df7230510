#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A session "On this computer" in a real OBS, as a streamer without an
account has it: no key in the keyring, the plug-in installed with its local
service beside it (as ./dev install does), the service chosen in the
settings, English speech (flite) looping in the captured media source. The
plug-in starts the service as its child; Spanish captions show on OBS's
program output and the Spanish dub on its meter. Killing the child mid-session
shows the error and captions come back from the restarted one; Stop ends the
child, and so does OBS's exit.
  obs_local_session.py MODULE.so SOURCE_DIR DEVSERVICE OUT_DIR"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # the source tree stays as checked out
import obs_harness as h  # noqa: E402
from obs_session import SENTENCES, DUB_SOURCE, caption_box, wait_for_items  # noqa: E402

LISTENING = re.compile(r"LocalService: listening on port (\d+) \(pid (\d+)\)")
CRASH_REPORTED = "LocalService: The local service stopped unexpectedly"


def gone(pid):
    """Ended: no such process, or a zombie that nothing runs in any more."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


class Run:
    def __init__(self, module, top, devservice, out):
        self.module, self.top, self.devservice, self.out = module, top, devservice, out
        self.failures = []
        self.obs = None

    def check(self, ok, what):
        print(("ok:   " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def children(self):
        """(port, pid) of each start of the local service, in order."""
        return [(int(port), int(pid)) for port, pid in LISTENING.findall(self.obs.log_text())]

    def spanish_captions(self):
        return [line.split("caption for 'es': ", 1)[1].strip().strip('"') for line in self.obs.log_text().splitlines()
                if "CaptionManager: caption for 'es': " in line]

    def watch_program(self, seconds, name):
        """Screenshots of the program for a while; how many show a caption (green box) of how many."""
        shown = shots = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            path = self.obs.ws.screenshot(os.path.join(self.out, f"program-{name}.ppm"))
            shots += 1
            if caption_box(path)[2] > 500:
                shown += 1
                if shown == 1:
                    os.replace(path, os.path.join(self.out, f"program-{name}-caption.ppm"))
            time.sleep(0.25)
        return shown, shots

    def hotkey(self, name):
        self.obs.ws.call("TriggerHotkeyByName", {"hotkeyName": name})

    def finish(self):
        if self.obs:
            self.obs.kill()
        if self.failures:
            full = os.path.join(self.out, "obs-stdout.log")
            if os.path.exists(full):
                lines = [line for line in open(full, errors="replace") if "parlanta" in line.lower()]
                print("--- obs-stdout.log (parlanta lines, last 60) ---\n" + "".join(lines[-60:]))
            print(f"{len(self.failures)} check(s) failed; files in {self.out}")
            return 1
        print(f"passed; files in {self.out}")
        return 0


def session(run):
    media = h.make_speech(os.path.join(run.out, "speech.wav"), SENTENCES, pause=1.5, lead=2.0)
    loop = float(subprocess.run(["soxi", "-D", media], capture_output=True, text=True, check=True).stdout)
    plugin_settings = {"service": "local", "localThreads": 1, "audioSource": h.MEDIA, "sourceLanguage": "en",
                       "captionMode": "translated", "autoConnect": True, "dockVisible": True,
                       "captionBgColor": "#00ff00", "captionOpacity": 100,
                       "targetLanguages": [{"code": "es", "dubbing": True, "captions": True}]}
    run.obs = h.Obs(os.environ["HOME"], run.out, media=media,
                    plugin=(os.path.join(run.top, "tools", "install-module.sh"), run.module,
                            os.path.join(run.top, "data"), run.devservice),
                    plugin_settings=plugin_settings)
    # Nothing points the plug-in anywhere: it finds the service beside its module.
    env = {key: "" for key in ("PARLANTA_SERVER_URL", "PARLANTA_LOCAL_SERVICE")}
    run.obs.start(env=env)

    run.check(wait(lambda: run.children(), 30), "the plug-in started the local service without an account")
    run.obs.wait_for_log("WSClient: authenticated", 30)
    port, pid = run.children()[0]
    command_line = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
    key = next((entry.split(b"=", 1)[1] for entry in open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
                if entry.startswith(b"PARLANTA_DEVSERVICE_KEY=")), b"")
    run.check(len(key) == 64 and key not in b" ".join(command_line),
              "the service's key is in its environment, not on its command line")
    # Field 19 of stat, counted from the state (field 3).
    nice = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[16])
    run.check(nice >= 10, f"the service runs below OBS's priority (nice {nice})")
    run.check(DUB_SOURCE in wait_for_items(run.obs.ws, h.SCENE, [DUB_SOURCE], 5),
              f"{DUB_SOURCE!r} is in the program scene")

    meter = h.MeterLog(run.obs, [DUB_SOURCE])
    shown, shots = run.watch_program(loop + 6, "local")
    spanish = run.spanish_captions()
    print("Spanish captions:", spanish)
    english = set(" ".join(SENTENCES).split())
    run.check(len(set(spanish)) >= 2 and all(set(text.lower().split()) - english for text in spanish),
              f"Spanish captions from the local service ({len(set(spanish))} different ones)")
    run.check(0 < shown < shots, f"a caption shows on the program output, hidden between sentences "
              f"({shown} of {shots} screenshots)")
    loud = [at for at, peak in meter.levels[DUB_SOURCE] if peak > 0.02]
    run.check(bool(loud), f"the meter of {DUB_SOURCE!r} rises while Spanish speech plays "
              f"(highest peak {max((p for _, p in meter.levels[DUB_SOURCE]), default=0):.3f})")
    meter.close()

    # The child is killed mid-session: the dock says so, the service starts again and captions come back.
    before = len(spanish)
    os.kill(pid, signal.SIGKILL)
    run.check(wait(lambda: CRASH_REPORTED in run.obs.log_text(), 10), "the crash of the local service is reported")
    run.check(wait(lambda: len(run.children()) >= 2, 20), "the plug-in started the local service again")
    restarted = run.children()[-1][1] if len(run.children()) >= 2 else pid
    run.check(wait(lambda: len(run.spanish_captions()) > before, loop + 30),
              "Spanish captions come back from the restarted service")

    # Stop ends the child; a new Start makes a new one, which OBS's exit ends.
    run.hotkey("Parlanta.StopSession")
    run.check(wait(lambda: gone(restarted), 10), "Stop ends the local service")
    run.hotkey("Parlanta.StartSession")
    run.check(wait(lambda: len(run.children()) >= 3, 20), "Start starts it again")
    last = run.children()[-1][1] if len(run.children()) >= 3 else restarted
    status, taken = run.obs.quit()
    run.check(status == 0, f"OBS exits with status 0 (got {status}, {taken:.1f} s)")
    run.check(wait(lambda: gone(last), 5), "OBS's exit leaves no local service behind")
    log = open(run.obs.log_path, errors="replace").read()
    run.check(key.decode() not in log, "the service's key is not in the OBS log")


def main():
    module, top, devservice, out = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(out, exist_ok=True)
    run = Run(module, top, devservice, out)
    try:
        session(run)
    except h.Failure as failure:
        run.check(False, str(failure))
    finally:
        status = run.finish()
    sys.exit(status)


if __name__ == "__main__":
    main()
