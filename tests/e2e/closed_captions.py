#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prints the CEA-608 caption texts of a video file, one per line in order, as
ffmpeg's closed-caption decoder reads them.

libobs appends the caption SEI after the picture's slices; ffmpeg's H.264
decoder skips an SEI that comes that late ("Late SEI is not implemented"),
while H.264 places SEI before the first slice of its access unit. The stream
is therefore copied as Annex B, each caption SEI moved ahead of its access
unit's first slice (nothing else changes), and that stream decoded.
  closed_captions.py FILE"""
import re
import subprocess
import sys
import tempfile

START = re.compile(b"\x00\x00\x01")
VCL = (1, 5)
SEI = 6
CAPTION_MARK = b"GA94"


def nal_units(data):
    starts = [m.end() for m in START.finditer(data)]
    for begin, end in zip(starts, starts[1:] + [len(data) + 3]):
        unit = data[begin:end - 3]
        yield unit.rstrip(b"\x00") if end <= len(data) else unit


def first_slice_of_picture(unit):
    # first_mb_in_slice is 0 exactly when its Exp-Golomb code is the single bit 1.
    return len(unit) > 1 and unit[1] & 0x80


def reorder(data):
    access_units, current, has_slice = [], [], False
    for unit in nal_units(data):
        kind = unit[0] & 0x1F
        if kind in VCL:
            if has_slice and first_slice_of_picture(unit):
                access_units.append(current)
                current, has_slice = [], False
            current.append(unit)
            has_slice = True
        elif kind == SEI and CAPTION_MARK in unit and has_slice:
            first = next(i for i, u in enumerate(current) if u[0] & 0x1F in VCL)
            current.insert(first, unit)
        else:
            if has_slice:
                access_units.append(current)
                current, has_slice = [], False
            current.append(unit)
    access_units.append(current)
    return b"".join(b"\x00\x00\x00\x01" + unit for au in access_units for unit in au)


def main(path):
    with tempfile.TemporaryDirectory() as folder:
        annexb = f"{folder}/video.h264"
        subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-bsf:v",
                        "h264_mp4toannexb", "-f", "h264", annexb], check=True)
        with open(annexb, "rb") as f:
            data = f.read()
        fixed = f"{folder}/captions-first.h264"
        with open(fixed, "wb") as f:
            f.write(reorder(data))
        # Raw H.264 has no timestamps, which the caption decoder needs: the frames get them in MP4.
        timed = f"{folder}/captions-first.mp4"
        subprocess.run(["ffmpeg", "-v", "error", "-framerate", "30", "-f", "h264", "-i", fixed, "-c", "copy", timed],
                       check=True)
        srt = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"movie={timed}[out0+subcc]",
                              "-map", "0:s", "-f", "srt", "-"], check=True, capture_output=True, text=True).stdout
    for block in srt.split("\n\n"):
        lines = block.strip().split("\n")[2:]
        if lines:
            # The decoder wraps each caption in its font and position tags.
            print(re.sub(r"<[^>]*>|\{[^}]*\}", "", " ".join(line.strip() for line in lines)))


main(sys.argv[1])
