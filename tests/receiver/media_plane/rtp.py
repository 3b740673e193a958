"""RTP packets with the cast header, as the sender writes them.

    bytes 0-11   RTP: 0x80, marker | payload type, sequence number,
                 RTP timestamp, SSRC (no CSRC, no RTP header extension)
    byte 12      cast flags: 0x80 key frame, 0x40 always set by senders,
                 0x01 a playout-delay extension follows the header
    byte 13      low 8 bits of the frame id
    bytes 14-15  packet id (0 for the first packet of the frame)
    bytes 16-17  max packet id (packets of the frame - 1)
    byte 18      low 8 bits of the referenced frame id
    bytes 19-22  only with flag 0x01: 0x04, 0x02, new playout delay in ms (16 bits)
    rest         the packet's piece of the (encrypted) frame

Multi-byte fields are big-endian.
"""

import struct

RTP_HEADER = 12
CAST_HEADER = 7
PLAYOUT_DELAY_EXTENSION = 4
KEY_FRAME_FLAG = 0x80
EXTENSION_FLAG = 0x01
PLAYOUT_DELAY_TYPE = 0x04
PLAYOUT_DELAY_LENGTH = 0x02


class RtpError(ValueError):
    pass


class RtpPacket:
    __slots__ = ("marker", "payload_type", "sequence", "timestamp", "ssrc", "key_frame",
                 "frame_id8", "packet_id", "max_packet_id", "reference_id8",
                 "playout_delay_ms", "payload")

    def __repr__(self):
        return ("RtpPacket(ssrc=%d, frame=%d, packet=%d/%d, seq=%d, %d bytes)"
                % (self.ssrc, self.frame_id8, self.packet_id, self.max_packet_id,
                   self.sequence, len(self.payload)))


def parse(data):
    """An RtpPacket from one datagram; RtpError when it is not one."""
    if len(data) < RTP_HEADER + CAST_HEADER:
        raise RtpError("%d bytes is too short for RTP with the cast header" % len(data))
    first, second, sequence, timestamp, ssrc = struct.unpack_from(">BBHII", data, 0)
    if first >> 6 != 2:
        raise RtpError("RTP version %d" % (first >> 6))
    if first & 0x30:
        raise RtpError("padding or RTP header extension bits set (0x%02x)" % first)
    csrc = first & 0x0F
    offset = RTP_HEADER + 4 * csrc
    if len(data) < offset + CAST_HEADER:
        raise RtpError("too short for %d CSRCs and the cast header" % csrc)
    p = RtpPacket()
    p.marker = bool(second & 0x80)
    p.payload_type = second & 0x7F
    p.sequence = sequence
    p.timestamp = timestamp
    p.ssrc = ssrc
    flags, p.frame_id8, p.packet_id, p.max_packet_id, p.reference_id8 = struct.unpack_from(
        ">BBHHB", data, offset)
    offset += CAST_HEADER
    p.key_frame = bool(flags & KEY_FRAME_FLAG)
    p.playout_delay_ms = None
    if flags & EXTENSION_FLAG:
        if len(data) < offset + PLAYOUT_DELAY_EXTENSION:
            raise RtpError("playout-delay extension flagged but missing")
        kind, length, delay = struct.unpack_from(">BBH", data, offset)
        if kind != PLAYOUT_DELAY_TYPE or length != PLAYOUT_DELAY_LENGTH:
            raise RtpError("unknown cast header extension %d/%d" % (kind, length))
        p.playout_delay_ms = delay
        offset += PLAYOUT_DELAY_EXTENSION
    if p.packet_id > p.max_packet_id:
        raise RtpError("packet id %d above max packet id %d" % (p.packet_id, p.max_packet_id))
    p.payload = bytes(data[offset:])
    return p


def expand_frame_id(id8, reference):
    """The 32-bit frame id whose low 8 bits are `id8` and that lies within
    -128..+127 of `reference` (32-bit arithmetic)."""
    candidate = ((reference & 0xFFFFFF00) | id8) & 0xFFFFFFFF
    diff = (candidate - reference) & 0xFFFFFFFF
    if diff >= 0x80000000:
        diff -= 1 << 32
    if diff > 127:
        candidate -= 256
    elif diff < -128:
        candidate += 256
    return candidate & 0xFFFFFFFF


def newer(a, b):
    """Whether frame id a comes after b (32-bit wrap-around)."""
    d = (a - b) & 0xFFFFFFFF
    return d != 0 and d < 0x80000000
