"""RTCP as the receiver writes it and the sender reports it reads.

Every packet starts with a 4-byte header: 0x80 | count or format (5 bits),
packet type, and the length as 32-bit words after the header. The receiver
sends one compound packet per stream and round:

  RR   (201)  receiver SSRC; with a sender report seen, one report block
              about the sender SSRC: fraction lost (1), cumulative lost (3),
              extended highest sequence number, jitter, last SR (the middle
              32 bits of its NTP time), delay since last SR (1/65536 s)
  XR   (207)  receiver SSRC; a receiver reference time block: type 4,
              reserved 0, length 2, NTP seconds, NTP fraction
  PSFB (206)  format 15: receiver SSRC, sender SSRC, "CAST", acknowledged
              frame id (low 8 bits), number of loss fields, target delay in
              ms (16 bits), loss fields of 4 bytes: frame id (8 bits), packet
              id (16; 0xFFFF: the whole frame), bitmask of the next 8 packets
  APP  (204)  subtype 2: receiver SSRC, "CAST", then per frame: RTP
              timestamp, events - 1 (8 bits), time base in ms (24 bits),
              events of 4 bytes: packet id or delay in ms (16 bits), event
              code (4 bits) and offset from the time base in ms (12 bits)

The sender reads SR (200): sender SSRC, NTP seconds, NTP fraction, RTP
timestamp, packet count, octet count.
"""

import struct
import time

SR, RR, APP, PSFB, XR = 200, 201, 204, 206, 207
CAST_FORMAT = 15
RECEIVER_LOG_SUBTYPE = 2
CAST_NAME = b"CAST"
RRTR_BLOCK = 4
WHOLE_FRAME = 0xFFFF
MAX_PACKET = 1500
MAX_LOSS_FIELDS = 100
NTP_EPOCH_OFFSET = 2208988800  # seconds from 1900 to 1970

# Event codes of the receiver log.
EVENT_ACK_SENT = 11
EVENT_DECODED = 13
EVENT_PACKET_RECEIVED = 14
MAX_EVENTS_PER_FRAME = 256
MAX_EVENT_OFFSET_MS = 4095


class RtcpError(ValueError):
    pass


def ntp_time(unix_seconds=None):
    """(NTP seconds, NTP fraction) of a Unix time (now when None)."""
    t = time.time() if unix_seconds is None else unix_seconds
    seconds = int(t)
    fraction = int((t - seconds) * (1 << 32)) & 0xFFFFFFFF
    return (seconds + NTP_EPOCH_OFFSET) & 0xFFFFFFFF, fraction


def middle32(seconds, fraction):
    return ((seconds & 0xFFFF) << 16) | (fraction >> 16)


def is_rtcp(data):
    """RTCP and RTP share the port; RTCP's second byte is a packet type in
    194..210 (an RTP marker bit with payload type 66..82 looks the same)."""
    return len(data) >= 8 and 194 <= data[1] <= 210


def split(data):
    """The packets of a compound RTCP datagram: a list of
    (packet type, count or format, body after the header)."""
    packets = []
    offset = 0
    while offset < len(data):
        if len(data) - offset < 4:
            raise RtcpError("%d stray bytes after the last packet" % (len(data) - offset))
        first, packet_type, words = struct.unpack_from(">BBH", data, offset)
        if first >> 6 != 2:
            raise RtcpError("RTCP version %d" % (first >> 6))
        end = offset + 4 + 4 * words
        if end > len(data):
            raise RtcpError("packet type %d claims %d bytes, %d left"
                            % (packet_type, 4 * words, len(data) - offset - 4))
        packets.append((packet_type, first & 0x1F, bytes(data[offset + 4:end])))
        offset = end
    return packets


def parse_sender_report(body):
    """(sender SSRC, NTP seconds, NTP fraction, RTP timestamp, packets,
    octets) of an SR body."""
    if len(body) < 24:
        raise RtcpError("sender report of %d bytes" % len(body))
    return struct.unpack_from(">IIIIII", body, 0)


# --- building ------------------------------------------------------------

def packet(packet_type, count, body):
    if len(body) % 4:
        raise ValueError("RTCP bodies are whole 32-bit words")
    return struct.pack(">BBH", 0x80 | (count & 0x1F), packet_type, len(body) // 4) + body


def report_block(ssrc, fraction_lost, cumulative_lost, highest_sequence, jitter,
                 last_sr, delay_since_last_sr):
    cumulative = max(-(1 << 23), min((1 << 23) - 1, cumulative_lost)) & 0xFFFFFF
    return struct.pack(">IIIIII", ssrc, (fraction_lost << 24) | cumulative,
                       highest_sequence & 0xFFFFFFFF, jitter & 0xFFFFFFFF,
                       last_sr & 0xFFFFFFFF, delay_since_last_sr & 0xFFFFFFFF)


def receiver_report(ssrc, blocks=()):
    return packet(RR, len(blocks), struct.pack(">I", ssrc) + b"".join(blocks))


def reference_time(ssrc, seconds, fraction):
    return packet(XR, 0, struct.pack(">IBBHII", ssrc, RRTR_BLOCK, 0, 2, seconds, fraction))


def loss_fields(missing, limit=MAX_LOSS_FIELDS):
    """The 4-byte loss fields for `missing`: a list of (frame id8, sorted
    packet ids) in frame order, an empty list standing for the whole frame.
    A field names one packet id and a bitmask of the 8 after it."""
    fields = []
    for frame8, packet_ids in missing:
        if len(fields) >= limit:
            break
        if not packet_ids or WHOLE_FRAME in packet_ids:
            fields.append((frame8 & 0xFF, WHOLE_FRAME, 0))
            continue
        ids = sorted(set(packet_ids))
        i = 0
        while i < len(ids) and len(fields) < limit:
            base = ids[i]
            mask = 0
            i += 1
            while i < len(ids) and ids[i] - base <= 8:
                mask |= 1 << (ids[i] - base - 1)
                i += 1
            fields.append((frame8 & 0xFF, base, mask))
    return fields


def cast_feedback(ssrc, media_ssrc, ack_frame_id, target_delay_ms, fields):
    body = struct.pack(">II4sBBH", ssrc, media_ssrc, CAST_NAME, ack_frame_id & 0xFF,
                       len(fields), target_delay_ms & 0xFFFF)
    body += b"".join(struct.pack(">BHB", f, p, m) for f, p, m in fields)
    return packet(PSFB, CAST_FORMAT, body)


def receiver_log(ssrc, frames, budget=MAX_PACKET):
    """An APP packet with as many of `frames` as fit in `budget` bytes:
    each a (RTP timestamp, [(code, time in ms, packet id or delay)]) with
    the events in time order. A frame's events beyond 256, beyond 4095 ms
    after its first, or beyond the room left are given up. Returns (packet
    or b"", frames taken)."""
    head = 12
    entries = []
    used = head
    taken = 0
    for rtp_timestamp, events in frames:
        room = (budget - used - 8) // 4
        if room < 1:
            break
        chunk = events[:min(MAX_EVENTS_PER_FRAME, room)]
        base = chunk[0][1]
        chunk = [e for e in chunk if e[1] - base <= MAX_EVENT_OFFSET_MS]
        entry = struct.pack(">IB", rtp_timestamp & 0xFFFFFFFF, len(chunk) - 1)
        entry += (base & 0xFFFFFF).to_bytes(3, "big")
        for code, when, value in chunk:
            entry += struct.pack(">HH", value & 0xFFFF,
                                 ((code & 0xF) << 12) | ((when - base) & 0xFFF))
        entries.append(entry)
        used += len(entry)
        taken += 1
    if not entries:
        return b"", 0
    body = struct.pack(">I4s", ssrc, CAST_NAME) + b"".join(entries)
    return packet(APP, RECEIVER_LOG_SUBTYPE, body), taken
