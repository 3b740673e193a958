"""A scripted RTP/RTCP sender for the receiver's own tests.

It is written apart from the receiver's media plane (its own packetiser,
its own counter-mode keystream from single AES block operations and its
own feedback parser), so that a misreading of the wire format on one side
is not mirrored on the other.
"""

import select
import socket
import struct
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAX_PAYLOAD_LENGTH = 1472
HEADERS_ALLOWANCE = 20


def keystream_encrypt(key, iv_mask, frame_id, data):
    """AES-128-CTR of one frame, block by block: counter = IV mask XOR
    (frame id in bytes 8-11), then +1 per block as a 128-bit number."""
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    base = bytearray(16)
    base[8:12] = frame_id.to_bytes(4, "big")
    counter = int.from_bytes(bytes(a ^ b for a, b in zip(base, iv_mask)), "big")
    out = bytearray()
    for start in range(0, len(data), 16):
        block = ecb.update(counter.to_bytes(16, "big"))
        out += bytes(a ^ b for a, b in zip(data[start:start + 16], block))
        counter = (counter + 1) % (1 << 128)
    return bytes(out)


def packetize(data, frame_id, ssrc, payload_type, first_sequence, rtp_timestamp,
              key_frame=False, reference_id=None, playout_delay_ms=0,
              max_payload_length=MAX_PAYLOAD_LENGTH):
    """The frame's packets, cut as the project's sender cuts them."""
    size = len(data)
    if size == 0:
        return []
    per_packet = max_payload_length - HEADERS_ALLOWANCE
    count = (size + per_packet) // per_packet
    chunk = (size + count) // count
    packets = []
    offset = 0
    sequence = first_sequence
    packet_id = 0
    ref = frame_id if reference_id is None else reference_id
    while offset < size:
        piece = data[offset:offset + chunk]
        offset += len(piece)
        marker = 0x80 if offset >= size else 0
        flags = (0xC0 if key_frame else 0x40) | (0x01 if playout_delay_ms else 0)
        header = struct.pack(">BBHII", 0x80, marker | payload_type, sequence & 0xFFFF,
                             rtp_timestamp & 0xFFFFFFFF, ssrc)
        header += struct.pack(">BBHHB", flags, frame_id & 0xFF, packet_id, count - 1, ref & 0xFF)
        if playout_delay_ms:
            header += struct.pack(">BBH", 4, 2, playout_delay_ms)
        packets.append(header + piece)
        sequence += 1
        packet_id += 1
    return packets


def sender_report(ssrc, ntp_seconds, ntp_fraction, rtp_timestamp, packets, octets):
    return struct.pack(">BBHIIIIII", 0x80, 200, 6, ssrc, ntp_seconds, ntp_fraction,
                       rtp_timestamp, packets, octets)


class Feedback:
    """One compound RTCP packet from the receiver, taken apart."""

    def __init__(self, data, source=None):
        self.raw = data
        self.source = source
        self.types = []
        self.report_blocks = []   # dicts
        self.reference_times = []  # (seconds, fraction)
        self.cast = None          # dict
        self.events = []          # (rtp timestamp, code, ms, value)
        self.sender_ssrcs = []
        offset = 0
        while offset < len(data):
            first, packet_type, words = struct.unpack_from(">BBH", data, offset)
            if first >> 6 != 2:
                raise ValueError("version %d" % (first >> 6))
            count = first & 0x1F
            body = data[offset + 4:offset + 4 + 4 * words]
            if len(body) != 4 * words:
                raise ValueError("truncated packet")
            offset += 4 + 4 * words
            self.types.append(packet_type)
            self.sender_ssrcs.append(struct.unpack_from(">I", body, 0)[0])
            if packet_type == 201:
                for i in range(count):
                    ssrc, lost, highest, jitter, lsr, dlsr = struct.unpack_from(
                        ">IIIIII", body, 4 + 24 * i)
                    self.report_blocks.append({"ssrc": ssrc, "fraction_lost": lost >> 24,
                                               "cumulative_lost": lost & 0xFFFFFF,
                                               "highest": highest, "jitter": jitter,
                                               "lsr": lsr, "dlsr": dlsr})
            elif packet_type == 207:
                at = 4
                while at < len(body):
                    block_type, _, length = struct.unpack_from(">BBH", body, at)
                    if block_type == 4:
                        if length != 2:
                            raise ValueError("reference time block of length %d" % length)
                        self.reference_times.append(struct.unpack_from(">II", body, at + 4))
                    at += 4 + 4 * length
            elif packet_type == 206 and count == 15:
                _, media, name, ack, n, delay = struct.unpack_from(">II4sBBH", body, 0)
                if name != b"CAST":
                    continue
                losses = {}
                for i in range(n):
                    frame8, packet_id, mask = struct.unpack_from(">BHB", body, 16 + 4 * i)
                    ids = losses.setdefault(frame8, set())
                    ids.add(packet_id)
                    if packet_id != 0xFFFF:
                        for k in range(8):
                            if mask & (1 << k):
                                ids.add((packet_id + k + 1) & 0xFFFF)
                self.cast = {"media_ssrc": media, "ack": ack, "target_delay": delay,
                             "losses": losses, "fields": n}
            elif packet_type == 204:
                if body[4:8] != b"CAST":
                    raise ValueError("APP named %r" % body[4:8])
                at = 8
                while at < len(body):
                    rtp_ts, n = struct.unpack_from(">IB", body, at)
                    base = int.from_bytes(body[at + 5:at + 8], "big")
                    at += 8
                    for _ in range(n + 1):
                        value, code_offset = struct.unpack_from(">HH", body, at)
                        at += 4
                        self.events.append((rtp_ts, code_offset >> 12,
                                            base + (code_offset & 0xFFF), value))


class Stream:
    def __init__(self, ssrc, receiver_ssrc, payload_type, key=None, iv_mask=None):
        self.ssrc = ssrc
        self.receiver_ssrc = receiver_ssrc
        self.payload_type = payload_type
        self.key = key
        self.iv_mask = iv_mask
        self.sequence = 1000
        self.packets = {}  # frame id8 -> list of packets
        self.last_frame8 = None
        self.packet_count = 0
        self.octets = 0


class MediaSender:
    """A connected UDP socket to the receiver's media port, like the real
    sender's, with the frames it sent kept for retransmission."""

    def __init__(self, host, port, connect=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.address = (host, port)
        if connect:
            self.sock.connect(self.address)
        self.connected = connect
        self.feedback = []       # every Feedback received, in order
        self.resent = []         # (ssrc, frame id8, packet id) resent on request

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        if self.connected:
            self.sock.send(data)
        else:
            self.sock.sendto(data, self.address)

    def send_frame(self, stream, frame_id, data, key_frame=False, drop=(), order=None,
                   duplicate=(), playout_delay_ms=0):
        """Encrypts (when the stream has a key), cuts and sends one frame;
        packets in `drop` are kept but not sent, `order` reorders, packets in
        `duplicate` go twice."""
        if stream.key is not None:
            data = keystream_encrypt(stream.key, stream.iv_mask, frame_id, data)
        packets = packetize(data, frame_id, stream.ssrc, stream.payload_type, stream.sequence,
                            frame_id * 3000, key_frame, playout_delay_ms=playout_delay_ms)
        stream.sequence += len(packets)
        stream.packets[frame_id & 0xFF] = packets
        stream.last_frame8 = frame_id & 0xFF
        for i in (order if order is not None else range(len(packets))):
            stream.packet_count += 1
            stream.octets += len(packets[i]) - 19
            if i in drop:
                continue
            self.send_raw(packets[i])
            if i in duplicate:
                self.send_raw(packets[i])
        return packets

    def send_report(self, stream, ntp_seconds, ntp_fraction):
        self.send_raw(sender_report(stream.ssrc, ntp_seconds, ntp_fraction, 0,
                                    stream.packet_count, stream.octets))

    def receive(self, timeout):
        """The next Feedback within `timeout`, or None."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return None
        data, source = self.sock.recvfrom(4096)
        fb = Feedback(data, source)
        self.feedback.append(fb)
        return fb

    def resend(self, stream, losses):
        """Sends the packets a cast feedback asks for, each with a fresh
        sequence number."""
        for frame8, ids in sorted(losses.items()):
            packets = stream.packets.get(frame8)
            if packets is None:
                continue
            wanted = range(len(packets)) if 0xFFFF in ids else sorted(
                i for i in ids if i < len(packets))
            for i in wanted:
                p = bytearray(packets[i])
                struct.pack_into(">H", p, 2, stream.sequence & 0xFFFF)
                stream.sequence += 1
                self.send_raw(bytes(p))
                self.resent.append((stream.ssrc, frame8, i))

    def serve(self, stream, done, timeout=5.0, kickstart=0.2):
        """Answers feedback (resending what it asks for) until
        done(feedback) holds for one; that Feedback, or None at the end
        of `timeout`. Like the real sender, it resends the last packet of
        the newest frame when nothing has come for `kickstart` seconds (the
        receiver cannot ask for packets lost at the very end)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            fb = self.receive(min(kickstart, deadline - time.monotonic()))
            if fb is None:
                if stream.packets:
                    newest = stream.last_frame8
                    self.resend(stream, {newest: {len(stream.packets[newest]) - 1}})
                continue
            if fb.cast and fb.cast["losses"] and fb.cast["media_ssrc"] == stream.ssrc:
                self.resend(stream, fb.cast["losses"])
            if done(fb):
                return fb
        return None
