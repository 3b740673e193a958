"""The media plane: one UDP socket that takes the sender's RTP and RTCP,
reassembles and decrypts frames, writes them out and answers with RTCP
feedback, with the media faults of the scenario.

Threads: one thread ("media") reads the socket and runs the plane's timers;
the control channel and the remote-display handler call `configure`,
`summary` and `power_off` from theirs. Everything the plane holds is under
`self.lock`.

The sender's address is learnt from the first datagram of a configured
stream after each configuration; replies go from the same socket to that address (the
sender's socket is connected, so it takes nothing from anywhere else).
Datagrams from any other address are counted and dropped.
"""

import collections
import heapq
import itertools
import json
import os
import random
import select
import socket
import struct
import threading
import time
import traceback

from media_plane import rtcp, rtp

# Linux's socket option (and control message) for nanosecond arrival times,
# which Python does not name.
SO_TIMESTAMPNS = 35
from media_plane.framecrypt import FrameCipher

KINDS = ("audio", "video")
EXTENSIONS = {"video": ".h264", "audio": ".aac"}
DEFAULT_RATE = {"video": 90000, "audio": 48000}
DEFAULT_PAYLOAD_TYPE = {"video": 96, "audio": 127}
FEEDBACK_TICK = 0.02       # how often missing packets are looked at
NACK_INTERVAL = 0.05       # a missing packet is asked for again after this
RTCP_INTERVAL = 0.5        # feedback is repeated at least this often while a stream runs
SENDER_REPORT_LOG = 4096   # sender reports kept per stream for the summary
MAX_DATAGRAM = 2048
RECEIVE_BUFFER = 4 << 20
MAX_PENDING_EVENTS = 4096  # events not yet reported; older ones are given up


class ConfigError(ValueError):
    pass


def _hex16(text, what):
    try:
        value = bytes.fromhex(text)
    except (TypeError, ValueError):
        raise ConfigError("%s is not hexadecimal: %r" % (what, text))
    if len(value) != 16:
        raise ConfigError("%s has %d bytes, not 16" % (what, len(value)))
    return value


class StreamConfig:
    """What the receiver knows of one stream: from the command line
    (`--stream`), the scenario's "streams", a control command or the OFFER."""

    FIELDS = ("kind", "ssrc", "receiver_ssrc", "payload_type", "aes_key", "aes_iv_mask",
              "rate", "target_delay_ms")

    def __init__(self, kind, ssrc, receiver_ssrc, payload_type=None, aes_key=None,
                 aes_iv_mask=None, rate=None, target_delay_ms=100):
        if kind not in KINDS:
            raise ConfigError("stream kind %r is neither audio nor video" % (kind,))
        self.kind = kind
        self.ssrc = self._u32(ssrc, "ssrc")
        self.receiver_ssrc = self._u32(receiver_ssrc, "receiver_ssrc")
        if self.ssrc == self.receiver_ssrc:
            raise ConfigError("a stream's sender and receiver SSRCs must differ")
        self.payload_type = DEFAULT_PAYLOAD_TYPE[kind] if payload_type is None else int(payload_type)
        if not 0 <= self.payload_type <= 127:
            raise ConfigError("payload type %d is not 0..127" % self.payload_type)
        if (aes_key is None) != (aes_iv_mask is None):
            raise ConfigError("give both the AES key and the IV mask, or neither")
        self.aes_key = None if aes_key is None else _hex16(aes_key, "aes_key")
        self.aes_iv_mask = None if aes_iv_mask is None else _hex16(aes_iv_mask, "aes_iv_mask")
        self.rate = int(rate) if rate else DEFAULT_RATE[kind]
        self.target_delay_ms = int(target_delay_ms)

    @staticmethod
    def _u32(value, what):
        try:
            v = int(value, 0) if isinstance(value, str) else int(value)
        except (TypeError, ValueError):
            raise ConfigError("%s is not a number: %r" % (what, value))
        if not 0 <= v <= 0xFFFFFFFF or isinstance(value, bool):
            raise ConfigError("%s %r is not a 32-bit unsigned number" % (what, value))
        return v

    @classmethod
    def from_dict(cls, d):
        if not isinstance(d, dict):
            raise ConfigError("a stream is a JSON object")
        unknown = set(d) - set(cls.FIELDS)
        if unknown:
            raise ConfigError("unknown stream fields: %s" % ", ".join(sorted(unknown)))
        for required in ("kind", "ssrc", "receiver_ssrc"):
            if required not in d:
                raise ConfigError("a stream needs %r" % required)
        return cls(**d)

    @classmethod
    def from_spec(cls, spec):
        """`KIND,ssrc=N,receiver_ssrc=N[,payload_type=N][,aes_key=HEX,aes_iv_mask=HEX]
        [,rate=N][,target_delay_ms=N]` (dashes may stand for underscores)."""
        parts = [p.strip() for p in spec.split(",") if p.strip()]
        if not parts:
            raise ConfigError("empty stream")
        d = {"kind": parts[0]}
        for item in parts[1:]:
            k, eq, v = item.partition("=")
            if not eq:
                raise ConfigError("stream field %r needs a value" % item)
            d[k.strip().replace("-", "_")] = v.strip()
        return cls.from_dict(d)

    def to_dict(self):
        d = {k: getattr(self, k) for k in self.FIELDS}
        d["aes_key"] = self.aes_key.hex().upper() if self.aes_key else None
        d["aes_iv_mask"] = self.aes_iv_mask.hex().upper() if self.aes_iv_mask else None
        return d


class Frame:
    __slots__ = ("id", "packets", "max_packet_id", "rtp_timestamp", "key_frame", "first_time",
                 "complete_time")

    def __init__(self, frame_id, packet, now):
        self.id = frame_id
        self.packets = {}
        self.max_packet_id = packet.max_packet_id
        self.rtp_timestamp = packet.timestamp
        self.key_frame = packet.key_frame
        self.first_time = now
        self.complete_time = None

    def missing(self, upto=None):
        last = self.max_packet_id if upto is None else min(upto, self.max_packet_id)
        return [i for i in range(last + 1) if i not in self.packets]


class Stream:
    """One configured stream: reassembly, output and the feedback state.
    Frame ids are expected to start at 0, as a new sender's do."""

    def __init__(self, config, path):
        self.config = config
        self.cipher = FrameCipher(config.aes_key, config.aes_iv_mask) if config.aes_key else None
        self.path = path
        self.out = open(path, "wb")
        self.frames = {}            # frame id -> Frame, not yet written
        self.decrypted = {}         # frame id -> payload, complete, waiting for earlier ones
        self.next_write = 0         # the oldest frame not yet complete in order
        self.newest = 0xFFFFFFFF    # newest frame id seen
        self.target_delay_ms = config.target_delay_ms
        self.nacked = {}            # (frame id, packet id or WHOLE_FRAME) -> last request time
        self.events = []            # (rtp timestamp, code, time in ms, value) not yet reported
        # The stream's RTP datagrams as they arrive (before any drop fault):
        # the last second of them, their bytes, and the fullest one-second
        # window that starts a second or more after the first of them.
        self.wire = collections.deque()
        self.wire_bytes = 0
        self.wire_first = None
        self.wire_window_max = 0
        self.last_sr = None         # (middle 32 bits of its NTP time, monotonic arrival)
        self.last_feedback = 0.0
        self.last_cast_feedback = 0.0
        self.feedback_due = False
        self.ack_sent = None
        # RTP statistics for the report block.
        self.base_seq = None
        self.max_seq = 0
        self.cycles = 0
        self.received = 0
        self.expected_prior = 0
        self.received_prior = 0
        self.jitter = 0.0
        self.transit = None
        self.stats = {"packets_received": 0, "packets_dropped": 0, "duplicates": 0,
                      "retransmissions_seen": 0, "frames_complete": 0, "frames_decrypted": 0,
                      "frames_written": 0, "bytes_written": 0, "nacks_sent": 0,
                      "packets_nacked": 0, "frames_nacked": 0, "acks_sent": 0,
                      "rtcp_sent": 0, "sender_reports": 0, "malformed_rtp": 0,
                      "playout_delay_changes": 0}
        self.frame_log = []         # per-frame records for the summary
        # (NTP time in seconds, RTP timestamp) of each sender report, the
        # newest SENDER_REPORT_LOG of them: how the sender's RTP clock runs
        # against its wall clock.
        self.sender_report_log = []

    @property
    def ack_id(self):
        return (self.next_write - 1) & 0xFFFFFFFF

    def close(self, flush_held):
        if self.out is None:
            return
        if flush_held:
            for fid in sorted(self.decrypted, key=lambda f: (f - self.next_write) & 0xFFFFFFFF):
                self._write(self.decrypted.pop(fid))
        self.out.close()
        self.out = None

    def _write(self, payload):
        if self.out is not None:
            self.out.write(payload)
            self.stats["frames_written"] += 1
            self.stats["bytes_written"] += len(payload)

    # --- RTP ----------------------------------------------------------------

    def _count_sequence(self, seq, timestamp, now):
        if self.base_seq is None:
            self.base_seq = self.max_seq = seq
        else:
            delta = (seq - self.max_seq) & 0xFFFF
            if 0 < delta < 0x8000:
                if seq < self.max_seq:
                    self.cycles += 1 << 16
                self.max_seq = seq
        self.received += 1
        arrival = int(now * self.config.rate)
        transit = arrival - timestamp
        if self.transit is not None:
            d = abs(transit - self.transit)
            self.jitter += (d - self.jitter) / 16.0
        self.transit = transit

    def on_packet(self, p, now):
        """Takes one RTP packet; returns whether feedback should go out now
        (a frame completed, or a frame that was already complete came again)."""
        self.stats["packets_received"] += 1
        self._count_sequence(p.sequence, p.timestamp, now)
        frame_id = rtp.expand_frame_id(p.frame_id8, self.newest)
        if rtp.newer(frame_id, self.newest):
            self.newest = frame_id
        ms = int(now * 1000)
        if len(self.events) > MAX_PENDING_EVENTS:
            del self.events[:len(self.events) - MAX_PENDING_EVENTS]
        self.events.append((p.timestamp, rtcp.EVENT_PACKET_RECEIVED, ms, p.packet_id))
        if p.playout_delay_ms is not None and p.playout_delay_ms != self.target_delay_ms:
            self.target_delay_ms = p.playout_delay_ms
            self.stats["playout_delay_changes"] += 1
        # A whole frame asked for stays asked for until it completes.
        asked = (self.nacked.pop((frame_id, p.packet_id), None) is not None
                 or (frame_id, rtcp.WHOLE_FRAME) in self.nacked)
        if asked:
            self.stats["retransmissions_seen"] += 1
        if not rtp.newer(frame_id, self.ack_id) or frame_id in self.decrypted:
            # Already complete: the sender did not hear our ACK, or resent
            # the last packet to kick us; repeat the ACK.
            self.stats["duplicates"] += 1
            if not asked:
                self.stats["retransmissions_seen"] += 1
            return True
        frame = self.frames.get(frame_id)
        if frame is None:
            frame = self.frames[frame_id] = Frame(frame_id, p, now)
        if p.packet_id in frame.packets:
            self.stats["duplicates"] += 1
            if not asked:
                self.stats["retransmissions_seen"] += 1
            return False
        if p.max_packet_id != frame.max_packet_id:
            self.stats["malformed_rtp"] += 1
            return False
        frame.packets[p.packet_id] = p.payload
        if p.key_frame:
            frame.key_frame = True
        if len(frame.packets) <= frame.max_packet_id:
            return False
        self._complete(frame, now)
        return True

    def _complete(self, frame, now):
        del self.frames[frame.id]
        frame.complete_time = now
        data = b"".join(frame.packets[i] for i in range(frame.max_packet_id + 1))
        if self.cipher is not None:
            data = self.cipher.crypt(frame.id, data)
            self.stats["frames_decrypted"] += 1
        self.stats["frames_complete"] += 1
        self.frame_log.append({"id": frame.id, "rtp_timestamp": frame.rtp_timestamp,
                               "key_frame": frame.key_frame, "size": len(data),
                               "packets": frame.max_packet_id + 1,
                               "first_packet": round(frame.first_time, 6),
                               "complete": round(now, 6)})
        for key in [k for k in self.nacked if k[0] == frame.id]:
            del self.nacked[key]
        self.decrypted[frame.id] = data
        while self.next_write in self.decrypted:
            self._write(self.decrypted.pop(self.next_write))
            self.next_write = (self.next_write + 1) & 0xFFFFFFFF
        self.events.append((frame.rtp_timestamp, rtcp.EVENT_ACK_SENT, int(now * 1000), 0))

    def missing(self, now, force=False):
        """[(frame id, [packet ids] or [] for the whole frame)] of what is
        missing and due to be asked for again, oldest frame first. A packet
        counts as missing once something after it has arrived."""
        result = []
        fid = (self.ack_id + 1) & 0xFFFFFFFF
        while not rtp.newer(fid, self.newest):
            if fid not in self.decrypted:
                frame = self.frames.get(fid)
                if frame is None:
                    key = (fid, rtcp.WHOLE_FRAME)
                    if force or now - self.nacked.get(key, -1e9) >= NACK_INTERVAL:
                        result.append((fid, []))
                else:
                    if fid == self.newest:
                        gaps = frame.missing(max(frame.packets))
                    else:
                        gaps = frame.missing()
                    due = [i for i in gaps
                           if force or now - self.nacked.get((fid, i), -1e9) >= NACK_INTERVAL]
                    if due:
                        result.append((fid, due))
            fid = (fid + 1) & 0xFFFFFFFF
        return result

    def mark_nacked(self, missing, now):
        for fid, ids in missing:
            if not ids:
                self.nacked[(fid, rtcp.WHOLE_FRAME)] = now
                self.stats["frames_nacked"] += 1
            for i in ids:
                self.nacked[(fid, i)] = now
                self.stats["packets_nacked"] += 1

    def report_block(self, now):
        if self.last_sr is None:
            return None
        highest = self.cycles + self.max_seq
        expected = highest - (self.base_seq or 0) + 1 if self.base_seq is not None else 0
        lost = expected - self.received
        interval_expected = expected - self.expected_prior
        interval_received = self.received - self.received_prior
        self.expected_prior, self.received_prior = expected, self.received
        interval_lost = interval_expected - interval_received
        fraction = 0
        if interval_expected > 0 and interval_lost > 0:
            fraction = min(255, (interval_lost << 8) // interval_expected)
        lsr, arrived = self.last_sr
        dlsr = int((now - arrived) * 65536)
        return rtcp.report_block(self.config.ssrc, fraction, lost, highest, int(self.jitter),
                                 lsr, dlsr)

    def on_wire(self, size, now):
        """Counts a datagram of the stream as it arrived (`now`: when, in
        seconds; only differences count)."""
        if self.wire_first is None:
            self.wire_first = now
        self.wire.append((now, size))
        self.wire_bytes += size
        while self.wire and self.wire[0][0] <= now - 1.0:
            self.wire_bytes -= self.wire.popleft()[1]
        if now - self.wire_first >= 2.0:
            self.wire_window_max = max(self.wire_window_max, self.wire_bytes)

    def summary(self, frames=True):
        d = {"kind": self.config.kind, "ssrc": self.config.ssrc,
             "receiver_ssrc": self.config.receiver_ssrc,
             "payload_type": self.config.payload_type,
             "encrypted": self.cipher is not None,
             "output": self.path,
             "last_ack_frame_id": self.ack_sent,
             "target_delay_ms": self.target_delay_ms,
             "frames_incomplete": len(self.frames) + len(self.decrypted),
             "wire_window_max_bytes": self.wire_window_max}
        d.update(self.stats)
        d["first_frame_time"] = self.frame_log[0]["complete"] if self.frame_log else None
        d["last_frame_time"] = self.frame_log[-1]["complete"] if self.frame_log else None
        d["sender_report_log"] = [list(r) for r in self.sender_report_log]
        if frames:
            d["frames"] = list(self.frame_log)
        return d


class MediaPlane:
    def __init__(self, scenario, log, host, port, output_dir):
        self.scenario = scenario
        self.log = log
        self.output_dir = output_dir
        os.makedirs(output_dir, exist_ok=True)
        self.lock = threading.RLock()
        self.host = host
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET,
                                  socket.SOCK_DGRAM)
        # Room for a pacer's burst while the media thread is busy (the
        # kernel caps it at net.core.rmem_max).
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
        try:
            # The kernel's arrival time of each datagram: on loopback the
            # moment it was sent, whatever keeps this thread busy.
            self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        except OSError:
            pass
        try:
            self.sock.bind((host, port))
        except OSError as e:
            self.sock.close()
            raise OSError("cannot bind the media plane to %s port %d: %s"
                          % (host, port, e.strerror or e)) from e
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self._other_sock = None       # for the wrong-port fault
        self._wake_r, self._wake_w = socket.socketpair()
        self.streams = {}             # sender SSRC -> Stream
        self.retired = []             # summaries of streams of earlier configurations
        self.generation = 0
        self.peer = None
        self.counters = {"datagrams": 0, "foreign_datagrams": 0, "unknown_ssrc": 0,
                         "malformed": 0, "rtcp_received": 0}
        self._timers = []
        self._timer_seq = itertools.count()
        self._drop_rng = None
        self._drop_counts = {}
        self._rrtr_newest = None
        self._stopped = False
        self._powered_off = False
        self._closed = threading.Event()
        self._thread = threading.Thread(target=self._run, name="media", daemon=True)

    def start(self):
        self._thread.start()
        self._call_later(FEEDBACK_TICK, self._tick)

    # --- configuration (any thread) -----------------------------------------

    def configure(self, configs, reason="control"):
        """Replaces every stream by `configs` (StreamConfig list) and forgets
        the sender's address. Returns the new streams' summaries."""
        kinds = [c.kind for c in configs]
        ssrcs = [c.ssrc for c in configs] + [c.receiver_ssrc for c in configs]
        if len(set(ssrcs)) != len(ssrcs):
            raise ConfigError("SSRCs of the streams must all differ")
        if len(set(kinds)) != len(kinds):
            raise ConfigError("at most one audio and one video stream")
        with self.lock:
            self._retire()
            self.generation += 1
            self.peer = None
            self.counters = dict.fromkeys(self.counters, 0)
            self._drop_rng = None
            self._drop_counts = {}
            for c in configs:
                suffix = "" if self.generation == 1 else "-%d" % self.generation
                path = os.path.join(self.output_dir, "%s%s%s" % (c.kind, suffix, EXTENSIONS[c.kind]))
                self.streams[c.ssrc] = Stream(c, path)
            self.log.event(0, "media-configured", json.dumps(
                {"reason": reason, "generation": self.generation,
                 "streams": [c.to_dict() for c in configs]}, separators=(",", ":")))
            return [s.summary() for s in self.streams.values()]

    def _retire(self):
        for s in self.streams.values():
            s.close(flush_held=True)
            self.retired.append(s.summary())
        self.streams = {}

    def summary(self, frames=True):
        with self.lock:
            for s in self.streams.values():
                if s.out is not None:
                    s.out.flush()
            retired = self.retired if frames else [
                {k: v for k, v in r.items() if k != "frames"} for r in self.retired]
            streams = retired + [s.summary(frames) for s in self.streams.values()]
            return {"port": self.port, "generation": self.generation,
                    "peer": "%s:%d" % self.peer[:2] if self.peer else None,
                    "powered_off": self._powered_off,
                    "streams": streams, **self.counters}

    def write_summary(self):
        data = self.summary()
        path = os.path.join(self.output_dir, "summary.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(data, f, indent=1)
        os.replace(path + ".tmp", path)
        return path

    def power_off(self):
        """Closes the socket at once: nothing more is received or sent. The
        media thread closes it (a socket it still waits on would stay open
        in the kernel until the wait ends); this returns once it is shut."""
        with self.lock:
            self._powered_off = True
        self._wake()
        self._closed.wait(2.0)
        self.log.event(0, "media-closed", "power off")

    def _wake(self):
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass  # already stopped

    def stop(self):
        with self.lock:
            self._stopped = True
            self._retire_streams_for_stop()
        self._wake()
        if self._thread.is_alive():
            self._thread.join(2.0)
        with self.lock:
            self._close_sockets()
            for s in (self._wake_r, self._wake_w):
                s.close()
        self.write_summary()

    def _retire_streams_for_stop(self):
        for s in self.streams.values():
            s.close(flush_held=True)

    def _close_sockets(self):
        for s in (self.sock, self._other_sock):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass
        self._other_sock = None

    # --- the media thread ----------------------------------------------------

    def _call_later(self, delay, fn):
        heapq.heappush(self._timers, (time.monotonic() + delay, next(self._timer_seq), fn))

    def _run(self):
        while True:
            with self.lock:
                if self._powered_off and not self._closed.is_set():
                    self._close_sockets()
                    self._closed.set()
                if self._stopped:
                    return
                timeout = 0.5
                if self._timers:
                    timeout = max(0.0, min(timeout, self._timers[0][0] - time.monotonic()))
                sock = None if self._powered_off else self.sock
            waitlist = [self._wake_r] + ([sock] if sock is not None else [])
            try:
                ready, _, _ = select.select(waitlist, [], [], timeout)
            except (OSError, ValueError):
                ready = []  # the socket was closed under us (power off)
            if self._wake_r in ready:
                self._wake_r.recv(64)
            if sock is not None and sock in ready:
                self._drain(sock)
            self._run_timers()

    def _drain(self, sock):
        for _ in range(256):
            try:
                data, ancillary, _, addr = sock.recvmsg(MAX_DATAGRAM, socket.CMSG_SPACE(16))
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            with self.lock:
                if self._powered_off or self._stopped:
                    return
                wire_time = None
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                        seconds, nanoseconds = struct.unpack("qq", value[:16])
                        wire_time = seconds + nanoseconds / 1e9
                try:
                    self._on_datagram(data, addr, wire_time)
                except Exception as e:  # a receiver bug must not end the plane
                    traceback.print_exc()
                    self.log.event(0, "error", "media: %r" % e)

    def _run_timers(self):
        while True:
            with self.lock:
                if self._stopped or not self._timers or self._timers[0][0] > time.monotonic():
                    return
                _, _, fn = heapq.heappop(self._timers)
                try:
                    fn()
                except Exception as e:
                    traceback.print_exc()
                    self.log.event(0, "error", "media timer: %r" % e)

    # --- incoming (media thread, under the lock) -----------------------------

    def _fault(self, name):
        return self.scenario.fault(name)

    def _on_datagram(self, data, addr, wire_time=None):
        self.counters["datagrams"] += 1
        if self.peer is None:
            # The sender is whoever first sends RTP or RTCP of a configured
            # stream; a stray datagram (say, a late one of an earlier
            # session) does not take its place.
            ssrc_at = 4 if rtcp.is_rtcp(data) else 8
            if len(data) < ssrc_at + 4 or int.from_bytes(
                    data[ssrc_at:ssrc_at + 4], "big") not in self.streams:
                self.counters["unknown_ssrc"] += 1
                return
            self.peer = addr
            self.log.event(0, "media-peer", "%s:%d" % addr[:2])
        elif addr[:2] != self.peer[:2]:
            self.counters["foreign_datagrams"] += 1
            return
        now = time.monotonic()
        if rtcp.is_rtcp(data):
            self._on_rtcp(data, now)
            return
        try:
            p = rtp.parse(data)
        except rtp.RtpError:
            self.counters["malformed"] += 1
            return
        stream = self.streams.get(p.ssrc)
        if stream is None:
            self.counters["unknown_ssrc"] += 1
            return
        if p.payload_type != stream.config.payload_type:
            stream.stats["malformed_rtp"] += 1
            return
        stream.on_wire(len(data), now if wire_time is None else wire_time)
        if self._dropped(stream, p):
            stream.stats["packets_dropped"] += 1
            return
        if stream.on_packet(p, now):
            self._feedback(stream, now)

    def _applies(self, fault, stream):
        kind = fault.get("kind", "all")
        return kind in ("all", "", stream.config.kind)

    def _dropped(self, stream, p):
        f = self._fault("rtp-drop")
        if f and self._applies(f, stream):
            if self._drop_rng is None:
                self._drop_rng = random.Random(f["seed"])
            if self._drop_rng.random() * 100.0 < float(f["percent"]):
                return True
        f = self._fault("rtp-drop-packets")
        if f and self._applies(f, stream):
            frame_id = rtp.expand_frame_id(p.frame_id8, stream.newest)
            wanted = _parse_pairs(f["packets"])
            key = (stream.config.ssrc, frame_id, p.packet_id)
            if (frame_id, p.packet_id) in wanted or (frame_id, None) in wanted:
                n = self._drop_counts.get(key, 0)
                if f["times"] <= 0 or n < f["times"]:
                    self._drop_counts[key] = n + 1
                    return True
        return False

    def _on_rtcp(self, data, now):
        self.counters["rtcp_received"] += 1
        try:
            packets = rtcp.split(data)
        except rtcp.RtcpError:
            self.counters["malformed"] += 1
            return
        for packet_type, _, body in packets:
            if packet_type != rtcp.SR:
                continue
            try:
                ssrc, seconds, fraction, rtp_timestamp, _, _ = rtcp.parse_sender_report(body)
            except rtcp.RtcpError:
                self.counters["malformed"] += 1
                continue
            stream = self.streams.get(ssrc)
            if stream is None:
                self.counters["unknown_ssrc"] += 1
                continue
            stream.stats["sender_reports"] += 1
            stream.sender_report_log.append((seconds + fraction / 2.0 ** 32, rtp_timestamp))
            del stream.sender_report_log[:-SENDER_REPORT_LOG]
            stream.last_sr = (rtcp.middle32(seconds, fraction), now)
            self._feedback(stream, now, cast=False)

    # --- feedback -----------------------------------------------------------

    def _tick(self):
        now = time.monotonic()
        for stream in list(self.streams.values()):
            if stream.base_seq is None and stream.last_sr is None:
                continue  # nothing heard yet
            if stream.feedback_due or stream.missing(now) or (
                    now - stream.last_feedback >= RTCP_INTERVAL):
                self._feedback(stream, now)
        self._call_later(FEEDBACK_TICK, self._tick)

    def _feedback(self, stream, now, cast=True):
        """Sends one compound RTCP packet for `stream` now, unless a fault
        holds it back. Without `cast` (the answer to a sender report) it
        holds the receiver report and reference time only: repeating the
        acknowledgement there would count as a duplicate ACK."""
        if self._fault("rtcp-silent") or self.peer is None or self._powered_off:
            return
        if cast:
            rate = self._fault("ack-rate")
            if rate:
                per_second = max(float(rate["per_second"]), 0.001)
                if now - stream.last_cast_feedback < 1.0 / per_second:
                    stream.feedback_due = True
                    return
            stream.feedback_due = False
            stream.last_feedback = now
            stream.last_cast_feedback = now
        data, nacking = self._build(stream, now, cast)
        copies = 1
        dup = self._fault("nack-duplicate")
        if dup and nacking:
            copies = max(1, int(dup["copies"]))
        delay = self._fault("ack-delay")
        for _ in range(copies):
            if delay and delay["ms"] > 0:
                generation = self.generation
                self._call_later(delay["ms"] / 1000.0,
                                 lambda d=data, g=generation: self._send_if(g, d))
            else:
                self._send(data)
        stream.stats["rtcp_sent"] += copies

    def _send_if(self, generation, data):
        if generation == self.generation:
            self._send(data)

    def _send(self, data):
        if self.peer is None or self._powered_off:
            return
        sock = self.sock
        if self._fault("rtcp-wrong-port"):
            if self._other_sock is None:
                self._other_sock = socket.socket(self.sock.family, socket.SOCK_DGRAM)
                self._other_sock.bind((self.host, 0))
            sock = self._other_sock
        try:
            sock.sendto(data, self.peer)
        except OSError as e:
            self.log.event(0, "media-send-failed", str(e))

    def _build(self, stream, now, cast=True):
        wrong = self._fault("rtcp-wrong-ssrc")
        ssrc = int(wrong["ssrc"]) if wrong else stream.config.receiver_ssrc
        block = stream.report_block(now)
        parts = [rtcp.receiver_report(ssrc, [block] if block else [])]
        settings = self.scenario
        if settings["rtcp_rrtr"]:
            unix = time.time()
            past = self._fault("rrtr-past")
            if past and self._rrtr_newest is not None:
                unix = self._rrtr_newest - past["ms"] / 1000.0
            else:
                self._rrtr_newest = max(unix, self._rrtr_newest or unix)
            parts.append(rtcp.reference_time(ssrc, *rtcp.ntp_time(unix)))
        if not cast:
            return self._malform(b"".join(parts)), False
        ack = stream.ack_id
        withhold = self._fault("ack-withhold")
        if withhold:
            limit = (int(withhold["from_frame"]) - 1) & 0xFFFFFFFF
            if rtp.newer(ack, limit):
                ack = limit
        missing = stream.missing(now)
        fields = rtcp.loss_fields([(fid & 0xFF, ids) for fid, ids in missing])
        parts.append(rtcp.cast_feedback(ssrc, stream.config.ssrc, ack,
                                        stream.target_delay_ms, fields))
        if missing:
            stream.mark_nacked(missing, now)
            stream.stats["nacks_sent"] += 1
        else:
            stream.stats["acks_sent"] += 1
        stream.ack_sent = ack
        if not settings["rtcp_event_log"]:
            stream.events = []
        elif stream.events:
            used = sum(len(p) for p in parts)
            frames = _group_events(stream.events)
            app, taken = rtcp.receiver_log(ssrc, [(f[0], f[1]) for f in frames],
                                           rtcp.MAX_PACKET - used)
            if app:
                parts.append(app)
                done = {id(f) for f in frames[:taken]}
                stream.events = [e for f in frames if id(f) not in done for e in f[2]]
        data = b"".join(parts)
        return self._malform(data), bool(missing)

    def _malform(self, data):
        f = self._fault("rtcp-malformed")
        if not f:
            return data
        kind = f["kind"]
        if kind == "truncated":
            return data[:-2]
        if kind == "short":
            return data[:7]
        if kind == "version":
            return bytes([0x40 | (data[0] & 0x3F)]) + data[1:]
        if kind == "app-name":
            return data + rtcp.packet(rtcp.APP, rtcp.RECEIVER_LOG_SUBTYPE,
                                      data[4:8] + b"XXXX")
        if kind == "xr-length":
            return data + rtcp.packet(rtcp.XR, 0, data[4:8] + bytes([4, 0, 0, 3]) + bytes(12))
        return data


def _group_events(events):
    """Events by frame, in order of first appearance: [(rtp timestamp,
    [(code, ms, value)], original events)]."""
    order = []
    by_frame = {}
    for e in events:
        entry = by_frame.get(e[0])
        if entry is None:
            entry = by_frame[e[0]] = (e[0], [], [])
            order.append(entry)
        entry[1].append((e[1], e[2], e[3]))
        entry[2].append(e)
    return order


def _parse_pairs(text):
    """"F:P;F:P;F" -> {(F, P), (F, None)}: frame and packet ids to drop;
    a frame alone drops all its packets."""
    pairs = set()
    for item in str(text).replace(" ", "").split(";"):
        if not item:
            continue
        frame, _, packet_id = item.partition(":")
        pairs.add((int(frame), int(packet_id) if packet_id else None))
    return pairs
