#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks a session's transcript files against its scenario: one SubRip and one
WebVTT file per track, strictly valid and complete, the cue texts in order
with their characters kept, caption cues as far apart as the caption
scheduling shows them (their reading time at least, their own time at most),
and ffmpeg reading the SubRip files too.
  check_transcripts.py FOLDER SCENARIO.json"""
import glob
import html
import json
import re
import subprocess
import sys

folder, scenario_path = sys.argv[1], sys.argv[2]
with open(scenario_path, encoding="utf-8") as f:
    scenario = json.load(f)
# A caption of duration d seconds is shown for d * 1000 + 500 ms, at least
# 1800 ms; while others wait behind it, no less than its reading time, 800 ms
# a line, so that the newest is up about 1.5 s after it came.
shown_ms = max(1800, int(scenario["durationSec"] * 1000) + 500)
readable_ms = 800
tolerance_ms = 400
TIME = r"(\d{2,}):(\d{2}):(\d{2})[,.](\d{3})"


def ms(match, first):
    h, m, s, f = (int(match.group(first + i)) for i in range(4))
    return ((h * 60 + m) * 60 + s) * 1000 + f


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.endswith("\n\n"):
        raise ValueError(f"{path}: last cue incomplete")
    blocks = [b.split("\n") for b in text.split("\n\n") if b]
    vtt = path.endswith(".vtt")
    if vtt:
        if blocks.pop(0) != ["WEBVTT"]:
            raise ValueError(f"{path}: no WEBVTT header")
    cues = []
    for number, lines in enumerate(blocks, 1):
        if not vtt and lines.pop(0) != str(number):
            raise ValueError(f"{path}: cue {number} not numbered in order")
        timing = re.fullmatch(TIME + " --> " + TIME, lines[0])
        if not timing or not lines[1:]:
            raise ValueError(f"{path}: bad cue {lines}")
        text = "\n".join(lines[1:])
        if vtt and ("<" in text or "-->" in text):
            raise ValueError(f"{path}: markup in {text!r}")
        cues.append((ms(timing, 1), ms(timing, 5), html.unescape(text) if vtt else text))
    return cues


def one(pattern):
    paths = glob.glob(f"{folder}/{pattern}")
    if len(paths) != 1:
        raise ValueError(f"expected one file {pattern}, found {paths}")
    return paths[0]


failures = []
for track, texts in ((scenario["language"], scenario["captions"] + [scenario["last"]]),
                     ("en-transcript", [scenario["transcript"]])):
    for extension in ("srt", "vtt"):
        try:
            path = one(f"parlanta-*-{track}.{extension}")
            cues = read(path)
        except ValueError as error:
            failures.append(str(error))
            continue
        if [c[2] for c in cues] != texts:
            failures.append(f"{path}: texts {[c[2] for c in cues]} != {texts}")
            continue
        print(f"{path.rsplit('/', 1)[1]}: {[(c[0], c[1]) for c in cues]}")
        if track == scenario["language"]:
            for earlier, later in zip(cues[:len(scenario['captions'])], cues[1:len(scenario['captions'])]):
                apart = later[0] - earlier[0]
                if not readable_ms - tolerance_ms <= apart <= shown_ms + tolerance_ms:
                    failures.append(f"{path}: cues {earlier} and {later} {apart} ms apart, not "
                                    f"{readable_ms} to {shown_ms} ms")
        if extension == "srt":
            read_back = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "webvtt", "-"],
                                       capture_output=True, text=True)
            # SubRip readers take "<...>" as a style tag, as ffmpeg does: the rest of the text must stay.
            plain = [re.sub(r"\s*<[^>]*>", "", t).split("\n")[0] for t in texts]
            if read_back.returncode != 0 or any(p not in read_back.stdout for p in plain):
                failures.append(f"{path}: ffmpeg reads {read_back.stdout!r} {read_back.stderr!r}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
