"""Every fault does what it says, and only to the connections it names."""

import datetime
import json
import os
import socket
import struct
import sys
import tempfile
import time
import unittest

from cryptography import x509

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pki  # noqa: E402
import wire  # noqa: E402
from sender import (NS_DEVICEAUTH, NS_HEARTBEAT, NS_RECEIVER, Closed,  # noqa: E402
                    ReceiverProcess, load_anchor, verify_auth_response)

APP = "0F5096E8"
IDLE = "E8C28D3C"
# Long enough for a reply on a loaded machine; only the silence tests wait it out.
QUIET = 0.6


class FaultTest(unittest.TestCase):
    def receiver(self, *faults, args=()):
        r = ReceiverProcess(*faults, args=args)
        self.addCleanup(r.stop)
        return r

    def sender(self, receiver, connect=False):
        s = receiver.sender()
        self.addCleanup(s.close)
        if connect:
            s.connect_receiver()
        return s

    def is_receiver_reply(self, request_id):
        def match(m):
            return m.namespace == NS_RECEIVER and ('"requestId":%d' % request_id) in (
                m.payload_utf8 or "")
        return match


class DeviceAuthFaultTest(FaultTest):
    def auth_reply(self, *faults):
        s = self.sender(self.receiver(*faults))
        return s, s.authenticate()

    def test_silent(self):
        s = self.sender(self.receiver("auth-silent"))
        s.send_binary(NS_DEVICEAUTH, "receiver-0", wire.DeviceAuthMessage.challenge().encode())
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PING"})
        s.wait_json(NS_HEARTBEAT, type="PONG")  # alive, just not answering
        s.expect_silence(lambda m: m.namespace == NS_DEVICEAUTH, QUIET)

    def test_error_records(self):
        for fault, expected in [("auth-error", wire.AUTH_ERROR_NO_TLS),
                                ("auth-error=2", wire.AUTH_ERROR_SIGNATURE_ALGORITHM_UNAVAILABLE)]:
            with self.subTest(fault):
                _, reply = self.auth_reply(fault)
                self.assertEqual(reply.error_type, expected)
                self.assertIsNone(reply.response)

    def test_garbage(self):
        s = self.sender(self.receiver("auth-garbage"))
        s.send_binary(NS_DEVICEAUTH, "receiver-0", wire.DeviceAuthMessage.challenge().encode())
        m = s.wait_for(lambda m: m.namespace == NS_DEVICEAUTH)
        with self.assertRaises(wire.WireError):
            wire.DeviceAuthMessage.decode(m.payload_binary)

    def test_chains_that_fail_for_one_reason_each(self):
        anchors = [load_anchor(1), load_anchor(2)]
        for fault, reason in [("auth-wrong-signature", "signature"),
                              ("auth-unknown-authority", "chain"),
                              ("auth-capability-mark", None),
                              ("auth-no-intermediate", None)]:
            with self.subTest(fault):
                s, reply = self.auth_reply(fault)
                self.assertEqual(verify_auth_response(reply.response, s.peer_certificate,
                                                      anchors), reason)

    def test_capability_mark_only_in_the_marked_intermediate(self):
        _, plain = self.auth_reply()
        _, marked = self.auth_reply("auth-capability-mark")
        for name, response, expected in [("plain", plain.response, False),
                                         ("marked", marked.response, True)]:
            with self.subTest(name):
                [intermediate] = response.intermediate_certificates
                self.assertEqual(pki.CAPABILITY_MARK_DER in intermediate, expected)
                self.assertNotIn(pki.CAPABILITY_MARK_DER, response.client_auth_certificate)

    def test_expired_device_certificate(self):
        _, reply = self.auth_reply("auth-expired")
        device = x509.load_der_x509_certificate(reply.response.client_auth_certificate)
        self.assertLess(device.not_valid_after, datetime.datetime.utcnow())

    def test_anchor_two(self):
        s = self.sender(self.receiver(args=["--anchor", "2"]))
        reply = s.authenticate()
        self.assertIsNone(verify_auth_response(reply.response, s.peer_certificate,
                                               [load_anchor(2)]))

    def test_fault_for_the_first_connection_only(self):
        r = self.receiver("auth-error,conns=1")
        self.assertEqual(self.sender(r).authenticate().error_type, wire.AUTH_ERROR_NO_TLS)
        self.assertIsNotNone(self.sender(r).authenticate().response)

    def test_fault_switched_at_run_time(self):
        r = self.receiver()
        r.command(op="fault", name="auth-error", params={"type": 0})
        self.assertEqual(self.sender(r).authenticate().error_type, wire.AUTH_ERROR_INTERNAL)
        r.command(op="clear-fault", name="auth-error")
        self.assertIsNotNone(self.sender(r).authenticate().response)
        with self.assertRaises(RuntimeError):
            r.command(op="fault", name="no-such-fault")


class ControlFaultTest(FaultTest):
    def test_heartbeat_silent(self):
        s = self.sender(self.receiver("heartbeat-silent", args=["--ping-interval", "0.1"]))
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PING"})
        s.expect_silence(lambda m: m.namespace == NS_HEARTBEAT, QUIET)

    def test_status_silent(self):
        s = self.sender(self.receiver("status-silent"), connect=True)
        request_id = s.request({"type": "GET_STATUS"})
        s.expect_silence(self.is_receiver_reply(request_id), QUIET)

    def test_launch_errors(self):
        for fault, reason in [("launch-error", "NOT_FOUND"),
                              ("launch-error=CAST_INIT_TIMEOUT", "CAST_INIT_TIMEOUT")]:
            with self.subTest(fault):
                s = self.sender(self.receiver(fault), connect=True)
                reply = s.reply({"type": "LAUNCH", "appId": APP})
                self.assertEqual(reply, {"type": "LAUNCH_ERROR", "requestId": reply["requestId"],
                                         "reason": reason})

    def test_faults_from_a_scenario_file(self):
        path = os.path.join(self.enterContext(tempfile.TemporaryDirectory()), "s.json")
        with open(path, "w") as f:
            json.dump({"idle_screen": False,
                       "faults": {"launch-error": {"reason": "NOT_ALLOWED", "conns": 1}}}, f)
        r = self.receiver(args=["--scenario", path])
        s = self.sender(r, connect=True)
        self.assertNotIn("applications", s.reply({"type": "GET_STATUS"})["status"])
        self.assertEqual(s.reply({"type": "LAUNCH", "appId": APP})["reason"], "NOT_ALLOWED")
        s2 = self.sender(r, connect=True)
        self.assertEqual(s2.reply({"type": "LAUNCH", "appId": APP})["type"], "RECEIVER_STATUS")

    def test_launch_silent(self):
        s = self.sender(self.receiver("launch-silent"), connect=True)
        request_id = s.request({"type": "LAUNCH", "appId": APP})
        s.expect_silence(self.is_receiver_reply(request_id), QUIET)
        status = s.reply({"type": "GET_STATUS"})
        self.assertEqual(status["status"]["applications"][0]["appId"], IDLE)

    def test_launch_without_namespaces(self):
        s = self.sender(self.receiver("launch-no-namespaces"), connect=True)
        [app] = s.reply({"type": "LAUNCH", "appId": APP})["status"]["applications"]
        self.assertEqual(app["appId"], APP)
        self.assertNotIn("namespaces", app)

    def test_application_vanishes(self):
        r = self.receiver("app-vanishes=0.2")
        s = self.sender(r, connect=True)
        [app] = s.reply({"type": "LAUNCH", "appId": APP})["status"]["applications"]
        pushed = s.wait_json(NS_RECEIVER, type="RECEIVER_STATUS", requestId=0)
        [idle] = pushed["status"]["applications"]
        self.assertEqual(idle["appId"], IDLE)
        self.assertNotEqual(idle["transportId"], app["transportId"])

    def test_vanish_on_command(self):
        r = self.receiver()
        s = self.sender(r, connect=True)
        self.assertFalse(r.command(op="vanish")["vanished"])  # only the idle screen runs
        s.reply({"type": "LAUNCH", "appId": APP})
        self.assertTrue(r.command(op="vanish")["vanished"])
        pushed = s.wait_json(NS_RECEIVER, type="RECEIVER_STATUS", requestId=0)
        self.assertEqual(pushed["status"]["applications"][0]["appId"], IDLE)

    def test_stop_error(self):
        s = self.sender(self.receiver("stop-error"), connect=True)
        reply = s.reply({"type": "STOP"})
        self.assertEqual((reply["type"], reply["reason"]), ("INVALID_REQUEST",
                                                            "INVALID_SESSION_ID"))


class FramingFaultTest(FaultTest):
    def test_split_frames(self):
        s = self.sender(self.receiver("split-frames"))
        reply = s.authenticate()
        self.assertIsNotNone(reply.response)
        body = wire.DeviceAuthMessage.encode(reply)
        # The prefix alone came in pieces, and no record held the whole frame.
        self.assertEqual(len(s.record_chunks[0]), 1)
        self.assertGreaterEqual(len(s.record_chunks), 4)
        self.assertTrue(all(len(c) < len(body) for c in s.record_chunks))

    def test_coalesced_frames(self):
        s = self.sender(self.receiver("coalesce-frames=200"), connect=True)
        s.request({"type": "GET_STATUS"})
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PING"})
        s.wait_json(NS_HEARTBEAT, type="PONG")
        s.wait_json(NS_RECEIVER, type="RECEIVER_STATUS")
        [record] = s.record_chunks
        self.assertEqual(len(wire.FrameReader(1 << 20).feed(record)), 2)

    def test_zero_length_frame_before_the_auth_reply(self):
        s = self.sender(self.receiver("zero-length-frame"))
        self.assertIsNotNone(s.authenticate().response)
        self.assertEqual(s.bodies[0], b"")
        self.assertEqual(len(s.bodies), 2)

    def test_garbage_frame_before_the_first_status(self):
        s = self.sender(self.receiver("garbage-frame=status"), connect=True)
        self.assertIsNotNone(s.authenticate().response)
        self.assertEqual(s.invalid_bodies, [])
        s.reply({"type": "GET_STATUS"})
        self.assertEqual(s.invalid_bodies, [b"\xff\xfe\xfd"])

    def test_raw_bytes_right_after_the_handshake(self):
        for fault, expected in [("garbage-bytes=connect,count=5", 5),
                                ("oversized-frame=connect", struct.pack(">I", 131069)),
                                ("oversized-frame=connect,length=70000", struct.pack(">I", 70000))]:
            with self.subTest(fault):
                s = self.sender(self.receiver(fault))
                s.pump(5.0)
                if isinstance(expected, int):
                    self.assertEqual(len(s.record_chunks[0]), expected)
                else:
                    self.assertEqual(s.record_chunks[0], expected)

    def test_drop_mid_frame(self):
        for fault in ("drop-mid-frame", "drop-mid-frame=connect"):
            with self.subTest(fault):
                s = self.sender(self.receiver(fault))
                s.send_binary(NS_DEVICEAUTH, "receiver-0",
                              wire.DeviceAuthMessage.challenge().encode())
                with self.assertRaises(Closed):
                    while True:
                        s.pump(5.0)
                received = b"".join(s.record_chunks)
                (length,) = struct.unpack(">I", received[:4])
                self.assertGreater(len(received), 4)
                self.assertLess(len(received), 4 + length)
                self.assertEqual(s.bodies, [])


class ConnectionFaultTest(FaultTest):
    def connect_within(self, receiver, seconds):
        """Seconds until a TCP connection was accepted (None: never)."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            try:
                socket.create_connection((receiver.host, receiver.port), timeout=1).close()
                return time.monotonic() - start
            except ConnectionRefusedError:
                time.sleep(0.02)  # polling a port: there is nothing to wait on
        return None

    # The refusals last long enough for the test to try within them on a
    # loaded machine: each try below comes a step or two after the refusal began.
    REFUSAL = 5.0

    def test_refuses_connections_for_a_while_from_start(self):
        r = self.receiver("refuse-connections=%s" % self.REFUSAL)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((r.host, r.port), timeout=1)
        self.assertIsNotNone(self.connect_within(r, self.REFUSAL + 30))
        self.assertIsNotNone(self.sender(r).authenticate().response)

    def test_drop_and_refuse_on_command(self):
        r = self.receiver()
        s = self.sender(r)
        s.authenticate()
        r.command(op="refuse", seconds=self.REFUSAL)
        r.command(op="drop")
        with self.assertRaises(Closed):
            s.pump(5.0)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((r.host, r.port), timeout=1)
        self.assertIsNotNone(self.connect_within(r, self.REFUSAL + 30))
        events = [e["event"] for e in r.log_lines() if e["kind"] == "event"]
        self.assertIn("refusing", events)

    def test_oversized_incoming_frame_closes_the_connection(self):
        r = self.receiver()
        s = self.sender(r)
        s.tls.write(struct.pack(">I", 65537))
        s._flush()
        with self.assertRaises(Closed):
            s.pump(5.0)

    def test_undecodable_record_is_logged_and_skipped(self):
        r = self.receiver()
        s = self.sender(r)
        s.tls.write(wire.frame(b"\xff\xfe\xfd"))
        s._flush()
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PING"})
        s.wait_json(NS_HEARTBEAT, type="PONG")
        kinds = [e["kind"] for e in r.log_lines() if e["kind"] != "event"]
        self.assertEqual(kinds, ["invalid", "record", "sent"])


if __name__ == "__main__":
    unittest.main()
