"""The record log: one JSON object a line, flushed at once.

Every record the receiver gets is written before anything is sent in reply,
so a test that has seen the reply finds the request in the log. Lines:

  {"kind": "record", "conn": 1, "t": 0.0123, "protocolVersion": 0,
   "sourceId": "...", "destinationId": "receiver-0",
   "namespace": "urn:x-cast:...", "payloadType": 0,
   "payloadUtf8": "{...}"}            text payloads
   "payloadBinary": "0a00"            binary payloads, hex
  {"kind": "sent", ...}               the same fields, for what the receiver sent
  {"kind": "invalid", "conn": 1, "t": ..., "bytes": "hex"}   undecodable body
  {"kind": "event", "conn": 1, "t": ..., "event": "open" | "tls" | "close"
   | "refused" | ..., "detail": "..."}
  {"kind": "offer", "conn": 1, "t": ..., "seqNum": 3, "problems": [...],
   "notes": [...], "accepted": true, "offer": {...}}     a remote-display OFFER
  {"kind": "answer", "conn": 1, "t": ..., "mode": "ok", "answer": {...} | "text"}

`t` is seconds since the receiver started; every line also carries
`monotonic`, the same moment in seconds of CLOCK_MONOTONIC (the clock of
std::chrono::steady_clock), so a sender on this machine can place the
receiver's steps on its own time line.
"""

import json
import threading
import time


class RecordLog:
    def __init__(self, path=None):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._start = time.monotonic()
        self.lines = []  # kept in memory too, for in-process tests

    def _write(self, entry):
        now = time.monotonic()
        entry["t"] = round(now - self._start, 6)
        entry["monotonic"] = round(now, 6)
        text = json.dumps(entry, separators=(",", ":"))
        with self._lock:
            self.lines.append(entry)
            if self._file:
                self._file.write(text + "\n")
                self._file.flush()

    def record(self, conn, message, kind="record"):
        entry = {"kind": kind, "conn": conn,
                 "protocolVersion": message.protocol_version,
                 "sourceId": message.source_id,
                 "destinationId": message.destination_id,
                 "namespace": message.namespace,
                 "payloadType": message.payload_type}
        if message.payload_utf8 is not None:
            entry["payloadUtf8"] = message.payload_utf8
        if message.payload_binary is not None:
            entry["payloadBinary"] = message.payload_binary.hex()
        self._write(entry)

    def sent(self, conn, message):
        """A record the receiver sent (its frame may still be cut by a fault)."""
        self.record(conn, message, kind="sent")

    def invalid(self, conn, body):
        self._write({"kind": "invalid", "conn": conn, "bytes": body.hex()})

    def event(self, conn, event, detail=None):
        entry = {"kind": "event", "conn": conn, "event": event}
        if detail is not None:
            entry["detail"] = detail
        self._write(entry)

    def entry(self, kind, conn, **fields):
        """A line of another kind (the remote display's "offer", "answer")."""
        entry = {"kind": kind, "conn": conn}
        entry.update(fields)
        self._write(entry)

    def records(self):
        with self._lock:
            return [e for e in self.lines if e["kind"] == "record"]

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None
