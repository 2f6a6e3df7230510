#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A small obs-websocket 5 client for a real-OBS check: connects with the
password, then runs requests given on the command line, in order:

  start      StartStream, wait until it is active, then the same for StartRecord;
             then wait until each has written a frame
  stop       StopStream and StopRecord, wait until both are inactive; prints the recording's path
  wait:NAME  wait until the marker file NAME exists in FOLDER
  touch:NAME create the marker file NAME in FOLDER
  sleep:SEC  wait SEC seconds

  obs_remote.py PORT PASSWORD FOLDER STEP..."""
import asyncio
import base64
import hashlib
import json
import os
import sys
import uuid

import websockets

port, password, folder, steps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]


def secret(salt, challenge):
    digest = base64.b64encode(hashlib.sha256((password + salt).encode()).digest()).decode()
    return base64.b64encode(hashlib.sha256((digest + challenge).encode()).digest()).decode()


NOT_READY = 207


class NotReady(Exception):
    pass


class Obs:
    def __init__(self, ws):
        self.ws = ws

    async def request(self, kind, data=None):
        # Until OBS has finished loading, obs-websocket answers "not ready" (207).
        for _ in range(100):
            try:
                return await self.request_once(kind, data)
            except NotReady:
                await asyncio.sleep(0.2)
        raise RuntimeError(f"{kind}: OBS never became ready")

    async def request_once(self, kind, data):
        request_id = str(uuid.uuid4())
        await self.ws.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": request_id,
                                                       "requestData": data or {}}}))
        while True:
            message = json.loads(await self.ws.recv())
            if message["op"] == 7 and message["d"]["requestId"] == request_id:
                status = message["d"]["requestStatus"]
                if status["code"] == NOT_READY:
                    raise NotReady()
                if not status["result"]:
                    raise RuntimeError(f"{kind} failed: {status}")
                return message["d"].get("responseData", {})

    async def wait_active(self, status_request, active=True):
        for _ in range(200):
            if (await self.request(status_request))["outputActive"] == active:
                return
            await asyncio.sleep(0.1)
        raise RuntimeError(f"{status_request}: output did not become {'active' if active else 'inactive'}")

    async def wait_frames(self, status_request):
        # An output that joins running encoders starts at their next keyframe:
        # what it is sent before its first frame is lost to it.
        for _ in range(200):
            if (await self.request(status_request))["outputDuration"] > 0:
                return
            await asyncio.sleep(0.1)
        raise RuntimeError(f"{status_request}: output wrote no frame")


async def connect():
    for _ in range(100):
        try:
            return await websockets.connect(f"ws://127.0.0.1:{port}", max_size=None)
        except OSError:
            await asyncio.sleep(0.2)
    raise RuntimeError("obs-websocket did not answer")


async def main():
    ws = await connect()
    hello = json.loads(await ws.recv())["d"]
    identify = {"rpcVersion": 1, "eventSubscriptions": 0}
    if "authentication" in hello:
        identify["authentication"] = secret(hello["authentication"]["salt"], hello["authentication"]["challenge"])
    await ws.send(json.dumps({"op": 1, "d": identify}))
    if json.loads(await ws.recv())["op"] != 2:
        raise RuntimeError("not identified")
    obs = Obs(ws)
    for step in steps:
        if step == "start":
            # The stream first: a stream joining the encoders of a running
            # recording sends one frame only in this setup.
            await obs.request("StartStream")
            await obs.wait_active("GetStreamStatus")
            await obs.request("StartRecord")
            await obs.wait_active("GetRecordStatus")
            await obs.wait_frames("GetStreamStatus")
            await obs.wait_frames("GetRecordStatus")
        elif step == "stop":
            await obs.request("StopStream")
            recording = await obs.request("StopRecord")
            await obs.wait_active("GetStreamStatus", False)
            await obs.wait_active("GetRecordStatus", False)
            print(recording.get("outputPath", ""), flush=True)
        elif step.startswith("wait:"):
            while not os.path.exists(os.path.join(folder, step[5:])):
                await asyncio.sleep(0.05)
        elif step.startswith("sleep:"):
            await asyncio.sleep(float(step[6:]))
        elif step.startswith("touch:"):
            open(os.path.join(folder, step[6:]), "w", encoding="utf-8").close()
    await ws.close()


asyncio.run(main())
