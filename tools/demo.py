#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The demo behind ./dev demo: OBS with the plug-in, signed in, streaming a
media source that speaks English sentences to the development service in live
mode, which recognises them (Whisper), translates them (T5 for French and
German, Apertium for Spanish) and speaks them; French, German and Spanish
captions and Spanish dubbing (espeak-ng: only English neural voices are
served) come back into the scene. On a desktop OBS opens
filling the screen and the service stops when OBS quits; without a display it
runs under Xvfb, records the program output with its audio through OBS's own
recording, saves screenshots and prints where everything is.
  demo.py OUT_DIR MODULE.so DATA_DIR DEVSERVICE"""
import ctypes
import os
import secrets
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "e2e"))
sys.dont_write_bytecode = True  # the source tree stays as checked out
import obs_harness as h  # noqa: E402

SENTENCES = [
    "good evening and welcome to the stream",
    "today we will cook a simple dinner",
    "the weather is nice today",
    "i like to read books in the evening",
    "we will meet again next week",
]
TARGETS = [{"code": "de", "dubbing": False, "captions": True}, {"code": "es", "dubbing": True, "captions": True},
           {"code": "fr", "dubbing": False, "captions": True}]
BACKGROUND = 0xFF3A2A1E  # ABGR: a dark blue behind the captions
# Loudest sample of the recording below this: no sound reached it (digital
# silence reads about -91 dB; speech, even ducked, peaks far above).
SILENT_DB = -50.0


def say(text):
    print(f"==> {text}", file=sys.stderr, flush=True)


def screen_size():
    try:
        line = [row for row in subprocess.run(["xdpyinfo"], capture_output=True, text=True, timeout=5).stdout
                .splitlines() if "dimensions:" in row][0]
        width, height = line.split()[1].split("x")
        return int(width), int(height)
    except (OSError, IndexError, ValueError, subprocess.SubprocessError):
        return 1920, 1080


def arrange_scene(ws):
    """What a streamer would do once: a background and a title. The plug-in puts the captions and the
    Spanish dub into the scene itself, and the dub takes the original's place on the stream's track."""
    width, height = h.CANVAS
    ws.call("CreateInput", {"sceneName": h.SCENE, "inputName": "Background", "inputKind": "color_source_v3",
                            "inputSettings": {"color": BACKGROUND, "width": width, "height": height}})
    ws.call("CreateInput", {"sceneName": h.SCENE, "inputName": "Title", "inputKind": "text_ft2_source_v2",
                            "inputSettings": {"text": "Parlanta demo: English speech with French, German and "
                                                      "Spanish captions and Spanish dubbing",
                                              "font": {"face": "DejaVu Sans", "size": 24, "flags": 0},
                                              "color1": 0xFFFFFFFF, "color2": 0xFFFFFFFF}})
    items = {i["sourceName"]: i["sceneItemId"] for i in ws.call("GetSceneItemList", {"sceneName": h.SCENE})["sceneItems"]}
    ws.call("SetSceneItemIndex", {"sceneName": h.SCENE, "sceneItemId": items["Background"], "sceneItemIndex": 0})
    ws.call("SetSceneItemTransform", {"sceneName": h.SCENE, "sceneItemId": items["Title"],
                                      "sceneItemTransform": {"positionX": 40, "positionY": 40}})


def caption_pixels(path):
    """Pixels in the lower third that are neither the background nor the title: a caption shown."""
    image = h.Image(path)
    background = (BACKGROUND & 0xFF, (BACKGROUND >> 8) & 0xFF, (BACKGROUND >> 16) & 0xFF)
    count = 0
    for y in range(image.height * 2 // 3, image.height, 4):
        for x in range(0, image.width, 4):
            if sum(abs(a - b) for a, b in zip(image.rgb(x, y), background)) > 60:
                count += 1
    return count


def click_beside_the_canvas():
    """A click on the preview beside the canvas, as a streamer's, so that no source stays selected with
    its red box in the pictures (OBS selects the source the demo made last)."""
    try:
        x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
    except OSError:
        return
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    if not display:
        return
    width, height = screen_size()
    display = ctypes.c_void_p(display)
    xtst.XTestFakeMotionEvent(display, -1, width // 50, height * 2 // 5, 0)
    for pressed in (True, False):
        xtst.XTestFakeButtonEvent(display, 1, pressed, 0)
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def loudness(path):
    """The recording's mean and loudest level in dB, by ffmpeg's volumedetect."""
    report = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-map", "0:a:0", "-af", "volumedetect",
                             "-f", "null", "-"], capture_output=True, text=True).stderr
    levels = {}
    for line in report.splitlines():
        for name in ("mean_volume", "max_volume"):
            if f"{name}:" in line:
                levels[name] = float(line.split(f"{name}:")[1].split()[0])
    return levels.get("mean_volume"), levels.get("max_volume")


def to_png(ppm, png):
    subprocess.run(["convert", ppm, png], check=True)
    os.remove(ppm)
    return png


def main():
    out, module, data, devservice = (os.path.abspath(a) for a in sys.argv[1:5])
    home = os.environ["HOME"]
    headless = os.environ.get("PARLANTA_DEMO_HEADLESS") == "1"
    key = "pk_demo_" + secrets.token_hex(12)
    say("making the English speech with flite")
    media = h.make_speech(os.path.join(out, "speech.wav"), SENTENCES, pause=2.5, lead=2.0)
    speech_seconds = float(subprocess.run(["soxi", "-D", media], capture_output=True, text=True).stdout)

    say("starting the development service in live mode (a local stand-in for the Parlanta service); "
        "the Spanish dub speaks with espeak-ng, as only English neural voices are served")
    service = h.DevService(devservice, key, out, max_languages=3, verbose=False)
    obs = None
    try:
        h.store_key(key)
        settings = {"audioSource": h.MEDIA, "sourceLanguage": "en", "captionMode": "translated", "autoConnect": True,
                    "dockVisible": True, "targetLanguages": TARGETS, "streamAudio": "es"}
        obs = h.Obs(home, out, media=media, plugin=(os.path.join(top, "tools", "install-module.sh"), module, data),
                    plugin_settings=settings, record_folder=out, window=(0, 0, *screen_size(), True))
        say(f"starting OBS with the plug-in on {os.environ.get('DISPLAY')}, service at {service.url}")
        obs.start(env={"PARLANTA_SERVER_URL": service.url})
        arrange_scene(obs.ws)
        if not headless:
            say("OBS is running; quit OBS to end the demo")
            obs.process.wait()
            return 0
        return record(obs, out, speech_seconds)
    finally:
        if obs:
            if obs.process.poll() is None:
                status, _ = obs.quit()
                say(f"OBS quit with status {status}")
            obs.kill()
        service.stop()
        say(f"OBS log: {os.path.join(out, 'obs.log')}; service log: {service.log_path}")


def record(obs, out, speech_seconds):
    seconds = float(os.environ.get("PARLANTA_DEMO_SECONDS") or speech_seconds + 8)
    say(f"recording the program output for {seconds:.0f} s")
    click_beside_the_canvas()
    obs.ws.call("StartRecord")
    started = time.monotonic()
    best, best_count = None, 0
    window_shot = None
    while time.monotonic() - started < seconds:
        shot = obs.ws.screenshot(os.path.join(out, "program.ppm"))
        count = caption_pixels(shot)
        if count > best_count:
            best_count, best = count, os.replace(shot, os.path.join(out, "program-caption.ppm")) or \
                os.path.join(out, "program-caption.ppm")
            # The whole screen at the same moment: OBS with the dock, its transcript and the caption in the preview.
            subprocess.run(["import", "-window", "root", os.path.join(out, "obs-with-dock.png")], check=False)
            window_shot = os.path.join(out, "obs-with-dock.png")
        time.sleep(0.5)
        if not window_shot and time.monotonic() - started > seconds / 2:
            subprocess.run(["import", "-window", "root", os.path.join(out, "obs-with-dock.png")], check=False)
            window_shot = os.path.join(out, "obs-with-dock.png")
    recording = obs.ws.call("StopRecord").get("outputPath")
    # OBS asks before quitting while a recording is still being finished.
    obs.ws.wait_event("RecordStateChanged", lambda data: data.get("outputState") == "OBS_WEBSOCKET_OUTPUT_STOPPED")
    program = to_png(best, os.path.join(out, "program-caption.png")) if best else None
    if os.path.exists(os.path.join(out, "program.ppm")):
        os.remove(os.path.join(out, "program.ppm"))
    status, _ = obs.quit()
    mean_db, max_db = loudness(recording) if recording else (None, None)
    heard = max_db is not None and max_db > SILENT_DB
    say(f"recording:  {recording} (audio: mean {mean_db} dB, loudest {max_db} dB"
        f"{'' if heard else ': SILENT, the viewers would hear nothing'})")
    say(f"screenshot: {window_shot} (OBS with the dock)")
    say(f"screenshot: {program or 'none: no caption was seen'} (the program output with a caption)")
    return 0 if status == 0 and program and recording and heard else 1


if __name__ == "__main__":
    sys.exit(main())
