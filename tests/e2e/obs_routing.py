#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The stream's audio routed in a real OBS: the plug-in set to put the
Spanish dub on the stream and each dub on its own recording track, OBS in the
advanced output mode recording tracks 1 to 4. While the session runs and
the dubs are in the scene, the captured source leaves tracks 1 to 3 and the
dubs take them; a recording then
holds four audio tracks, each with the original once (never twice); the
session's hotkeys stop the session (by the key the profile binds) and start
it, and turn the dubbed speech off and on (by name), and the tracks follow; a
switch of scene collection to another and back keeps OBS running, and the
caption and the dubs come back in the program scene, routed as before; quitting
OBS while routed leaves the captured source's tracks as they were at the next
start.
  obs_routing.py MODULE.so SOURCE_DIR DEVSERVICE OUT_DIR"""
import glob
import json
import os
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # the source tree stays as checked out
import obs_harness as h  # noqa: E402
import obs_session as s  # noqa: E402

DUBS = {"es": "Parlanta Dub — Spanish", "fr": "Parlanta Dub — French"}
CAPTION = "Parlanta Captions — Spanish"
ALL = {str(t): True for t in range(1, 7)}
ROUTED = {"media": {"1": False, "2": False, "3": False, "4": True, "5": True, "6": True},
          "es": {"1": True, "2": True, "3": False, "4": False, "5": False, "6": False},
          "fr": {"1": False, "2": False, "3": True, "4": False, "5": False, "6": False}}
NONE = {str(t): False for t in range(1, 7)}
RECORDED_TRACKS = 4


def advanced_profile(out):
    width, height = h.CANVAS
    return (f"[General]\nName=E2E\n[Video]\nBaseCX={width}\nBaseCY={height}\nOutputCX={width}\nOutputCY={height}\n"
            "FPSType=0\nFPSCommon=30\n[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n"
            "[Output]\nMode=Advanced\n"
            f"[AdvOut]\nTrackIndex=1\nEncoder=obs_x264\nRecType=Standard\nRecFilePath={out}\nRecFormat2=mkv\n"
            f"RecTracks={(1 << RECORDED_TRACKS) - 1}\nRecEncoder=none\n"
            "[SimpleOutput]\nPreset=ultrafast\n"
            # As OBS's settings dialog saves a front-end hotkey's binding.
            '[Hotkeys]\nParlanta.StopSession={"bindings":[{"key":"OBS_KEY_F13"}]}\n')


def tracks(obs, name):
    return obs.ws.call("GetInputAudioTracks", {"inputName": name})["inputAudioTracks"]


def wait_tracks(obs, name, wanted, seconds=5):
    deadline = time.monotonic() + seconds
    while True:
        got = tracks(obs, name)
        if got == wanted or time.monotonic() > deadline:
            return got
        time.sleep(0.1)


def check_tracks(run, state, wanted):
    for key, name in (("media", h.MEDIA), ("es", DUBS["es"]), ("fr", DUBS["fr"])):
        got = wait_tracks(run.obs, name, wanted[key])
        run.check(got == wanted[key], f"{state}: {name!r} is on tracks "
                  f"{[t for t, on in sorted(got.items()) if on]} (wanted {[t for t, on in sorted(wanted[key].items()) if on]})")


def hotkey(run, name):
    run.obs.ws.call("TriggerHotkeyByName", {"hotkeyName": name})


def track_levels(run, path):
    """RMS of each recorded audio track, from its middle second."""
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                                      capture_output=True, text=True, check=True).stdout)
    audio = [stream for stream in probe["streams"] if stream["codec_type"] == "audio"]
    levels = []
    for index in range(len(audio)):
        wav = os.path.join(run.out, f"track-{index + 1}.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-map", f"0:a:{index}", "-ss", "1", "-t", "1",
                        "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", wav], check=True)
        levels.append(h.rms(h.read_wav(wav)[2]))
    return levels


def record(run, seconds):
    run.obs.ws.call("StartRecord")
    run.obs.ws.wait_event("RecordStateChanged", lambda d: d.get("outputState") == "OBS_WEBSOCKET_OUTPUT_STARTED")
    time.sleep(seconds)
    run.obs.ws.call("StopRecord")
    # The file is complete once the output has stopped.
    stopped = run.obs.ws.wait_event("RecordStateChanged",
                                    lambda d: d.get("outputState") == "OBS_WEBSOCKET_OUTPUT_STOPPED")
    return stopped["outputPath"]


def main():
    module, top, devservice, out = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(out, exist_ok=True)
    run = s.Run(module, top, devservice, out)
    try:
        routing(run)
    except h.Failure as failure:
        run.check(False, str(failure))
    return run.finish()


def routing(run):
    media = h.make_tone(os.path.join(run.out, "tone.wav"), s.TONE_HZ, 30)
    run.service = h.DevService(run.devservice, s.KEY, run.out, scenario=s.write_scenario(run, {"events": []}))
    h.store_key(s.KEY)
    run.obs = h.Obs(os.environ["HOME"], run.out, media=media,
                    plugin=(os.path.join(run.top, "tools", "install-module.sh"), run.module,
                            os.path.join(run.top, "data")),
                    plugin_settings={"audioSource": h.MEDIA, "sourceLanguage": "en", "autoConnect": True,
                                     "streamAudio": "es", "dubRecordingTracks": True,
                                     "targetLanguages": [{"code": "es", "dubbing": True, "captions": True},
                                                         {"code": "fr", "dubbing": True, "captions": False}]})
    run.obs._write("basic/profiles/E2E/basic.ini", advanced_profile(run.out))
    second_collection(run)
    run.obs.start(env={"PARLANTA_SERVER_URL": run.service.url})
    clock = s.LogClock(run.service.log_path)
    clock.when("session 1: authenticated", 30)
    # The session puts the dubs into the program scene, and they take their tracks.
    check_tracks(run, "in a session, the dubs in the scene", ROUTED)
    # OBS mixes only what the program shows: a dub taken out of it takes no track.
    for name in DUBS.values():
        item = run.obs.ws.call("GetSceneItemId", {"sceneName": h.SCENE, "sourceName": name})["sceneItemId"]
        run.obs.ws.call("RemoveSceneItem", {"sceneName": h.SCENE, "sceneItemId": item})
    check_tracks(run, "in a session, the dubs taken out of the scene", {"media": ALL, "es": NONE, "fr": NONE})
    for name in DUBS.values():
        run.obs.ws.call("CreateSceneItem", {"sceneName": h.SCENE, "sourceName": name})
    check_tracks(run, "in a session, the dubs back in the scene", ROUTED)

    path = record(run, 3)
    levels = track_levels(run, path)
    run.check(len(levels) == RECORDED_TRACKS, f"the recording has {RECORDED_TRACKS} audio tracks ({len(levels)})")
    # Track 4 holds the captured source alone: the original once.
    if len(levels) == RECORDED_TRACKS and levels[3] > 500:
        ratios = [level / levels[3] for level in levels]
        print("track RMS:", [round(level) for level in levels], flush=True)
        run.check(all(0.8 <= ratio <= 1.25 for ratio in ratios),
                  f"each track carries the original once, not twice (RMS against track 4: "
                  f"{[round(r, 2) for r in ratios]})")
    else:
        run.check(False, f"the original is on track 4 (RMS {levels})")

    # The stop hotkey's key, bound from the profile at start.
    run.obs.ws.call("TriggerHotkeyByKeySequence", {"keyId": "OBS_KEY_F13"})
    check_tracks(run, "after F13, the stop hotkey's key", {"media": ALL, "es": NONE, "fr": NONE})
    # The start key acts once the stopped session has closed, as the dock's Start does.
    clock.when("session 1: disconnected", 30)
    # The client may still be closing its side for a moment: the key is pressed until it takes.
    for _ in range(25):
        hotkey(run, "Parlanta.StartSession")
        time.sleep(0.2)
        if any("session 2: connected" in line for _, line in list(clock.lines)):
            break
    clock.when("session 2: authenticated", 30)
    check_tracks(run, "after the start hotkey", ROUTED)
    hotkey(run, "Parlanta.DubbedSpeechOff")
    check_tracks(run, "dubbed speech off", {"media": ALL, "es": NONE, "fr": NONE})
    run.check(run.obs.ws.call("GetInputMute", {"inputName": DUBS["es"]})["inputMuted"], "dubbed speech off mutes the dub")
    hotkey(run, "Parlanta.DubbedSpeechOn")
    check_tracks(run, "dubbed speech on", ROUTED)
    switch_collections(run)
    clock.stop.set()

    # Quit while routed; the next start, with no session, has the original tracks.
    run.quit_cleanly()
    collection = json.load(open(os.path.join(run.obs.config, "basic", "scenes", "E2E.json")))
    saved = [source for source in collection["sources"] if source["name"] == h.MEDIA][0]
    kept = saved.get("private_settings", {}).get("parlanta_original_mixers")
    # OBS writes the scene collection before it tells plug-ins that it quits:
    # the routed tracks are saved, and beside them the tracks as they were.
    run.check(saved.get("mixers") == 255 or kept == 255,
              f"the saved collection holds {h.MEDIA!r}'s tracks as they were (mixers {saved.get('mixers')}, "
              f"kept {kept})")
    settings_path = os.path.join(os.environ["HOME"], ".config", "parlanta-obs", "config.json")
    settings = json.load(open(settings_path))
    settings["autoConnect"] = False
    json.dump(settings, open(settings_path, "w"))
    run.obs.start()
    got = wait_tracks(run.obs, h.MEDIA, ALL)
    run.check(got == ALL, f"at the next start {h.MEDIA!r} is on every track again ({got})")
    if saved.get("mixers") != 255:
        run.check(f"gave '{h.MEDIA}' the audio tracks an earlier run had routed back (tracks 0xff)"
                  in run.obs.log_text(), "the next start says it gave the tracks back")
    run.quit_cleanly()
    for leftover in glob.glob(os.path.join(run.out, "*.mkv")):
        os.remove(leftover)


def wait_collection(run, name, seconds=30):
    """Until OBS has loaded the collection and answers requests again."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            if run.obs.ws.call("GetSceneCollectionList")["currentSceneCollectionName"] == name:
                run.obs.ws.call("GetCurrentProgramScene")
                return
        except h.Failure:
            if run.obs.process.poll() is not None:
                raise h.Failure(f"OBS exited ({run.obs.process.returncode}) while loading the scene collection "
                                f"{name!r}")
            if time.monotonic() > deadline:
                raise
        if time.monotonic() > deadline:
            raise h.Failure(f"OBS did not load the scene collection {name!r} within {seconds} s")
        time.sleep(0.2)


def second_collection(run):
    """A second scene collection like the first: a scene and a media source of the same names, no dubs, no captions."""
    collection = json.load(open(os.path.join(run.obs.config, "basic", "scenes", "E2E.json")))
    collection["name"] = "Second"
    for source in collection["sources"]:
        source["uuid"] = str(uuid.uuid4())
    scene = collection["sources"][0]
    for item in scene["settings"]["items"]:
        item["source_uuid"] = collection["sources"][1]["uuid"]
    run.obs._write("basic/scenes/Second.json", json.dumps(collection, indent=1))


def switch_collections(run):
    """A switch of scene collection during the session removes every source, the
    dubs, the caption source and the captured source too; OBS fails its cleanup
    and closes when a plug-in still holds one. The session's outputs come back
    in the new collection's program scene, made anew there or taken from the
    collection (which saved them), and the dubs are routed as before, not left on
    every track."""
    for name in ("Second", "E2E"):
        run.obs.ws.call("SetCurrentSceneCollection", {"sceneCollectionName": name})
        wait_collection(run, name)
        items = s.wait_for_items(run.obs.ws, h.SCENE, [CAPTION, *DUBS.values()], 5)
        run.check(all(output in items for output in (CAPTION, *DUBS.values())),
                  f"in the scene collection {name!r}, the program scene holds the caption and the dubs ({list(items)})")
        check_tracks(run, f"in the scene collection {name!r}", ROUTED)
    log = run.obs.log_text()
    run.check("Not all sources were cleared" not in log and log.count("All scene data cleared") >= 3,
              "OBS cleared each scene collection it left: the plug-in held none of its sources")


if __name__ == "__main__":
    sys.exit(main())
