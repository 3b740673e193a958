"""Media control: the media namespace of the running application, its
commands and their statuses, the scripted errors, held requests, pushes and
hostile payloads."""

import json
import unittest

from sender import NS_CONNECTION, SharedReceiverTest
from media_control import hostile

NS_MEDIA = "urn:x-cast:com.skylet.cast.media"
APP = "0F5096E8"
MEDIA = {"contentId": "http://media/a.mp4", "streamType": "BUFFERED", "contentType": "video/mp4",
         "duration": 60}


class MediaControlTest(SharedReceiverTest):
    def setUp(self):
        super().setUp()
        self.sender = self.receiver.sender()
        self.addCleanup(self.sender.close)
        self.sender.connect_receiver()
        status = self.sender.reply({"type": "LAUNCH", "appId": APP})
        app = status["status"]["applications"][0]
        self.assertIn({"name": NS_MEDIA}, app["namespaces"])
        self.transport = app["transportId"]
        self.sender.send_text(NS_CONNECTION, self.transport, {"type": "CONNECT"})

    def media(self, body, timeout=5.0):
        """Sends a media request; the reply with its request id."""
        request_id = self.sender.next_request_id()
        self.sender.send_text(NS_MEDIA, self.transport, dict(body, requestId=request_id))
        return self.sender.wait_json(NS_MEDIA, timeout, requestId=request_id)

    def status(self, body):
        reply = self.media(body)
        self.assertEqual(reply["type"], "MEDIA_STATUS", reply)
        return reply["status"][0] if reply["status"] else None

    def load(self, **extra):
        return self.status(dict({"type": "LOAD", "media": MEDIA, "autoplay": True,
                                 "currentTime": 2}, **extra))

    def test_a_media_session(self):
        self.assertIsNone(self.status({"type": "GET_STATUS"}))
        loaded = self.load()
        session = loaded["mediaSessionId"]
        self.assertEqual((loaded["playerState"], loaded["currentTime"], loaded["media"]),
                         ("PLAYING", 2, MEDIA))
        self.assertEqual([i["itemId"] for i in loaded["items"]], [loaded["currentItemId"]])
        s = {"mediaSessionId": session}
        self.assertEqual(self.status(dict(s, type="PAUSE"))["playerState"], "PAUSED")
        seek = self.status(dict(s, type="SEEK", currentTime=30, resumeState="PLAYBACK_START"))
        self.assertEqual((seek["currentTime"], seek["playerState"]), (30, "PLAYING"))
        volume = self.status(dict(s, type="SET_VOLUME", volume={"level": 0.25}))
        self.assertEqual(volume["volume"]["level"], 0.25)
        tracks = self.status(dict(s, type="EDIT_TRACKS_INFO", activeTrackIds=[1]))
        self.assertEqual(tracks["activeTrackIds"], [1])

        first = loaded["currentItemId"]
        inserted = self.status(dict(s, type="QUEUE_INSERT", items=[
            {"media": dict(MEDIA, contentId="b")}, {"media": dict(MEDIA, contentId="c")}]))
        ids = [i["itemId"] for i in inserted["items"]]
        self.assertEqual(ids[0], first)
        self.assertEqual(len(ids), 3)
        reordered = self.status(dict(s, type="QUEUE_REORDER", itemIds=[ids[2]],
                                     insertBefore=ids[0]))
        self.assertEqual([i["itemId"] for i in reordered["items"]], [ids[2], ids[0], ids[1]])
        jumped = self.status(dict(s, type="QUEUE_UPDATE", jump=1))
        self.assertEqual(jumped["currentItemId"], ids[1])
        removed = self.status(dict(s, type="QUEUE_REMOVE", itemIds=[ids[2]]))
        self.assertEqual(len(removed["items"]), 2)
        repeat = self.status(dict(s, type="QUEUE_UPDATE", repeatMode="REPEAT_ALL"))
        self.assertEqual(repeat["repeatMode"], "REPEAT_ALL")

        stopped = self.status(dict(s, type="STOP"))
        self.assertEqual((stopped["playerState"], stopped["idleReason"], stopped["items"]),
                         ("IDLE", "CANCELLED", []))
        self.assertNotIn("media", stopped)
        self.assertNotIn("loadingItemId", stopped)
        # Idle: playing needs media.
        self.assertEqual(self.media(dict(s, type="PLAY"))["type"], "INVALID_PLAYER_STATE")

    def test_requests_the_receiver_refuses(self):
        session = self.load()["mediaSessionId"]
        cases = [
            ("another media session", {"type": "PAUSE", "mediaSessionId": session + 1},
             "INVALID_MEDIA_SESSION_ID"),
            ("unknown command", {"type": "DANCE", "mediaSessionId": session}, "INVALID_COMMAND"),
            ("load without content id", {"type": "LOAD", "media": {"contentId": ""}},
             "INVALID_PARAMS"),
            ("volume out of range", {"type": "SET_VOLUME", "mediaSessionId": session,
                                     "volume": {"level": 2}}, "INVALID_PARAMS"),
            ("insert before an unknown item", {"type": "QUEUE_INSERT", "mediaSessionId": session,
                                               "items": [{"media": MEDIA}], "insertBefore": 99},
             "INVALID_PARAMS"),
            ("reorder of an unknown item", {"type": "QUEUE_REORDER", "mediaSessionId": session,
                                            "itemIds": [99]}, "INVALID_PARAMS"),
            ("seek to a text", {"type": "SEEK", "mediaSessionId": session, "currentTime": "1"},
             "INVALID_PARAMS"),
        ]
        for name, body, reason in cases:
            with self.subTest(name):
                reply = self.media(body)
                self.assertEqual((reply["type"], reply["reason"]), ("INVALID_REQUEST", reason))

    def test_scripted_errors_and_held_requests(self):
        session = self.load()["mediaSessionId"]
        for kind in ("INVALID_REQUEST", "INVALID_PLAYER_STATE", "LOAD_FAILED", "LOAD_CANCELLED"):
            with self.subTest(kind):
                self.receiver.command(op="fault", name="media-error",
                                      params={"type": kind, "on": "LOAD",
                                              "custom": '{"why":"scripted"}'})
                reply = self.media({"type": "LOAD", "media": MEDIA})
                self.assertEqual((reply["type"], reply["customData"]), (kind, {"why": "scripted"}))
                # Other requests are answered as usual.
                self.assertIsNotNone(self.status({"type": "GET_STATUS"}))
        self.receiver.command(op="clear-fault")
        self.receiver.command(op="fault", name="media-hold", params={"on": "PAUSE"})
        request_id = self.sender.next_request_id()
        self.sender.send_text(NS_MEDIA, self.transport,
                              {"type": "PAUSE", "mediaSessionId": session, "requestId": request_id})
        self.sender.expect_silence(lambda m: m.namespace == NS_MEDIA, 0.3)
        self.assertIsNotNone(self.status({"type": "GET_STATUS"}))

    def test_pushes_and_hostile_payloads(self):
        session = self.load()["mediaSessionId"]
        self.assertEqual(self.receiver.command(op="media-push-status")["senders"], 1)
        pushed = self.sender.wait_json(NS_MEDIA, requestId=0)
        self.assertEqual(pushed["status"][0]["mediaSessionId"], session)
        for kind in hostile.KINDS:
            with self.subTest(kind):
                self.assertEqual(self.receiver.command(op="media-hostile", kind=kind)["senders"], 1)
                record = self.sender.wait_for(lambda m: m.namespace == NS_MEDIA)
                self.assertEqual(record.source_id, self.transport)
        with self.assertRaises(RuntimeError):
            self.receiver.command(op="media-hostile", kind="nonsense")
        # A new application start has no media session.
        status = self.sender.reply({"type": "LAUNCH", "appId": APP})
        self.transport = status["status"]["applications"][0]["transportId"]
        self.sender.send_text(NS_CONNECTION, self.transport, {"type": "CONNECT"})
        self.assertIsNone(self.status({"type": "GET_STATUS"}))

    def test_messages_it_ignores(self):
        cases = [
            ("not the application's transport", "receiver-0", {"type": "GET_STATUS"}),
            ("not JSON", None, "GET_STATUS"),
        ]
        for name, destination, body in cases:
            with self.subTest(name):
                self.sender.send_text(NS_MEDIA, destination or self.transport, body)
                self.sender.expect_silence(lambda m: m.namespace == NS_MEDIA, 0.2)
        # Both are in the record log all the same.
        texts = [r.get("payloadUtf8") for r in self.receiver.records()
                 if r["namespace"] == NS_MEDIA]
        self.assertIn(json.dumps({"type": "GET_STATUS"}, separators=(",", ":")), texts)
        self.assertIn("GET_STATUS", texts)


if __name__ == "__main__":
    unittest.main()
