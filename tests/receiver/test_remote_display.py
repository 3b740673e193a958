"""Remote display: the OFFER on the mirroring application's namespace, the
ANSWER in each of its modes, the media plane it configures, and the
receiver vanishing mid-stream."""

import copy
import json
import socket
import unittest

from media_sender import MediaSender, Stream
from sender import NS_CONNECTION, Closed, ReceiverProcess, SharedReceiverTest

NS_WEBRTC = "urn:x-cast:com.skylet.cast.webrtc"
APP = "0F5096E8"
AUDIO_SSRC, VIDEO_SSRC = 40000, 40002
AUDIO_KEY, AUDIO_MASK = "00112233445566778899AABBCCDDEEFF", "0F0E0D0C0B0A09080706050403020100"
VIDEO_KEY, VIDEO_MASK = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", "FFEEDDCCBBAA99887766554433221100"


def offer(seq=7):
    common = {"rtpExtensions": ["adaptive_playout_delay"], "rtpProfile": "cast",
              "targetDelay": 100, "receiverRtcpEventLog": True, "receiverRtcpDscp": 46}
    audio = dict(common, index=0, type="audio_source", codecName="aac", rtpPayloadType=127,
                 ssrc=AUDIO_SSRC, aesKey=AUDIO_KEY, aesIvMask=AUDIO_MASK, sampleRate=48000,
                 bitRate=128000, timeBase="1/48000", channels=2)
    video = dict(common, index=1, type="video_source", codecName="h264", rtpPayloadType=96,
                 ssrc=VIDEO_SSRC, aesKey=VIDEO_KEY, aesIvMask=VIDEO_MASK,
                 maxFrameRate="30000/1000", maxBitRate=3000000, timeBase="1/90000",
                 profile="main", resolutions=[{"width": 1280, "height": 720}])
    return {"type": "OFFER", "seqNum": seq, "offer": {"supportedStreams": [audio, video]}}


class RemoteDisplayTest(SharedReceiverTest):
    def setUp(self):
        super().setUp()
        self.sender = self.receiver.sender()
        self.addCleanup(self.sender.close)
        self.sender.connect_receiver()
        status = self.sender.reply({"type": "LAUNCH", "appId": APP})
        app = status["status"]["applications"][0]
        self.transport = app["transportId"]
        self.session_id = app["sessionId"]
        self.assertIn({"name": NS_WEBRTC}, app["namespaces"])
        self.sender.send_text(NS_CONNECTION, self.transport, {"type": "CONNECT"})

    def answer(self, payload, destination=None, timeout=5.0):
        """Sends `payload` on the remote-display namespace; the reply record."""
        self.sender.send_text(NS_WEBRTC, destination or self.transport, payload)
        return self.sender.wait_for(lambda m: m.namespace == NS_WEBRTC, timeout)

    def log_lines(self, kind):
        return [e for e in self.receiver.log_lines() if e["kind"] == kind]

    def test_accepted_offer_configures_the_media_plane(self):
        reply = self.answer(offer(seq=7))
        self.assertEqual(reply.source_id, self.transport)
        answer = json.loads(reply.payload_utf8)
        self.assertEqual(answer, {
            "type": "ANSWER", "seqNum": 7, "result": "ok",
            "answer": {"udpPort": self.receiver.media_port, "sendIndexes": [0, 1],
                       "ssrcs": [AUDIO_SSRC + 1, VIDEO_SSRC + 1],
                       "rtpExtensions": [["adaptive_playout_delay"]] * 2}})
        logged = self.log_lines("offer")[-1]
        self.assertEqual((logged["accepted"], logged["problems"], logged["notes"]),
                         (True, [], []))
        self.assertEqual(self.log_lines("answer")[-1]["mode"], "ok")

        # The media plane now takes the offered streams with their keys.
        media = MediaSender("127.0.0.1", answer["answer"]["udpPort"])
        self.addCleanup(media.close)
        video = Stream(VIDEO_SSRC, VIDEO_SSRC + 1, 96, bytes.fromhex(VIDEO_KEY),
                       bytes.fromhex(VIDEO_MASK))
        frame = b"\x00\x00\x00\x01\x67" + bytes(3000)
        media.send_frame(video, 0, frame, key_frame=True)
        # The acknowledgement of frame 0 itself: a routine report sent before
        # the frame arrived acknowledges no frame (0xFF) and has no losses too.
        fb = media.serve(video, lambda fb: fb.cast is not None and fb.cast["ack"] == 0
                         and not fb.cast["losses"])
        self.assertIsNotNone(fb)
        self.assertEqual(fb.sender_ssrcs[0], VIDEO_SSRC + 1)
        summary = self.receiver.command(op="media-summary")
        streams = {s["kind"]: s for s in summary["streams"][-2:]}
        self.assertEqual(streams["video"]["frames_decrypted"], 1)
        self.assertEqual(streams["audio"]["ssrc"], AUDIO_SSRC)
        with open(streams["video"]["output"], "rb") as f:
            self.assertEqual(f.read(), frame)

    def test_media_ends_with_the_application(self):
        self.assertEqual(json.loads(self.answer(offer()).payload_utf8)["result"], "ok")
        generation = self.receiver.command(op="media-summary")["generation"]
        self.receiver.command(op="vanish")
        summary = self.receiver.command(op="media-summary", frames=False)
        self.assertEqual(summary["generation"], generation + 1)
        configured = [e for e in self.receiver.log_lines() if e.get("event") == "media-configured"]
        self.assertEqual(json.loads(configured[-1]["detail"])["streams"], [])
        self.assertEqual(json.loads(configured[-1]["detail"])["reason"], "application ended")

    def test_answer_modes(self):
        ok_body = {"udpPort": self.receiver.media_port, "sendIndexes": [0, 1],
                   "ssrcs": [AUDIO_SSRC + 1, VIDEO_SSRC + 1],
                   "rtpExtensions": [["adaptive_playout_delay"]] * 2}
        port = self.receiver.media_port
        cases = {
            "reject": lambda a: self.assertEqual((a["result"], a["error"]["code"]), ("error", 3)),
            "reject-no-error": lambda a: self.assertEqual(a, {"type": "ANSWER", "seqNum": 7,
                                                              "result": "error"}),
            "port-zero": lambda a: self.assertEqual(a["answer"]["udpPort"], 0),
            "port-out-of-range": lambda a: self.assertEqual(a["answer"]["udpPort"], port + 65536),
            "count-mismatch": lambda a: self.assertEqual(
                (a["answer"]["sendIndexes"], a["answer"]["ssrcs"]), ([0, 1], [AUDIO_SSRC + 1])),
            "video-only": lambda a: self.assertEqual(
                (a["answer"]["sendIndexes"], a["answer"]["ssrcs"]), ([1], [VIDEO_SSRC + 1])),
            "audio-only": lambda a: self.assertEqual(
                (a["answer"]["sendIndexes"], a["answer"]["ssrcs"]), ([0], [AUDIO_SSRC + 1])),
            "wrong-type": lambda a: self.assertEqual((a["type"], a["answer"]), ("ANSWER_V2",
                                                                                 ok_body)),
            "wrong-seqnum": lambda a: self.assertEqual((a["seqNum"], a["answer"]), (8, ok_body)),
        }
        for mode, check in cases.items():
            with self.subTest(mode):
                self.receiver.command(op="fault", name="answer", params={"mode": mode})
                reply = self.answer(offer(seq=7))
                check(json.loads(reply.payload_utf8))
                self.assertEqual(self.log_lines("answer")[-1]["mode"], mode)
        with self.subTest("not-json"):
            self.receiver.command(op="fault", name="answer", params={"mode": "not-json"})
            reply = self.answer(offer())
            with self.assertRaises(ValueError):
                json.loads(reply.payload_utf8)
        with self.subTest("silent"):
            self.receiver.command(op="fault", name="answer", params={"mode": "silent"})
            self.sender.send_text(NS_WEBRTC, self.transport, offer())
            self.sender.expect_silence(lambda m: m.namespace == NS_WEBRTC, 0.3)
            self.assertEqual(self.log_lines("answer")[-1]["mode"], "silent")
        with self.subTest("video-only configures video alone"):
            self.receiver.command(op="fault", name="answer", params={"mode": "video-only"})
            self.answer(offer())
            summary = self.receiver.command(op="media-summary")
            generation = summary["generation"]
            configured = [e for e in self.receiver.log_lines()
                          if e.get("event") == "media-configured"]
            last = json.loads(configured[-1]["detail"])
            self.assertEqual(last["generation"], generation)
            self.assertEqual([s["kind"] for s in last["streams"]], ["video"])

    def test_offer_breaking_the_rules_is_rejected(self):
        def change(index, **members):
            def mutate(o):
                stream = o["offer"]["supportedStreams"][index]
                for k, v in members.items():
                    if v is None:
                        del stream[k]
                    else:
                        stream[k] = v
            return mutate
        cases = {
            "codecName": change(1, codecName="vp8"),
            "aesKey": change(0, aesKey=AUDIO_KEY.lower()),
            "aesIvMask": change(1, aesIvMask="00"),
            "targetDelay": change(0, targetDelay=200),
            "timeBase": change(0, timeBase="1/44100"),
            "sampleRate": change(0, sampleRate=32000),
            "ssrc missing": change(1, ssrc=None),
            "ssrc used twice": change(1, ssrc=AUDIO_SSRC),
            "rtpProfile": change(1, rtpProfile="avpf"),
            "resolutions": change(1, resolutions=[]),
            "maxFrameRate": change(1, maxFrameRate="30"),
            "supportedStreams": lambda o: o["offer"].update(supportedStreams=[]),
        }
        for name, mutate in cases.items():
            with self.subTest(name):
                bad = copy.deepcopy(offer())
                mutate(bad)
                answer = json.loads(self.answer(bad).payload_utf8)
                self.assertEqual(answer["result"], "error")
                self.assertIn(name.split()[0], answer["error"]["description"])
                logged = self.log_lines("offer")[-1]
                self.assertFalse(logged["accepted"])
                self.assertTrue(any(name.split()[0] in p for p in logged["problems"]))

    def test_unknown_member_is_only_noted(self):
        o = offer()
        o["offer"]["supportedStreams"][1]["colour"] = "blue"
        answer = json.loads(self.answer(o).payload_utf8)
        self.assertEqual(answer["result"], "ok")
        self.assertEqual(self.log_lines("offer")[-1]["notes"], ["stream 1: unknown member colour"])

    def test_offer_without_connect_is_ignored(self):
        other = self.receiver.sender()
        self.addCleanup(other.close)
        other.send_text(NS_WEBRTC, self.transport, offer())
        other.expect_silence(lambda m: m.namespace == NS_WEBRTC, 0.2)
        other.send_text(NS_CONNECTION, self.transport, {"type": "CONNECT"})
        other.send_text(NS_WEBRTC, self.transport, offer())
        reply = other.wait_for(lambda m: m.namespace == NS_WEBRTC)
        self.assertEqual(json.loads(reply.payload_utf8)["result"], "ok")

    def test_offer_not_for_the_transport_is_ignored(self):
        for destination in ("receiver-0", self.session_id):
            with self.subTest(destination):
                self.sender.send_text(NS_WEBRTC, destination, offer())
                self.sender.expect_silence(lambda m: m.namespace == NS_WEBRTC, 0.2)
        self.sender.send_text(NS_WEBRTC, self.transport, "{not json")
        self.sender.send_text(NS_WEBRTC, self.transport, {"type": "PRESENTATION"})
        self.sender.expect_silence(lambda m: m.namespace == NS_WEBRTC, 0.2)
        # The application is still answering.
        self.assertEqual(json.loads(self.answer(offer()).payload_utf8)["result"], "ok")


class OfferCheckTest(unittest.TestCase):
    def test_any_member_of_any_type_is_judged_without_failing(self):
        import random
        from remote_display import offer as offer_check
        rng = random.Random(5)
        values = [None, True, 0, -1, 2 ** 40, 1.5, "", "x", [], [1], {}, {"width": "a"}]
        self.assertEqual(offer_check.check(offer())[0], [])
        for _ in range(2000):
            o = offer()
            stream = rng.choice(o["offer"]["supportedStreams"])
            for _ in range(rng.randrange(1, 4)):
                stream[rng.choice(list(stream))] = rng.choice(values)
            if rng.random() < 0.1:
                o["offer"]["supportedStreams"].append(rng.choice(values))
            problems, _, streams = offer_check.check(o)
            self.assertTrue(problems or len(streams) == 2)


class PowerOffTest(unittest.TestCase):
    def test_everything_ends_at_once(self):
        with ReceiverProcess() as receiver:
            s = receiver.sender()
            self.addCleanup(s.close)
            s.connect_receiver()
            receiver.command(op="media-configure", streams=[
                {"kind": "video", "ssrc": 1, "receiver_ssrc": 2}])
            media = MediaSender("127.0.0.1", receiver.media_port)
            self.addCleanup(media.close)
            video = Stream(1, 2, 96)
            media.send_frame(video, 0, b"frame")
            self.assertIsNotNone(media.receive(2.0))

            receiver.command(op="power-off")
            with self.assertRaises(Closed):
                s.pump(2.0)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection((receiver.host, receiver.port), timeout=2).close()
            # Nothing listens on the media port any more: the connected
            # socket hears of it.
            media.send_frame(video, 1, b"frame")
            media.sock.settimeout(2.0)
            with self.assertRaises(ConnectionRefusedError):
                media.sock.recv(4096)
            summary = receiver.command(op="media-summary")
            self.assertTrue(summary["powered_off"])
            self.assertEqual(summary["streams"][0]["frames_complete"], 1)


if __name__ == "__main__":
    unittest.main()
