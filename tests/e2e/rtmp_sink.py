#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The receiving end of a live stream, as a streaming site is to OBS: an RTMP
server on 127.0.0.1 (a port the system chooses) that accepts one publisher
and writes its audio and video messages, unchanged, into an FLV file. It
answers only what a publisher waits for: the connection, the stream it
creates, and the start of publishing.

(ffmpeg's own "-listen 1" RTMP input fails with "Input/output error" once
OBS 30.2's publisher has connected, and OBS then sends no further frame, so
it cannot stand in here; ffmpeg reads the file this server writes.)
  rtmp_sink.py PORT_FILE OUT.flv"""
import os
import socket
import struct
import sys

port_file, flv_path = sys.argv[1], sys.argv[2]
HANDSHAKE_SIZE = 1536
SET_CHUNK_SIZE, AUDIO, VIDEO, INVOKE = 1, 8, 9, 20
OUT_CHUNK_SIZE = 128
STREAM_ID = 1


def amf_string(text):
    data = text.encode()
    return b"\x02" + struct.pack(">H", len(data)) + data


def amf_number(value):
    return b"\x00" + struct.pack(">d", value)


def amf_object(fields):
    body = b"".join(struct.pack(">H", len(k)) + k.encode() + v for k, v in fields.items())
    return b"\x03" + body + b"\x00\x00\x09"


AMF_NULL = b"\x05"


def read_amf_string(data, at):
    length = struct.unpack_from(">H", data, at + 1)[0]
    return data[at + 3:at + 3 + length].decode(), at + 3 + length


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.in_chunk_size = 128
        self.streams = {}  # chunk stream id -> header state and partial message

    def read(self, size):
        data = b""
        while len(data) < size:
            part = self.sock.recv(size - len(data))
            if not part:
                raise EOFError
            data += part
        return data

    def handshake(self):
        c0c1 = self.read(1 + HANDSHAKE_SIZE)
        self.sock.sendall(b"\x03" + bytes(8) + os.urandom(HANDSHAKE_SIZE - 8) + c0c1[1:])
        self.read(HANDSHAKE_SIZE)

    def message(self):
        """The next complete message: (type, timestamp, payload)."""
        while True:
            first = self.read(1)[0]
            fmt, csid = first >> 6, first & 0x3F
            if csid == 0:
                csid = 64 + self.read(1)[0]
            elif csid == 1:
                low, high = self.read(2)
                csid = 64 + low + high * 256
            state = self.streams.setdefault(csid, {"ts": 0, "delta": 0, "length": 0, "type": 0, "data": b""})
            if fmt <= 2:
                header = self.read(3 if fmt == 2 else 7 if fmt == 1 else 11)
                stamp = int.from_bytes(header[0:3], "big")
                if fmt <= 1:
                    state["length"] = int.from_bytes(header[3:6], "big")
                    state["type"] = header[6]
                if stamp == 0xFFFFFF:
                    stamp = struct.unpack(">I", self.read(4))[0]
                if fmt == 0:
                    state["ts"], state["delta"] = stamp, 0
                else:
                    state["delta"] = stamp
                    state["ts"] += stamp
            elif not state["data"]:
                state["ts"] += state["delta"]
            take = min(self.in_chunk_size, state["length"] - len(state["data"]))
            state["data"] += self.read(take)
            if len(state["data"]) < state["length"]:
                continue
            payload, state["data"] = state["data"], b""
            if state["type"] == SET_CHUNK_SIZE:
                self.in_chunk_size = struct.unpack(">I", payload[:4])[0] & 0x7FFFFFFF
                continue
            return state["type"], state["ts"], payload

    def send(self, kind, payload, stream_id=0, csid=3):
        header = bytes([csid]) + bytes(3) + len(payload).to_bytes(3, "big") + bytes([kind])
        header += struct.pack("<I", stream_id)
        chunks = [payload[i:i + OUT_CHUNK_SIZE] for i in range(0, len(payload), OUT_CHUNK_SIZE)] or [b""]
        self.sock.sendall(header + chunks[0] + b"".join(bytes([0xC0 | csid]) + c for c in chunks[1:]))

    def answer(self, payload):
        command, at = read_amf_string(payload, 0)
        transaction = struct.unpack_from(">d", payload, at + 1)[0]
        if command == "connect":
            self.send(INVOKE, amf_string("_result") + amf_number(transaction) +
                      amf_object({"fmsVer": amf_string("FMS/3,0,1,123"), "capabilities": amf_number(31)}) +
                      amf_object({"level": amf_string("status"), "code": amf_string("NetConnection.Connect.Success"),
                                  "description": amf_string("Connection succeeded."), "objectEncoding": amf_number(0)}))
        elif command == "createStream":
            self.send(INVOKE, amf_string("_result") + amf_number(transaction) + AMF_NULL + amf_number(STREAM_ID))
        elif command == "publish":
            self.send(INVOKE, amf_string("onStatus") + amf_number(0) + AMF_NULL +
                      amf_object({"level": amf_string("status"), "code": amf_string("NetStream.Publish.Start"),
                                  "description": amf_string("Publishing.")}), stream_id=STREAM_ID, csid=5)


def flv_tag(kind, timestamp, payload):
    header = bytes([kind]) + len(payload).to_bytes(3, "big") + (timestamp & 0xFFFFFF).to_bytes(3, "big")
    header += bytes([(timestamp >> 24) & 0xFF]) + bytes(3)
    return header + payload + struct.pack(">I", 11 + len(payload))


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    sock, _ = server.accept()
    connection = Connection(sock)
    with open(flv_path, "wb") as flv:
        flv.write(b"FLV\x01\x05" + struct.pack(">I", 9) + struct.pack(">I", 0))
        try:
            connection.handshake()
            while True:
                kind, timestamp, payload = connection.message()
                if kind == INVOKE:
                    connection.answer(payload)
                elif kind in (AUDIO, VIDEO):
                    flv.write(flv_tag(kind, timestamp, payload))
                    flv.flush()
        except (EOFError, ConnectionError):
            pass


main()
