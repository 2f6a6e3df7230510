#!/usr/bin/env python3
# A stand-in for the service's session endpoint on 127.0.0.1: it accepts any
# "auth" with "auth_ok" and then sends the same caption for one language once
# a second, so that a caption stays on screen while the session lasts.
#   caption_server.py PORT_FILE LANGUAGE TEXT
import asyncio
import json
import os
import sys

import websockets

port_file, language, text = sys.argv[1:4]


async def session(socket):
    try:
        async for message in socket:
            if isinstance(message, str) and json.loads(message).get("type") == "auth":
                await socket.send(json.dumps({"type": "auth_ok", "maxTargetLanguages": 5}))
                break
        while True:
            await socket.send(json.dumps({"type": "caption", "language": language, "text": text, "duration": 10}))
            await asyncio.sleep(1)
    except websockets.ConnectionClosed:
        pass  # OBS quit


async def main():
    async with websockets.serve(session, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".part", "w") as out:
            out.write(str(port))
        os.rename(port_file + ".part", port_file)
        await asyncio.Future()


asyncio.run(main())
