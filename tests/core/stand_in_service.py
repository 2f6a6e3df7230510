#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# A stand-in for the local service's start and end, as the plug-in sees them:
# its command line, its port on 127.0.0.1 and its one "listening on" line.
# STAND_IN_SERVICE_MODE chooses how it behaves:
#   listen    bind, print the line, hold connections until SIGTERM (the default)
#   progress  print a fetch's progress lines for two seconds (40 MB), then listen
#   silent    bind and never print the line
#   refuse    refuse --threads, as a service older than the option does
#   deaf      bind, print the line and ignore SIGTERM
#   missing   a model it cannot fetch before listening: "missing" and exit 1
#   point     print a line naming STAND_IN_SERVICE_PORT, where the test's own
#             in-process server listens, and wait
# and for --prepare:
#   listen    two files fetched in steps, then "ready" lines and exit 0
#   offline   one file fetched, the other "missing", exit 1
#   slow      progress lines for a minute (to be cancelled)
import argparse
import os
import signal
import socket
import sys
import time

mode = os.environ.get("STAND_IN_SERVICE_MODE", "listen")
parser = argparse.ArgumentParser(prog="parlanta-devservice")
parser.add_argument("--live", action="store_true")
parser.add_argument("--port", type=int, default=3002)
if mode != "refuse":
    parser.add_argument("--threads", type=int)
    parser.add_argument("--models")
    parser.add_argument("--languages", action="store_true")
    parser.add_argument("--prepare")
try:
    options = parser.parse_args()
except SystemExit:
    sys.exit(2)

if mode != "refuse" and options.languages:
    print("language en recognition=whisper translation=none voice=piper")
    print("language es recognition=sphinx translation=t5 voice=espeak")
    print("language de recognition=none translation=t5 voice=espeak")
    print("language ja recognition=whisper translation=none voice=espeak")
    sys.exit(0)

if mode != "refuse" and options.prepare:
    repos = [("Xenova/whisper-tiny", "onnx/encoder_model.onnx", 30_000_000),
             ("google-t5/t5-small", "model.safetensors", 240_000_000)]
    steps = 200 if mode == "slow" else 3
    for index, (repo, name, size) in enumerate(repos):
        if mode == "offline" and index == 1:
            print(f"missing {repo} cannot reach https://huggingface.co: Network unreachable", flush=True)
            sys.exit(1)
        for step in range(steps + 1):
            print(f"progress {repo} {name} {size * step // steps} {size}", flush=True)
            time.sleep(0.3 if mode == "slow" else 0.01)
        print(f"ready {repo}", flush=True)
    sys.exit(0)

if not os.environ.get("PARLANTA_DEVSERVICE_KEY"):
    print("parlanta-devservice: error: no key", file=sys.stderr)
    sys.exit(2)

if mode == "point":
    print(f"listening on ws://127.0.0.1:{os.environ['STAND_IN_SERVICE_PORT']}/ws/audio-pipeline", flush=True)
    while True:
        signal.pause()

listener = socket.socket()
try:
    listener.bind(("127.0.0.1", options.port))
except OSError as error:
    print(f"parlanta-devservice: error: cannot listen on port {options.port}: {error}", file=sys.stderr)
    sys.exit(1)
listener.listen()

if mode == "missing":
    print("missing onnx-community/whisper-base cannot reach https://huggingface.co: Network unreachable", flush=True)
    sys.exit(1)
if mode == "deaf":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if mode == "progress":
    for received in range(0, 5):
        print(f"progress onnx-community/whisper-base onnx/encoder_model.onnx {received * 10_000_000} 40000000",
              flush=True)
        time.sleep(0.4)
    print("ready onnx-community/whisper-base", flush=True)
if mode != "silent":
    print(f"listening on ws://127.0.0.1:{listener.getsockname()[1]}/ws/audio-pipeline", flush=True)
held = []
while True:
    connection, _ = listener.accept()
    held.append(connection)
