"""The media plane: wire vectors, reassembly and decryption, feedback and
its faults, against a scripted sender (media_sender.py)."""

import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import struct
import tempfile
import time
import unittest

from media_plane import framecrypt, plane, rtcp, rtp
from media_sender import Feedback, MediaSender, Stream, keystream_encrypt, packetize
from sender import RECEIVER_SCRIPT, ReceiverProcess, SharedReceiverTest

KEY = bytes(range(16))
MASK = bytes.fromhex("F0E1D2C3B4A5968778695A4B3C2D1E0F")
VIDEO = dict(kind="video", ssrc=1001, receiver_ssrc=1002, payload_type=96,
             aes_key=KEY.hex(), aes_iv_mask=MASK.hex())
AUDIO = dict(kind="audio", ssrc=999, receiver_ssrc=1000, payload_type=127,
             aes_key=MASK.hex(), aes_iv_mask=KEY.hex())


def frame_data(frame_id, size):
    return bytes((frame_id * 7 + i) & 0xFF for i in range(size))


class WireVectors(unittest.TestCase):
    def test_packet_with_playout_delay(self):
        # A 100-byte key frame announcing a playout delay of 400 ms.
        packets = packetize(bytes(range(100)), 5, 0x01020304, 96, 7, 0x11223344, key_frame=True,
                            playout_delay_ms=400)
        self.assertEqual(len(packets), 1)
        self.assertEqual(len(packets[0]), 123)
        self.assertEqual(packets[0][12:23].hex(), "c10500000000050402" + "0190")
        p = rtp.parse(packets[0])
        self.assertEqual((p.marker, p.payload_type, p.sequence, p.timestamp, p.ssrc),
                         (True, 96, 7, 0x11223344, 0x01020304))
        self.assertEqual((p.key_frame, p.frame_id8, p.packet_id, p.max_packet_id,
                          p.reference_id8, p.playout_delay_ms), (True, 5, 0, 0, 5, 400))
        self.assertEqual(p.payload, bytes(range(100)))

    def test_packet_sizes(self):
        for size, sizes in ((1451, [1451]), (1452, [727, 725]), (3000, [1001, 1001, 998])):
            with self.subTest(size=size):
                got = [len(rtp.parse(p).payload) for p in packetize(bytes(size), 0, 1, 96, 0, 0)]
                self.assertEqual(got, sizes)

    def test_malformed_rtp(self):
        good = packetize(bytes(10), 1, 1, 96, 0, 0)[0]
        cases = {
            "too short": good[:18],
            "version 1": bytes([0x40]) + good[1:],
            "padding": bytes([0xA0]) + good[1:],
            "packet id above max": good[:14] + b"\x00\x02\x00\x01" + good[18:],
            "extension flagged, missing": good[:12] + b"\x41" + good[13:19],
            "unknown extension": good[:12] + b"\x41" + good[13:19] + b"\x05\x02\x00\x10",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(rtp.RtpError):
                    rtp.parse(data)

    def test_frame_id_expansion(self):
        cases = [  # (id8, reference, expected)
            (0, 0xFFFFFFFF, 0), (254, 253, 254), (255, 254, 255), (0, 255, 256), (1, 256, 257),
            (250, 257, 250), (0x7F, 0, 0x7F), (0x80, 0, 0xFFFFFF80), (3, 0xFFFFFFFE, 3),
        ]
        for id8, reference, expected in cases:
            with self.subTest(id8=id8, reference=reference):
                self.assertEqual(rtp.expand_frame_id(id8, reference), expected)

    def test_loss_fields(self):
        cases = [
            ("bitmask", [(7, [10, 11, 13])], [(7, 10, 0x05)]),
            ("whole frame", [(7, [])], [(7, 0xFFFF, 0)]),
            ("next field past 8", [(1, [0, 8, 9])], [(1, 0, 0x80), (1, 9, 0)]),
            ("frames in order", [(3, [1]), (4, [])], [(3, 1, 0), (4, 0xFFFF, 0)]),
        ]
        for name, missing, fields in cases:
            with self.subTest(name):
                self.assertEqual(rtcp.loss_fields(missing), fields)
        self.assertEqual(len(rtcp.loss_fields([(1, list(range(0, 2000, 2)))])), 100)

    def test_counter_block(self):
        mask = bytes(range(16, 32))
        expected = bytes(a ^ b for a, b in zip(mask, bytes.fromhex("00000000000000000000010200000000")))
        self.assertEqual(framecrypt.counter_block(258, mask), expected)

    def test_decryption_matches_block_by_block_counter(self):
        cipher = framecrypt.FrameCipher(KEY, MASK)
        # 17 bytes: two counter blocks; a mask whose low 8 bytes are all
        # 0xFF carries into the high 8 bytes for the second block.
        carry_mask = bytes(8) + b"\xFF" * 8
        for name, mask, frame_id, size in (("two blocks", MASK, 9, 17),
                                           ("carry", carry_mask, 0, 40),
                                           ("one byte", MASK, 0xFFFFFFFF, 1)):
            with self.subTest(name):
                data = frame_data(frame_id & 0xFF, size)
                encrypted = keystream_encrypt(KEY, mask, frame_id, data)
                self.assertEqual(framecrypt.FrameCipher(KEY, mask).crypt(frame_id, encrypted), data)
        self.assertNotEqual(cipher.crypt(1, bytes(16)), cipher.crypt(2, bytes(16)))
        self.assertEqual(cipher.crypt(1, b""), b"")

    def test_event_log_fits_the_packet(self):
        # 200 frames of 300 events each: every APP packet stays within a
        # datagram, and no frame entry holds more than 256 events.
        events = [(ts, [(rtcp.EVENT_PACKET_RECEIVED, 1000 + i, i) for i in range(300)])
                  for ts in range(200)]
        app, taken = rtcp.receiver_log(5, events, 1400)
        self.assertLessEqual(len(app), 1400)
        self.assertEqual(taken, 2)
        self.assertEqual(app[16], 255)  # 256 events in the first entry
        app, taken = rtcp.receiver_log(5, events, 100)
        self.assertEqual((len(app), taken), (100, 1))
        self.assertEqual(rtcp.receiver_log(5, events, 20), (b"", 0))

    def test_ntp_time(self):
        self.assertEqual(rtcp.ntp_time(1000000000.5), (3208988800, 2147483648))
        self.assertEqual(rtcp.middle32(0x12345678, 0x9ABCDEF0), 0x56789ABC)

    def test_stream_configuration_errors(self):
        cases = {
            "kind": "radio,ssrc=1,receiver_ssrc=2",
            "same ssrcs": "video,ssrc=1,receiver_ssrc=1",
            "short key": "video,ssrc=1,receiver_ssrc=2,aes_key=00,aes_iv_mask=00",
            "key without mask": "video,ssrc=1,receiver_ssrc=2,aes_key=" + KEY.hex(),
            "unknown field": "video,ssrc=1,receiver_ssrc=2,colour=blue",
            "ssrc too big": "video,ssrc=4294967296,receiver_ssrc=2",
        }
        for name, spec in cases.items():
            with self.subTest(name):
                with self.assertRaises(plane.ConfigError):
                    plane.StreamConfig.from_spec(spec)


class HostileInput(unittest.TestCase):
    def test_random_and_mutated_datagrams(self):
        import random
        import recordlog
        import scenario
        directory = tempfile.mkdtemp(prefix="receiver-media-")
        self.addCleanup(shutil.rmtree, directory, True)
        media = plane.MediaPlane(scenario.Scenario(), recordlog.RecordLog(), "127.0.0.1", 0,
                                 directory)
        self.addCleanup(media.stop)
        media.configure([plane.StreamConfig.from_dict(VIDEO)])
        rng = random.Random(11)
        valid = packetize(frame_data(1, 5000), 1, VIDEO["ssrc"], 96, 0, 0)
        report = struct.pack(">BBHIIIIII", 0x80, 200, 6, VIDEO["ssrc"], 1, 2, 3, 4, 5)
        peer = ("127.0.0.1", 9)
        with media.lock:
            for n in range(3000):
                base = bytearray(rng.choice(valid + [report]))
                for _ in range(rng.randrange(1, 4)):
                    base[rng.randrange(len(base))] = rng.randrange(256)
                data = bytes(base[:rng.randrange(len(base) + 1)]) if n % 3 else bytes(base)
                if n % 7 == 0:
                    data = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
                media._on_datagram(data, peer)
        summary = media.summary(frames=False)
        self.assertEqual(summary["datagrams"], 3000)


class MediaPlaneTest(SharedReceiverTest):
    """One receiver for the class; each test configures its streams anew,
    with SSRCs of its own, so that nothing a test before it sent can pass
    for this test's sender."""

    serial = 0

    def setUp(self):
        super().setUp()
        MediaPlaneTest.serial += 1
        base = 10000 * MediaPlaneTest.serial
        self.configs = [dict(VIDEO, ssrc=base + 1, receiver_ssrc=base + 2),
                        dict(AUDIO, ssrc=base + 3, receiver_ssrc=base + 4)]
        self.receiver.command(op="media-configure", streams=self.configs)
        self.sender = MediaSender("127.0.0.1", self.receiver.media_port)
        self.video = Stream(base + 1, base + 2, 96, KEY, MASK)
        self.audio = Stream(base + 3, base + 4, 127, MASK, KEY)

    def tearDown(self):
        self.sender.close()

    def fault(self, name, **params):
        self.receiver.command(op="fault", name=name, params=params)

    def summary(self, kind):
        return [s for s in self.receiver.command(op="media-summary")["streams"]
                if s["kind"] == kind][-1]

    def acked(self, stream, frame_id):
        return lambda fb: (fb.cast is not None and fb.cast["media_ssrc"] == stream.ssrc
                           and fb.cast["ack"] == frame_id & 0xFF and not fb.cast["losses"])

    def read_output(self, kind):
        with open(self.summary(kind)["output"], "rb") as f:
            return f.read()

    def test_reassembles_and_decrypts_in_frame_order(self):
        sizes = [4000, 10, 1452, 2904, 1, 6000]
        sent = {}
        # Frame 2 goes before frame 1; packets of frame 3 arrive backwards,
        # and some packets come twice.
        for frame_id in (0, 2, 1, 3, 4, 5):
            data = frame_data(frame_id, sizes[frame_id])
            sent[frame_id] = data
            count = len(packetize(data, frame_id, 1, 96, 0, 0))
            order = list(reversed(range(count))) if frame_id == 3 else None
            self.sender.send_frame(self.video, frame_id, data, key_frame=frame_id == 0,
                                   order=order, duplicate={0})
        self.sender.send_frame(self.audio, 0, b"\xff\xf1audio")
        self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 5)))
        video = self.summary("video")
        self.assertEqual(video["frames_complete"], 6)
        self.assertEqual(video["frames_decrypted"], 6)
        self.assertEqual(video["last_ack_frame_id"], 5)
        self.assertGreaterEqual(video["duplicates"], 6)
        self.assertEqual([f["id"] for f in video["frames"]], [0, 2, 1, 3, 4, 5])
        self.assertEqual([f["key_frame"] for f in video["frames"]][:2], [True, False])
        for f in video["frames"]:
            self.assertLessEqual(f["first_packet"], f["complete"])
        self.assertEqual(self.read_output("video"), b"".join(sent[i] for i in range(6)))
        self.assertTrue(self.read_output("video"))
        self.assertIsNotNone(self.sender.serve(self.audio, self.acked(self.audio, 0)))
        self.assertEqual(self.read_output("audio"), b"\xff\xf1audio")

    def test_asks_for_missing_packets_and_frames(self):
        # The second packet of frame 1, the first of frame 3 and all of
        # frame 5 are lost once; the sender resends what the feedback asks.
        self.fault("rtp-drop-packets", packets="1:1;3:0;5", times=1, kind="video")
        sent = [frame_data(i, 3500) for i in range(8)]
        for i, data in enumerate(sent):
            self.sender.send_frame(self.video, i, data)
        self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 7)))
        resent = {(f, p) for _, f, p in self.sender.resent}
        self.assertTrue({(1, 1), (3, 0), (5, 0), (5, 1), (5, 2)} <= resent, resent)
        asked = [fb.cast["losses"] for fb in self.sender.feedback if fb.cast and fb.cast["losses"]]
        self.assertIn({0xFFFF}, [losses.get(5) for losses in asked])
        video = self.summary("video")
        self.assertEqual(video["packets_dropped"], 5)
        self.assertGreaterEqual(video["nacks_sent"], 1)
        self.assertGreaterEqual(video["retransmissions_seen"], 5)
        self.assertEqual(self.read_output("video"), b"".join(sent))

    def test_recovers_from_random_loss(self):
        self.fault("rtp-drop", percent=25.0, seed=3, kind="all")
        sent = [frame_data(i, 2000 + 300 * (i % 5)) for i in range(40)]
        for i, data in enumerate(sent):
            self.sender.send_frame(self.video, i, data)
        done = self.sender.serve(self.video, self.acked(self.video, 39), timeout=10)
        self.assertIsNotNone(done)
        self.assertEqual(self.read_output("video"), b"".join(sent))
        self.assertGreater(self.summary("video")["packets_dropped"], 0)

    def test_answers_sender_report_with_report_block(self):
        self.sender.send_frame(self.video, 0, frame_data(0, 100))
        self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 0)))
        seconds, fraction = rtcp.ntp_time()
        self.sender.send_report(self.video, seconds, fraction)
        fb = self.sender.serve(self.video, lambda fb: bool(fb.report_blocks))
        self.assertIsNotNone(fb)
        # A compound packet starts with the RR; the answer to a sender
        # report carries no cast feedback (it would be a duplicate ACK).
        self.assertEqual(fb.types, [201, 207])
        self.assertIsNone(fb.cast)
        self.assertEqual(set(fb.sender_ssrcs), {self.video.receiver_ssrc})
        block = fb.report_blocks[0]
        self.assertEqual(block["ssrc"], self.video.ssrc)
        self.assertEqual(block["lsr"], ((seconds & 0xFFFF) << 16) | (fraction >> 16))
        self.assertLess(block["dlsr"], 65536)  # under a second
        self.assertEqual(block["highest"], self.video.sequence - 1)
        self.assertEqual(block["cumulative_lost"], 0)
        ref_seconds, _ = fb.reference_times[0]
        self.assertLessEqual(abs(ref_seconds - seconds), 2)

    def test_event_log_reports_packets_and_acks(self):
        self.sender.send_frame(self.video, 0, frame_data(0, 3000))
        self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 0)))
        events = [e for fb in self.sender.feedback for e in fb.events]
        packets = sorted(e[3] for e in events if e[1] == rtcp.EVENT_PACKET_RECEIVED)
        self.assertEqual(packets, [0, 1, 2])
        self.assertEqual([e[1] for e in events].count(rtcp.EVENT_ACK_SENT), 1)
        self.assertEqual({e[0] for e in events}, {0})  # the frame's RTP timestamp

    def test_new_playout_delay_becomes_the_target_delay(self):
        self.sender.send_frame(self.video, 0, frame_data(0, 10), playout_delay_ms=400)
        fb = self.sender.serve(self.video, self.acked(self.video, 0))
        self.assertEqual(fb.cast["target_delay"], 400)

    def test_rtcp_faults(self):
        cases = [
            ("rtcp-wrong-ssrc", {"ssrc": 77},
             lambda fb: self.assertEqual(set(fb.sender_ssrcs), {77})),
            ("ack-withhold", {"from_frame": 0},
             lambda fb: self.assertEqual(fb.cast["ack"], 0xFF)),
        ]
        for name, params, check in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.fault(name, **params)
                self.sender.send_frame(self.video, 0, frame_data(0, 10))
                fb = self.sender.receive(2.0)
                self.assertIsNotNone(fb)
                check(fb)

    def test_silent_then_resumes(self):
        self.fault("rtcp-silent")
        self.sender.send_frame(self.video, 0, frame_data(0, 10))
        self.assertIsNone(self.sender.receive(0.3))
        self.receiver.command(op="clear-fault", name="rtcp-silent")
        self.sender.send_frame(self.video, 1, frame_data(1, 10))
        self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 1)))

    def test_wrong_port(self):
        self.sender.close()
        self.sender = MediaSender("127.0.0.1", self.receiver.media_port, connect=False)
        self.fault("rtcp-wrong-port")
        self.sender.send_frame(self.video, 0, frame_data(0, 10))
        fb = self.sender.receive(2.0)
        self.assertIsNotNone(fb)
        self.assertNotEqual(fb.source[1], self.receiver.media_port)

    def test_duplicate_nacks(self):
        self.fault("nack-duplicate", copies=3)
        self.fault("rtp-drop-packets", packets="0:0", times=0)
        self.sender.send_frame(self.video, 0, frame_data(0, 3000))
        first = self.sender.serve(self.video, lambda fb: bool(fb.cast and fb.cast["losses"]))
        self.assertIsNotNone(first)
        copies = [self.sender.receive(1.0) for _ in range(2)]
        self.assertEqual([c.raw if c else None for c in copies], [first.raw, first.raw])

    def test_reference_time_from_the_past(self):
        self.sender.send_frame(self.video, 0, frame_data(0, 10))
        first = self.sender.receive(2.0)
        self.fault("rrtr-past", ms=600)
        self.sender.send_frame(self.video, 1, frame_data(1, 10))
        second = self.sender.receive(2.0)
        to_seconds = lambda fb: fb.reference_times[0][0] + fb.reference_times[0][1] / 2 ** 32
        self.assertGreaterEqual(to_seconds(first) - to_seconds(second), 0.59)

    def test_ack_rate_and_delay(self):
        self.fault("ack-rate", per_second=2.0)
        for i in range(10):
            self.sender.send_frame(self.video, i, frame_data(i, 10))
        first = self.sender.receive(2.0)
        self.assertIsNotNone(first)
        # The next one waits half a second: judged by the times the receiver
        # wrote in them, not by when this test got to read them.
        is_video = lambda fb: fb is None or (fb.cast and fb.cast["media_ssrc"] == self.video.ssrc)
        second = self.sender.receive(2.0)
        while not is_video(second):
            second = self.sender.receive(2.0)
        self.assertIsNotNone(second)
        to_seconds = lambda fb: fb.reference_times[0][0] + fb.reference_times[0][1] / 2 ** 32
        self.assertGreaterEqual(to_seconds(second) - to_seconds(first), 0.45)
        self.assertEqual(self.sender.serve(self.video, self.acked(self.video, 9)).cast["ack"], 9)
        self.receiver.command(op="clear-fault", name="ack-rate")
        self.fault("ack-delay", ms=300)
        started = time.monotonic()
        self.sender.send_frame(self.video, 10, frame_data(10, 10))
        self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 10)))
        self.assertGreaterEqual(time.monotonic() - started, 0.29)

    def test_malformed_rtcp(self):
        for kind in ("truncated", "short", "version", "app-name", "xr-length"):
            with self.subTest(kind):
                self.fault("rtcp-malformed", kind=kind)
                self.sender.send_frame(self.video, 0, frame_data(0, 10))
                self.sender.sock.settimeout(2.0)
                data = self.sender.sock.recv(4096)
                with self.assertRaises((ValueError, struct.error)):
                    Feedback(data)
                self.receiver.command(op="media-configure", streams=self.configs)

    def test_foreign_and_unknown_datagrams(self):
        self.sender.send_frame(self.video, 0, frame_data(0, 10))
        self.assertIsNotNone(self.sender.receive(2.0))
        stranger = MediaSender("127.0.0.1", self.receiver.media_port)
        try:
            stranger.send_frame(Stream(self.video.ssrc, self.video.receiver_ssrc, 96, KEY, MASK),
                                1, b"x")
            unknown = Stream(4242, 4243, 96)
            self.sender.send_frame(unknown, 0, b"y")
            self.sender.send_raw(b"\x80\x60\x00")
            self.sender.send_frame(self.video, 1, frame_data(1, 10))
            self.assertIsNotNone(self.sender.serve(self.video, self.acked(self.video, 1)))
            self.assertIsNone(stranger.receive(0.1))
        finally:
            stranger.close()
        summary = self.receiver.command(op="media-summary")
        self.assertEqual(summary["foreign_datagrams"], 1)
        self.assertGreaterEqual(summary["unknown_ssrc"], 1)
        self.assertGreaterEqual(summary["malformed"], 1)
        self.assertEqual(self.summary("video")["frames_complete"], 2)


def pcap(datagrams, port):
    """A capture file (raw IPv4 link type) of UDP datagrams from the
    receiver's port, for tshark."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)
    for n, payload in enumerate(datagrams):
        udp = struct.pack(">HHHH", port, 40000, 8 + len(payload), 0) + payload
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
        words = sum(struct.unpack(">10H", ip))
        while words >> 16:
            words = (words & 0xFFFF) + (words >> 16)
        ip = ip[:10] + struct.pack(">H", ~words & 0xFFFF) + ip[12:]
        out += struct.pack("<IIII", 1 + n, 0, len(ip) + len(udp), len(ip) + len(udp)) + ip + udp
    return out


def packets_of(compound):
    """The compound packet cut at its length fields."""
    out, at = [], 0
    while at < len(compound):
        end = at + 4 + 4 * struct.unpack_from(">H", compound, at + 2)[0]
        out.append(compound[at:end])
        at = end
    return out


@unittest.skipUnless(shutil.which("tshark"), "tshark is not installed (tools/deb-packages)")
class TsharkOracle(unittest.TestCase):
    """tshark's RTCP dissector reads the receiver's feedback. It knows RR,
    XR and APP; of the cast feedback (PSFB format 15) it reads the common
    part only, so each packet goes in a datagram of its own."""

    FIELDS = ["rtcp.pt", "rtcp.senderssrc", "rtcp.ssrc.identifier", "rtcp.ssrc.high_seq",
              "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr", "rtcp.xr.bt", "rtcp.xr.timestamp",
              "rtcp.psfb.fmt", "rtcp.mediassrc", "rtcp.app.name", "rtcp.app.subtype",
              "rtcp.length_check", "_ws.malformed", "_ws.expert.group"]

    def tshark(self, datagrams, port):
        with tempfile.NamedTemporaryFile(suffix=".pcap") as f:
            f.write(pcap(datagrams, port))
            f.flush()
            out = subprocess.run(
                ["tshark", "-r", f.name, "-d", "udp.port==%d,rtcp" % port, "-T", "fields",
                 "-E", "separator=;", "-E", "occurrence=a"]
                + [a for field in self.FIELDS for a in ("-e", field)],
                capture_output=True, text=True, timeout=60, check=True).stdout
        return [dict(zip(self.FIELDS, line.split(";"))) for line in out.splitlines()]

    def test_decodes_the_feedback(self):
        with ReceiverProcess() as receiver:
            receiver.command(op="media-configure", streams=[VIDEO])
            sender = MediaSender("127.0.0.1", receiver.media_port)
            self.addCleanup(sender.close)
            video = Stream(VIDEO["ssrc"], VIDEO["receiver_ssrc"], 96, KEY, MASK)
            sender.send_frame(video, 0, frame_data(0, 3000))
            self.assertIsNotNone(sender.serve(video, lambda fb: fb.cast is not None))
            seconds, fraction = rtcp.ntp_time()
            sent_at = time.time()
            sender.send_report(video, seconds, fraction)
            fb = sender.serve(video, lambda fb: bool(fb.report_blocks))
            answered_at = time.time()
            self.assertIsNotNone(fb)
            highest = video.sequence - 1
            head = fb.raw
            first = packets_of(sender.feedback[0].raw)
            feedback = [p for p in first if p[1] == 206]
            log = [p for p in first if p[1] == 204]
            self.assertEqual((len(feedback), len(log)), (1, 1))
            receiver.command(op="fault", name="rtcp-malformed", params={"kind": "truncated"})
            sender.send_frame(video, 1, frame_data(1, 10))
            malformed = sender.sock.recv(4096)
            rows = self.tshark([head] + feedback + log + [malformed], receiver.media_port)

        self.assertEqual(len(rows), 4)
        rr_xr, psfb, app, bad = rows
        self.assertEqual(rr_xr["rtcp.pt"], "201,207")
        self.assertEqual(rr_xr["rtcp.senderssrc"], ",".join(["0x%08x" % VIDEO["receiver_ssrc"]] * 2))
        self.assertEqual(rr_xr["rtcp.ssrc.identifier"], "0x%08x" % VIDEO["ssrc"])
        self.assertEqual(int(rr_xr["rtcp.ssrc.high_seq"]), highest)
        self.assertEqual(int(rr_xr["rtcp.ssrc.lsr"]), ((seconds & 0xFFFF) << 16) | (fraction >> 16))
        self.assertLess(int(rr_xr["rtcp.ssrc.dlsr"]), 65536)
        self.assertEqual(rr_xr["rtcp.xr.bt"], "4")
        # The reference time, read by tshark as a date, is when the receiver
        # answered: between the report going out and the reply coming in (the
        # date is read to the whole second; the dissector's own run time, long
        # on a loaded machine, does not count).
        stamp = rr_xr["rtcp.xr.timestamp"]
        when = datetime.datetime.strptime(stamp.split(".")[0] + " UTC", "%b %d, %Y %H:%M:%S %Z")
        when = when.replace(tzinfo=datetime.timezone.utc).timestamp()
        self.assertLessEqual(int(sent_at) - 1, when, stamp)
        self.assertLessEqual(when, answered_at + 1, stamp)
        self.assertEqual(rr_xr["_ws.expert.group"], "")
        self.assertEqual((psfb["rtcp.pt"], psfb["rtcp.psfb.fmt"], psfb["rtcp.mediassrc"]),
                         ("206", "15", "0x%08x" % VIDEO["ssrc"]))
        self.assertEqual((app["rtcp.pt"], app["rtcp.app.name"], app["rtcp.app.subtype"]),
                         ("204", "CAST", "2"))
        self.assertEqual(app["_ws.expert.group"], "")
        self.assertNotEqual(bad["_ws.expert.group"] + bad["_ws.malformed"], "")


class StartupTest(unittest.TestCase):
    def test_streams_from_the_command_line_and_summary_at_exit(self):
        media = tempfile.mkdtemp(prefix="receiver-media-")
        self.addCleanup(shutil.rmtree, media, True)
        r = ReceiverProcess(args=["--stream", "video,ssrc=5,receiver_ssrc=6,payload_type=100",
                                  "--media-dir", media])
        try:
            sender = MediaSender("127.0.0.1", r.media_port)
            stream = Stream(5, 6, 100)
            sender.send_frame(stream, 0, b"\x00\x00\x00\x01frame")
            self.assertIsNotNone(sender.serve(stream, lambda fb: fb.cast is not None))
            sender.close()
            brief = r.command(op="media-summary", frames=False)["streams"][0]
            self.assertNotIn("frames", brief)
            self.assertEqual(brief["frames_complete"], 1)
        finally:
            r.stop()
        with open(os.path.join(media, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
        self.assertEqual(summary["streams"][0]["frames_complete"], 1)
        with open(os.path.join(media, "video.h264"), "rb") as f:
            self.assertEqual(f.read(), b"\x00\x00\x00\x01frame")

    def test_bad_start_is_reported(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        cases = {
            "stream": ["--stream", "video,ssrc=1"],
            "media port": ["--media-port", str(taken.getsockname()[1])],
        }
        for name, args in cases.items():
            with self.subTest(name):
                result = subprocess.run(
                    [sys.executable, RECEIVER_SCRIPT, "--port", "0"] + args,
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertIn("receiver:", result.stderr)
                self.assertNotIn("listening", result.stdout)


if __name__ == "__main__":
    unittest.main()
