"""The hand-written codec and framing, checked against literal bytes and,
where the tool is installed, against `protoc --decode_raw`."""

import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire  # noqa: E402

HEARTBEAT = "urn:x-cast:com.skylet.cast.tp.heartbeat"
SOURCE = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"


class CastMessageTest(unittest.TestCase):
    def test_text_record_bytes(self):
        body = wire.CastMessage.text(SOURCE, "transport-0", HEARTBEAT, "{}").encode()
        self.assertEqual(body[:4], bytes([0x08, 0x00, 0x12, 0x24]))
        self.assertEqual(body[4:40], SOURCE.encode())
        self.assertEqual(body[-6:], bytes([0x28, 0x00, 0x32, 0x02, 0x7B, 0x7D]))
        self.assertEqual(body[40:42], bytes([0x1A, len("transport-0")]))

    def test_binary_record_round_trip(self):
        payload = bytes(range(256)) * 3  # a length needing a two-byte varint
        m = wire.CastMessage.binary("a", "receiver-0", "urn:x-cast:x", payload)
        body = m.encode()
        self.assertIn(bytes([0x28, 0x01, 0x3A]) + wire.encode_varint(768), body)
        self.assertEqual(wire.CastMessage.decode(body), m)

    def test_decoding_tolerates_missing_and_unknown_fields(self):
        # Only the namespace, then an unknown varint field 9 and an unknown
        # length-delimited field 10.
        body = (wire.bytes_field(4, b"urn:x-cast:y") + wire.varint_field(9, 300)
                + wire.bytes_field(10, b"zz"))
        m = wire.CastMessage.decode(body)
        self.assertEqual((m.namespace, m.source_id, m.payload_type, m.payload_utf8),
                         ("urn:x-cast:y", "", 0, None))

    def test_garbage_is_refused(self):
        for name, body in [("truncated length", bytes([0x12, 0x05, 0x61])),
                           ("truncated varint", bytes([0x08, 0x80])),
                           ("field zero", bytes([0x00, 0x01])),
                           ("group wire type", bytes([0x0B])),
                           ("wrong wire type for a string", bytes([0x10, 0x01])),
                           ("three garbage bytes", b"\xff\xfe\xfd"),
                           ("invalid UTF-8", bytes([0x22, 0x01, 0xFF]))]:
            with self.subTest(name):
                with self.assertRaises(wire.WireError):
                    wire.CastMessage.decode(body)

    @unittest.skipUnless(shutil.which("protoc"), "protoc is not installed")
    def test_protoc_reads_what_we_write(self):
        body = wire.CastMessage.text("sender-1", "receiver-0", "urn:x-cast:z",
                                     '{"type":"PING"}').encode()
        out = subprocess.run(["protoc", "--decode_raw"], input=body, capture_output=True,
                             check=True).stdout.decode()
        self.assertEqual(out.splitlines(), [
            "1: 0", '2: "sender-1"', '3: "receiver-0"', '4: "urn:x-cast:z"', "5: 0",
            '6: "{\\"type\\":\\"PING\\"}"'])


class DeviceAuthTest(unittest.TestCase):
    def test_empty_challenge_is_two_bytes(self):
        self.assertEqual(wire.DeviceAuthMessage.challenge().encode(), bytes([0x0A, 0x00]))
        m = wire.DeviceAuthMessage.decode(bytes([0x0A, 0x00]))
        self.assertTrue(m.has_challenge)
        self.assertIsNone(m.challenge_signature_algorithm)
        self.assertIsNone(m.response)

    def test_response_round_trip_keeps_intermediate_order(self):
        r = wire.AuthResponse(b"sig", b"device", [b"first", b"second"], 1)
        body = wire.DeviceAuthMessage(response=r).encode()
        self.assertEqual(body[0], 0x12)
        self.assertEqual(wire.DeviceAuthMessage.decode(body).response, r)

    def test_error_record(self):
        body = wire.DeviceAuthMessage(error_type=wire.AUTH_ERROR_NO_TLS).encode()
        self.assertEqual(body, bytes([0x1A, 0x02, 0x08, 0x01]))
        self.assertEqual(wire.DeviceAuthMessage.decode(body).error_type, 1)

    @unittest.skipUnless(shutil.which("protoc"), "protoc is not installed")
    def test_protoc_reads_the_response(self):
        body = wire.DeviceAuthMessage(response=wire.AuthResponse(
            b"S", b"D", [b"I1", b"I2"], 1)).encode()
        out = subprocess.run(["protoc", "--decode_raw"], input=body, capture_output=True,
                             check=True).stdout.decode()
        self.assertEqual([line.strip() for line in out.splitlines()], [
            "2 {", '1: "S"', '2: "D"', '3: "I1"', '3: "I2"', "4: 1", "}"])


class FrameReaderTest(unittest.TestCase):
    def test_same_bytes_split_anywhere_give_the_same_frames(self):
        bodies = [b"", b"a", b"hello" * 50, bytes(range(200))]
        stream = b"".join(wire.frame(b) for b in bodies)
        rng = random.Random(1234)
        for _ in range(50):
            cuts = sorted(rng.sample(range(1, len(stream)), 6))
            reader = wire.FrameReader(1000)
            got = []
            start = 0
            for c in cuts + [len(stream)]:
                got += reader.feed(stream[start:c])
                start = c
            self.assertEqual(got, bodies, "cuts %s" % cuts)
            self.assertEqual(reader.pending, 0)

    def test_length_above_the_limit_is_refused(self):
        reader = wire.FrameReader(100)
        self.assertEqual(reader.feed(wire.frame(b"x" * 100)), [b"x" * 100])
        with self.assertRaises(wire.WireError):
            reader.feed(struct.pack(">I", 101))


if __name__ == "__main__":
    unittest.main()
