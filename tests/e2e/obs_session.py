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
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import obs_harness as h  # noqa: E402

KEY = "pk_e2e_" + os.urandom(8).hex()
TONE_HZ = 1000
TARGETS = [{"code": "es", "dubbing": True, "captions": True}, {"code": "fr", "dubbing": False, "captions": True}]
CAPTION_SOURCES = ["Parlanta Captions — Spanish", "Parlanta Captions — French"]
DUB_SOURCE = "Parlanta Dub — Spanish"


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

    def start(self, media, scenario=None, record=None, settings=None, targets=TARGETS):
        self.service = h.DevService(self.devservice, KEY, self.out, scenario=scenario, record=record)
        plugin_settings = {"audioSource": h.MEDIA, "sourceLanguage": "en", "captionMode": "translated",
                           "autoConnect": True, "dockVisible": True, "targetLanguages": targets}
        plugin_settings.update(settings or {})
        h.store_key(KEY)
        self.obs = h.Obs(os.environ["HOME"], self.out, media=media,
                         plugin=(os.path.join(self.top, "tools", "install-module.sh"), self.module,
                                 os.path.join(self.top, "data")),
                         plugin_settings=plugin_settings)
        self.obs.start(env={"PARLANTA_SERVER_URL": self.service.url})
        return self.obs

    def quit_cleanly(self):
        """Quits OBS as a user would and checks the clean end: in time, status 0, the key nowhere."""
        status, taken = self.obs.quit()
        self.check(status == 0, f"OBS exits with status 0 (got {status})")
        self.check(taken <= h.OBS_QUIT_SECONDS, f"OBS quits within {h.OBS_QUIT_SECONDS} s ({taken:.1f} s)")
        log = open(self.obs.log_path, errors="replace").read()
        self.check("[parlanta-obs] Parlanta plugin shut down" in log, "the plug-in shut down in order")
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
    media = h.make_tone(os.path.join(run.out, "tone.wav"), TONE_HZ, 30)
    record = os.path.join(run.out, "uplink.wav")
    run.start(media, record=record)
    run.check(run.service.wait_for("targets [es,fr], captions translated", 20),
              '"auth" carries the targets es and fr and the caption mode')
    time.sleep(4)
    run.quit_cleanly()
    run.service.stop()
    rate, channels, samples = h.read_wav(record)
    run.check(rate == 16000 and channels == 1, f"uplink is 16 kHz mono ({rate} Hz, {channels} channel(s))")
    seconds = len(samples) / rate
    run.check(seconds >= 3, f"at least 3 s of uplink audio ({seconds:.1f} s)")
    # Whole 0.5 s blocks after the first second: a pure tone of the file's frequency.
    block = rate // 2
    shares = [h.tone_power(samples[i:i + block], rate, TONE_HZ) for i in range(rate, len(samples) - block, block)]
    run.check(shares and min(shares) > 0.9, f"the uplink is the {TONE_HZ} Hz tone of the file "
              f"(share of power at {TONE_HZ} Hz: {min(shares, default=0):.3f} at least)")
    levels = [h.rms(samples[i:i + block]) for i in range(rate, len(samples) - block, block)]
    run.check(levels and min(levels) > 3000, f"at the file's level (RMS {min(levels, default=0):.0f} at least)")
    counts = json.load(open(record + ".json"))
    sizes = [int(size) for size in counts["frameSizes"]]
    run.check(sizes and max(sizes) <= 320, f"frames of at most 320 bytes ({sorted(sizes)})")


CASES = {"uplink": case_uplink}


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
