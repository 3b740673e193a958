"""The receiver's normal conversation, through a real process and TLS."""

import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import serialization

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sender import (NS_CONNECTION, NS_DEVICEAUTH, NS_HEARTBEAT, NS_RECEIVER,  # noqa: E402
                    ReceiverProcess, load_anchor, verify_auth_response)

IDLE = "E8C28D3C"
APP = "0F5096E8"


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.receiver = ReceiverProcess()
        self.addCleanup(self.receiver.stop)

    def connected_sender(self):
        s = self.receiver.sender()
        self.addCleanup(s.close)
        s.connect_receiver()
        return s

    def test_tls_certificate_is_self_signed_and_short_lived(self):
        s = self.receiver.sender()
        self.addCleanup(s.close)
        cert = x509.load_der_x509_certificate(s.peer_certificate)
        self.assertEqual(cert.issuer, cert.subject)
        lifetime = cert.not_valid_after - cert.not_valid_before
        self.assertLess(lifetime, datetime.timedelta(hours=48))
        now = datetime.datetime.utcnow()
        self.assertLess(cert.not_valid_before, now)
        self.assertLess(cert.not_valid_after, now + datetime.timedelta(hours=48))

    def test_device_authentication_chains_to_anchor_one(self):
        s = self.receiver.sender()
        self.addCleanup(s.close)
        reply = s.authenticate()
        self.assertIsNone(reply.error_type)
        self.assertIsNotNone(reply.response)
        self.assertEqual(len(reply.response.intermediate_certificates), 1)
        self.assertIsNone(verify_auth_response(reply.response, s.peer_certificate,
                                               [load_anchor(1)]))
        self.assertEqual(verify_auth_response(reply.response, s.peer_certificate,
                                              [load_anchor(2)]), "chain")

    def test_openssl_verifies_the_device_chain(self):
        s = self.receiver.sender()
        self.addCleanup(s.close)
        response = s.authenticate().response
        with tempfile.TemporaryDirectory() as d:
            def write(name, der):
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(x509.load_der_x509_certificate(der).public_bytes(
                        serialization.Encoding.PEM))
                return path
            device = write("device.pem", response.client_auth_certificate)
            intermediate = write("intermediate.pem", response.intermediate_certificates[0])
            anchor = os.path.join(os.path.dirname(__file__), "..", "pki", "authority-1.pem")
            result = subprocess.run(["openssl", "verify", "-x509_strict", "-CAfile", anchor,
                                     "-untrusted", intermediate, device],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_ping_gets_pong(self):
        s = self.receiver.sender()
        self.addCleanup(s.close)
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PING"})
        self.assertEqual(s.wait_json(NS_HEARTBEAT), {"type": "PONG"})

    def test_status_without_connect_is_ignored(self):
        s = self.receiver.sender()
        self.addCleanup(s.close)
        s.request({"type": "GET_STATUS"})
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PING"})
        s.wait_json(NS_HEARTBEAT, type="PONG")
        self.assertFalse([m for m in s.messages if m.namespace == NS_RECEIVER])

    def test_status_shows_idle_screen_and_volume(self):
        s = self.connected_sender()
        reply = s.reply({"type": "GET_STATUS"})
        self.assertEqual(reply["type"], "RECEIVER_STATUS")
        status = reply["status"]
        self.assertEqual(status["volume"]["level"], 1.0)
        self.assertIs(status["volume"]["muted"], False)
        [app] = status["applications"]
        self.assertEqual(app["appId"], IDLE)
        self.assertTrue(app["isIdleScreen"])
        self.assertNotEqual(app["sessionId"], app["transportId"])

    def test_launch_and_stop(self):
        s = self.connected_sender()
        launched = s.reply({"type": "LAUNCH", "appId": APP, "language": "en-US"})
        [app] = launched["status"]["applications"]
        self.assertEqual(app["appId"], APP)
        self.assertEqual([n["name"] for n in app["namespaces"]],
                         ["urn:x-cast:com.skylet.cast.webrtc", "urn:x-cast:com.skylet.cast.media"])
        for key in ("displayName", "sessionId", "transportId", "statusText"):
            self.assertIsInstance(app[key], str)
        # The application's transport accepts a virtual connection.
        s.send_text(NS_CONNECTION, app["transportId"], {"type": "CONNECT"})
        wrong = s.reply({"type": "STOP", "sessionId": "not-this-one"})
        self.assertEqual(wrong, {"type": "INVALID_REQUEST", "requestId": wrong["requestId"],
                                 "reason": "INVALID_SESSION_ID"})
        stopped = s.reply({"type": "STOP", "sessionId": app["sessionId"]})
        [idle] = stopped["status"]["applications"]
        self.assertEqual(idle["appId"], IDLE)
        self.assertNotEqual(idle["transportId"], app["transportId"])

    def test_other_senders_get_the_status_pushed(self):
        a = self.connected_sender()
        b = self.connected_sender()
        b.reply({"type": "GET_STATUS"})  # b's CONNECT has been taken
        a.reply({"type": "LAUNCH", "appId": APP})
        pushed = b.wait_json(NS_RECEIVER, type="RECEIVER_STATUS", requestId=0)
        self.assertEqual(pushed["status"]["applications"][0]["appId"], APP)

    def test_availability(self):
        r = ReceiverProcess(args=["--scenario", self.scenario({"unavailable_apps": ["DEADBEEF"]})])
        self.addCleanup(r.stop)
        s = r.sender()
        self.addCleanup(s.close)
        s.connect_receiver()
        reply = s.reply({"type": "GET_APP_AVAILABILITY", "appId": [APP, "DEADBEEF"]})
        self.assertEqual(reply["responseType"], "GET_APP_AVAILABILITY")
        self.assertEqual(reply["availability"], {APP: "APP_AVAILABLE",
                                                 "DEADBEEF": "APP_UNAVAILABLE"})
        error = s.reply({"type": "LAUNCH", "appId": "DEADBEEF"})
        self.assertEqual((error["type"], error["reason"]), ("LAUNCH_ERROR", "NOT_FOUND"))

    def test_application_catalogue_from_the_scenario(self):
        r = ReceiverProcess(args=["--scenario", self.scenario({"apps": {APP: {
            "displayName": "Mirror", "namespaces": ["urn:x-cast:com.skylet.cast.webrtc"],
            "statusText": "Waiting"}}})])
        self.addCleanup(r.stop)
        s = r.sender()
        self.addCleanup(s.close)
        s.connect_receiver()
        [app] = s.reply({"type": "LAUNCH", "appId": APP})["status"]["applications"]
        self.assertEqual((app["displayName"], app["statusText"], app["namespaces"]),
                         ("Mirror", "Waiting", [{"name": "urn:x-cast:com.skylet.cast.webrtc"}]))

    def test_volume_and_mute(self):
        s = self.connected_sender()
        reply = s.reply({"type": "SET_VOLUME", "volume": {"level": 0.25},
                         "expectedVolume": {"level": 1.0, "muted": False}})
        self.assertEqual(reply["status"]["volume"]["level"], 0.25)
        reply = s.reply({"type": "SET_VOLUME", "volume": {"muted": True}})
        self.assertEqual((reply["status"]["volume"]["level"], reply["status"]["volume"]["muted"]),
                         (0.25, True))
        for bad in ({"level": 1.5}, {}, {"muted": "yes"}):
            reply = s.reply({"type": "SET_VOLUME", "volume": bad})
            self.assertEqual((reply["type"], reply["reason"]), ("INVALID_REQUEST", "INVALID_PARAMS"))

    def test_unknown_request_is_an_invalid_command(self):
        s = self.connected_sender()
        reply = s.reply({"type": "MAKE_COFFEE"})
        self.assertEqual((reply["type"], reply["reason"]), ("INVALID_REQUEST", "INVALID_COMMAND"))

    def test_record_log_holds_every_record(self):
        s = self.connected_sender()
        s.authenticate()
        s.reply({"type": "GET_STATUS"})
        records = self.receiver.records()
        self.assertEqual([r["namespace"] for r in records],
                         [NS_CONNECTION, NS_DEVICEAUTH, NS_RECEIVER])
        connect = records[0]
        self.assertEqual((connect["sourceId"], connect["destinationId"], connect["payloadType"]),
                         (s.source_id, "receiver-0", 0))
        self.assertEqual(json.loads(connect["payloadUtf8"])["type"], "CONNECT")
        self.assertEqual(records[1]["payloadBinary"], "0a00")
        self.assertEqual(records[1]["payloadType"], 1)

    def test_exits_cleanly_however_soon_it_is_stopped(self):
        # Right after start the device chains are still being made on a
        # thread of their own; stopping then must not crash the interpreter.
        for _ in range(5):
            r = ReceiverProcess()
            r.proc.send_signal(signal.SIGTERM)
            self.assertEqual(r.stop(), 0)

    def test_listens_on_ipv6_loopback(self):
        r = ReceiverProcess(host="::1")
        self.addCleanup(r.stop)
        s = r.sender()
        self.addCleanup(s.close)
        self.assertIsNotNone(s.authenticate().response)

    def test_sent_records_are_logged_too(self):
        s = self.connected_sender()
        reply = s.reply({"type": "GET_STATUS"})
        [sent] = [e for e in self.receiver.log_lines() if e["kind"] == "sent"]
        self.assertEqual((sent["sourceId"], sent["destinationId"], sent["namespace"]),
                         ("receiver-0", s.source_id, NS_RECEIVER))
        self.assertEqual(json.loads(sent["payloadUtf8"]), reply)

    def test_receiver_pings_the_sender(self):
        r = ReceiverProcess(args=["--ping-interval", "0.1"])
        self.addCleanup(r.stop)
        s = r.sender()
        self.addCleanup(s.close)
        s.send_text(NS_HEARTBEAT, "transport-0", {"type": "PONG"})  # makes its id known
        self.assertEqual(s.wait_json(NS_HEARTBEAT, type="PING"), {"type": "PING"})
        r.command(op="ping")

    def scenario(self, data):
        fd, path = tempfile.mkstemp(suffix=".json")
        with os.fdopen(fd, "w") as f:
            json.dump(data, f)
        self.addCleanup(os.unlink, path)
        return path


if __name__ == "__main__":
    unittest.main()
