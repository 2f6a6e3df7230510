#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A stand-in for the cloud service in a real-OBS check: accepts the session on
127.0.0.1 (a port the system chooses), answers "auth" with "auth_ok", then plays
a caption scenario in steps that the check releases with marker files:

  after FOLDER/go:      three captions at once, then FOLDER/shown when the third is on screen long enough
  after FOLDER/stopped: the final transcript and a last caption, then FOLDER/last

  caption_service.py FOLDER SCENARIO.json
The chosen port is written to FOLDER/service.port."""
import asyncio
import json
import os
import sys

import websockets

folder, scenario_path = sys.argv[1], sys.argv[2]
with open(scenario_path, encoding="utf-8") as f:
    scenario = json.load(f)


def marker(name):
    return os.path.join(folder, name)


async def wait_for(name):
    while not os.path.exists(marker(name)):
        await asyncio.sleep(0.05)


def touch(name):
    with open(marker(name), "w", encoding="utf-8"):
        pass


def caption(text):
    return json.dumps({"type": "caption", "language": scenario["language"], "text": text,
                       "duration": scenario["durationSec"], "clipId": 0})


async def session(ws):
    auth = json.loads(await ws.recv())
    if auth.get("type") != "auth":
        return
    await ws.send(json.dumps({"type": "auth_ok", "maxTargetLanguages": 3}))
    # The uplink audio is read and dropped so that the client never blocks.
    drain = asyncio.ensure_future(drain_uplink(ws))
    await wait_for("go")
    for text in scenario["captions"]:
        await ws.send(caption(text))
    await asyncio.sleep(scenario["showSec"])
    touch("shown")
    await wait_for("stopped")
    await ws.send(json.dumps({"type": "transcript_final", "text": scenario["transcript"], "translations": {}}))
    await ws.send(caption(scenario["last"]))
    await asyncio.sleep(0.3)
    touch("last")
    await drain


async def drain_uplink(ws):
    try:
        async for _ in ws:
            pass
    except websockets.ConnectionClosed:
        pass


async def main():
    async with websockets.serve(session, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        with open(marker("service.port.tmp"), "w", encoding="utf-8") as f:
            f.write(str(port))
        os.rename(marker("service.port.tmp"), marker("service.port"))
        await asyncio.Future()


asyncio.run(main())
